// What the tests of the remote interfaces share beyond the record fixtures:
// captured records by kind, expected report sites, call headers, and a
// recording handler that also keeps the size of every allocation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
class Capture : public tarn::iface::brix::testing::CapturedReports {
 public:
  std::vector<vesk::Record> Of(vesk::Record::Kind kind) const {
    std::vector<vesk::Record> found;
    for (const auto& record : records()) {
      if (record.kind == kind) found.push_back(record);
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

inline std::shared_ptr<Handler> ServerEnd(std::uint8_t moduleId = 0) {
  return std::make_shared<Handler>(true, moduleId);
}
inline std::shared_ptr<Handler> ClientEnd(std::uint8_t moduleId = 0) {
  return std::make_shared<Handler>(false, moduleId);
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

}  // namespace remote_test
