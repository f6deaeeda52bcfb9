// SPDX-License-Identifier: Apache-2.0
// What the tests of the remote interfaces share beyond the record fixtures:
// captured records by kind, expected report sites, call headers, a recording
// handler that also keeps the size of every allocation, and implementations
// of the interfaces that keep every call they get.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "brix/IBitmapSurfaceManager.h"
#include "brix/IBitmapSurfaceProvider.h"
#include "fixtures.h"
#include "vesk/vesk.h"
#include "wirro/testing.h"

namespace remote_test {

namespace vesk = tarn::kelpa::vesk;
namespace wirro = tarn::kelpa::wirro;
using tarn::iface::brix::testing::Bytes;

using tarn::iface::brix::testing::Concat;
using tarn::iface::brix::testing::Hex;

// Every record written while it lives; the default sink comes back after.
// Fatals and Traces are the binding's own (tag "BRIX"): what the platform
// layers report, such as a socket the default transport cannot use while
// another test program holds it, is theirs to test.
class Capture : public tarn::iface::brix::testing::CapturedReports {
 public:
  std::vector<vesk::Record> Of(vesk::Record::Kind kind) const {
    std::vector<vesk::Record> found;
    for (const auto& record : records()) {
      if (record.kind == kind && record.tag == "BRIX") found.push_back(record);
    }
    return found;
  }
  std::vector<vesk::Record> Fatals() const { return Of(vesk::Record::Kind::Fatal); }
  std::vector<vesk::Record> Traces() const { return Of(vesk::Record::Kind::Trace); }
};

// The place and text of a record, for comparing with one expected.
struct Site {
  std::string file;
  int line;
  std::string function;
  std::string text;
};

inline void ExpectReport(const vesk::Record& record, const Site& expected) {
  EXPECT_EQ(record.file, expected.file);
  EXPECT_EQ(record.line, expected.line);
  EXPECT_EQ(record.function, expected.function);
  EXPECT_EQ(record.tag, "BRIX");
  EXPECT_EQ(record.text, expected.text);
}

// Exactly one fatal report, the one expected.
inline void ExpectOnlyReport(const Capture& capture, const Site& expected) {
  const auto fatals = capture.Fatals();
  ASSERT_EQ(fatals.size(), 1u);
  ExpectReport(fatals[0], expected);
}

// A recording handler that also keeps the size asked of each Allocate.
class Handler : public wirro::testing::RecordingConnectionHandler {
 public:
  using RecordingConnectionHandler::RecordingConnectionHandler;

  std::shared_ptr<wirro::ByteStream> Allocate(std::size_t size) override {
    sizes_.push_back(size);
    return RecordingConnectionHandler::Allocate(size);
  }
  const std::vector<std::size_t>& AllocationSizes() const { return sizes_; }

  // A request as the IPC library hands it to a stub: its object id already
  // read. Allocated here, so that the stub's Free of it balances.
  std::shared_ptr<wirro::ByteStream> Incoming(const Bytes& afterObjectId) {
    auto request = Allocate(afterObjectId.size());
    request->Write(afterObjectId.data(), afterObjectId.size());
    return request;
  }

 private:
  std::vector<std::size_t> sizes_;
};

// A stub holds its connection handler, and the handler's table holds the
// stub: as with a real connection, a test's connection ends only when it is
// closed. Every handler made by MakeHandler is closed when its test ends.
class CloseHandlersAtTestEnd : public ::testing::EmptyTestEventListener {
 public:
  static void Track(const std::shared_ptr<Handler>& handler) { Live().push_back(handler); }

 private:
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const auto& weak : Live()) {
      if (const auto handler = weak.lock()) handler->Close();
    }
    Live().clear();
  }
  static std::vector<std::weak_ptr<Handler>>& Live() {
    static std::vector<std::weak_ptr<Handler>> live;
    return live;
  }
};

inline const bool kHandlersCloseAtTestEnd = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new CloseHandlersAtTestEnd);
  return true;
}();

inline std::shared_ptr<Handler> MakeHandler(bool isServer, std::uint8_t moduleId) {
  auto handler = std::make_shared<Handler>(isServer, moduleId);
  CloseHandlersAtTestEnd::Track(handler);
  return handler;
}
inline std::shared_ptr<Handler> ServerEnd(std::uint8_t moduleId = 0) {
  return MakeHandler(true, moduleId);
}
inline std::shared_ptr<Handler> ClientEnd(std::uint8_t moduleId = 0) {
  return MakeHandler(false, moduleId);
}

// The bytes of a 32-bit integer and of a string, as the wire holds them.
inline Bytes Int(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}
inline Bytes Text(const std::string& text) {
  Bytes bytes = Int(static_cast<std::int32_t>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

// A call header: object id, module id, method id.
inline Bytes Header(std::int32_t objectId, std::uint8_t moduleId, std::int32_t methodId) {
  return Concat({Int(objectId), Bytes{moduleId}, Int(methodId)});
}

// The one request a proxy sent: exactly `expected`, allocated once at its
// final size; the reply went back unread.
inline void ExpectOneExactRequest(const Handler& handler, const Bytes& expected) {
  ASSERT_EQ(handler.Requests().size(), 1u);
  EXPECT_EQ(handler.Requests()[0], expected);
  EXPECT_EQ(handler.AllocationSizes(), std::vector<std::size_t>{expected.size()});
  EXPECT_EQ(handler.FreedCount(), 1u);
}

// "operation(a,b,c)", a flag as 1 or 0.
template <class... Values>
std::string CallText(const char* operation, const Values&... values) {
  std::ostringstream text;
  text << operation << '(';
  [[maybe_unused]] bool first = true;
  ((text << (first ? "" : ",") << values, first = false), ...);
  text << ')';
  return text.str();
}

namespace brix = tarn::iface::brix;

// Keeps every call as its CallText.
class RecordingManager : public brix::IBitmapSurfaceManager {
 public:
  void handleSignal() override { calls.push_back(CallText("handleSignal")); }
  void handleTextEntry(const std::string& text, std::int32_t value1, std::int32_t value2,
                       std::int32_t value3, bool flag) override {
    calls.push_back(CallText("handleTextEntry", text, value1, value2, value3, flag));
  }
  void handleNumber(std::int32_t value) override {
    calls.push_back(CallText("handleNumber", value));
  }
  void handleNumberAndText(std::int32_t value, const std::string& text) override {
    calls.push_back(CallText("handleNumberAndText", value, text));
  }
  void handleOtherNumber(std::int32_t value) override {
    calls.push_back(CallText("handleOtherNumber", value));
  }

  std::vector<std::string> calls;
};

// Keeps every call as its CallText (records left out) and every record.
class RecordingProvider : public brix::IBitmapSurfaceProvider {
 public:
  void handleGlobalParams(const brix::GlobalParams& value) override {
    calls.push_back(CallText("handleGlobalParams"));
    globalParams.push_back(value);
  }
  void handleJobParams(std::int32_t id, const brix::JobParams& value) override {
    calls.push_back(CallText("handleJobParams", id));
    jobParams.push_back(value);
  }
  void handleFrame(std::int32_t id, const brix::FrameParams& value,
                   const brix::PlacedObjectList& objects) override {
    calls.push_back(CallText("handleFrame", id));
    frameParams.push_back(value);
    placedObjects.push_back(objects);
  }
  void handleSignal() override { calls.push_back(CallText("handleSignal")); }
  void handleNumbersAndText(std::int32_t value1, std::int32_t value2,
                            const std::string& text) override {
    calls.push_back(CallText("handleNumbersAndText", value1, value2, text));
  }
  void handleNumber(std::int32_t value) override {
    calls.push_back(CallText("handleNumber", value));
  }

  std::vector<std::string> calls;
  std::vector<brix::GlobalParams> globalParams;
  std::vector<brix::JobParams> jobParams;
  std::vector<brix::FrameParams> frameParams;
  std::vector<brix::PlacedObjectList> placedObjects;
};

}  // namespace remote_test
