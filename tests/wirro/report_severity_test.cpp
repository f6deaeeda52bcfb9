// SPDX-License-Identifier: Apache-2.0
// How grave each report of the IPC layer is: what a program expects and
// handles (a refusal, a deadline it set, a peer that left, a registration
// replaced) is a warning or an information, written as a trace record;
// only a fault is an error, written as a fatal report. Every one is under
// the layer's own tag and names the call by its method where it can.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SocketTransportScope.h"
#include "fakes.h"
#include "observed.h"
#include "wirro/Deadline.h"
#include "wirro/spi/TransportConnection.h"
#include "wirro/testing.h"

namespace wirro_test {
namespace {

using Severity = vesk::Severity;
using wirro::Outcome;

// What every ranked report of the layer must be besides its severity.
void ExpectRanked(const vesk::Record& record, Severity severity, const std::string& row) {
  EXPECT_EQ(record.severity, severity) << row << ": " << record.text;
  EXPECT_EQ(record.kind == vesk::Record::Kind::Fatal, severity == Severity::Error)
      << row << ": only an error is a fatal report: " << record.text;
  EXPECT_TRUE(record.ranked) << row;
  EXPECT_EQ(record.tag, "WIRRO") << row;
}

// A transport end whose calls fail as the test says.
class FailingEnd : public wirro::spi::TransportConnection {
 public:
  FailingEnd() : TransportConnection(false, {"brix"}) { SetDescription("failing end"); }
  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream>, bool) override { return nullptr; }
  void Fail(Outcome outcome) {
    ByteStream request;
    const std::uint8_t header[9] = {1, 0, 0, 0, 0, 8, 0, 0, 0};  // object 1, module 0, method 8
    request.Write(header, sizeof header);
    ReportFailedCall(outcome, request, "it failed");
  }
};

TEST(ReportSeverityTest, AFailedCallIsReportedAsGraveAsItsOutcomeAndByItsMethodsName) {
  const DescribedBrix described;  // method 8 of "brix" is "Rip.number"
  // A summary counts a kind of missing reply (MissingReplyOf), which is as
  // grave as its plainest outcome: a protocol fault counts with the calls
  // that met the ended connection (its own report is the end's).
  struct Case {
    Outcome outcome;
    Severity report;
    Severity summary;
  };
  const Case cases[] = {
      {Outcome::kDeadlineExceeded, Severity::Warning, Severity::Warning},
      {Outcome::kConnectionLost, Severity::Warning, Severity::Warning},
      {Outcome::kPeerSilent, Severity::Warning, Severity::Warning},
      {Outcome::kRefusedByLimit, Severity::Warning, Severity::Warning},
      {Outcome::kUnavailable, Severity::Warning, Severity::Warning},
      {Outcome::kTooLarge, Severity::Error, Severity::Error},
      {Outcome::kServerFailed, Severity::Error, Severity::Error},
      {Outcome::kProtocolFault, Severity::Error, Severity::Warning},
  };
  for (const Case& c : cases) {
    const std::string row = wirro::ToString(c.outcome);
    RecordCapture capture;
    auto end = std::make_shared<FailingEnd>();
    end->Fail(c.outcome);
    end->Fail(c.outcome);  // held back, and told as the end goes
    end.reset();
    const auto reports = capture.Reports("WIRRO");
    ASSERT_EQ(reports.size(), 2u) << row;
    EXPECT_EQ(reports[0].text, "failing end: it failed [Rip.number: object 1, module 0, method 8]")
        << row;
    ExpectRanked(reports[0], c.report, row);
    ExpectRanked(reports[1], c.summary, row + " (summary)");
  }
}

// A stub that throws, as the root object of `object`.
std::shared_ptr<FakeStub> ThrowingStub(const void* object) {
  return std::make_shared<FakeStub>(
      0, object,
      [](FakeStub&, std::int32_t, ByteStream&, const auto&) -> std::shared_ptr<ByteStream> {
        throw std::runtime_error("broken on purpose");
      });
}

// A server in this process whose root stub throws.
class ThrowingServer : public wirro::Connector {
 public:
  using Connector::ConnectImpl;
  ThrowingServer() {
    RegisterServerImpl(
        "SEVERITY_LOCAL", "Root", this,
        [this](std::int32_t, std::shared_ptr<ConnectionHandler>) { return ThrowingStub(this); },
        {"brix"});
  }
  ~ThrowingServer() override { UnregisterServerImpl(); }
};

// A stub's failure is the server's fault, an error, and names the method
// the request called: from the request's own bytes, and from the header
// the in-process connection read of it.
TEST(ReportSeverityTest, AStubThatFailsIsAnErrorNamedByTheMethodItServed) {
  const DescribedBrix described;
  const std::uint8_t header[9] = {0, 0, 0, 0, 0, 8, 0, 0, 0};  // object 0, module 0, method 8
  const auto request = [&] {
    auto bytes = std::make_shared<ByteStream>();
    bytes->Write(header, sizeof header);
    return bytes;
  };
  const struct {
    const char* row;
    std::function<std::shared_ptr<ByteStream>()> call;
  } cases[] = {
      {"dispatched by hand",
       [&] {
         auto end = std::make_shared<FailingEnd>();
         int object = 0;
         end->AddRootStub(&object, ThrowingStub(&object));
         return end->Dispatch(request());
       }},
      {"called in process",
       [&] {
         auto server = std::make_shared<ThrowingServer>();
         const auto handler =
             server->ConnectImpl("SEVERITY_LOCAL", "inproc://SEVERITY_LOCAL", {"brix"});
         return handler->Send(request(), true);
       }},
  };
  for (const auto& c : cases) {
    RecordCapture capture;
    EXPECT_EQ(c.call(), nullptr) << c.row;
    std::size_t found = 0;
    for (const auto& report : capture.Reports("WIRRO")) {
      if (report.text.rfind("Stub of object id", 0) != 0) continue;
      ++found;
      EXPECT_EQ(report.text, "Stub of object id 0 failed in Rip.number: broken on purpose")
          << c.row;
      ExpectRanked(report, Severity::Error, c.row);
    }
    EXPECT_EQ(found, 1u) << c.row;
  }
}

constexpr const char* kService = "SEVERITY";
constexpr std::int32_t kThrows = 2;  // () -> throws
constexpr std::int32_t kSlow = 3;    // () -> 0, after 300 ms

class Server : public wirro::Connector {
 public:
  using Connector::SetEndpoint;
  void Register() {
    RegisterServerImpl(kService, "Root", this,
                       [this](std::int32_t id, std::shared_ptr<ConnectionHandler>) {
                         return std::make_shared<FakeStub>(
                             id, this,
                             [](FakeStub&, std::int32_t method, ByteStream&,
                                const std::shared_ptr<ConnectionHandler>& handler) {
                               if (method == kThrows) throw std::runtime_error("broken on purpose");
                               if (method == kSlow)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
                               return IntReply(handler, 0);
                             });
                       },
                       {"m"});
  }
  void Withdraw() { UnregisterServerImpl(); }
};

class Client : public wirro::Connector {
 public:
  using Connector::ConnectImpl;
};

class ReportSeverityOverSockets : public ::testing::Test {
 protected:
  void SetUp() override {
    wirro::testing::ResetReportLimits();
    char pattern[] = "/tmp/wirro-severity-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    server_->SetEndpoint(Unix("a.sock"));
    server_->Register();
  }
  void TearDown() override {
    server_->Withdraw();
    std::filesystem::remove_all(dir_);
  }
  std::string Unix(const std::string& name) const { return "unix:" + dir_ + "/" + name; }
  std::shared_ptr<ConnectionHandler> Connect(const std::string& service = kService) {
    return client_->ConnectImpl(service, Unix("a.sock"), {"m"});
  }

  wirro::testing::SocketTransportScope scope_;
  std::string dir_;
  std::shared_ptr<Server> server_ = std::make_shared<Server>();
  std::shared_ptr<Client> client_ = std::make_shared<Client>();
};

TEST_F(ReportSeverityOverSockets, EachReportIsAsGraveAsWhatItTells) {
  struct Case {
    const char* row;
    std::function<void()> cause;
    // Each report that holds one of these says so with its severity.
    std::vector<std::pair<const char*, Severity>> reports;
  };
  const Case cases[] = {
      {"a client of another service",
       [&] { EXPECT_THROW(Connect("OTHER"), wirro::ConnectError); },
       {{"Refused a client", Severity::Warning}, {"refused by the server", Severity::Warning}}},
      {"a call past the deadline its caller set",
       [&] {
         auto handler = Connect();
         const wirro::CallDeadline deadline(std::chrono::milliseconds(50));
         EXPECT_EQ(handler->Send(Request(0, kSlow), true), nullptr);
       },
       {{"timed out", Severity::Warning}}},
      {"an implementation that fails",
       [&] {
         auto handler = Connect();
         EXPECT_EQ(handler->Send(Request(0, kThrows), true), nullptr);
       },
       {{"broken on purpose", Severity::Error}, {"could not serve it", Severity::Error}}},
      {"a registration at another endpoint",
       [&] {
         server_->SetEndpoint(Unix("b.sock"));
         server_->Register();
       },
       {{"replaces the endpoint", Severity::Info}}},
  };
  for (const Case& c : cases) {
    RecordCapture capture;
    WithinDeadline(c.cause);
    const auto written = capture.Reports("WIRRO");
    for (const auto& [words, severity] : c.reports) {
      std::size_t found = 0;
      for (const auto& report : written) {
        if (report.text.find(words) == std::string::npos) continue;
        ++found;
        ExpectRanked(report, severity, c.row);
      }
      EXPECT_GE(found, 1u) << c.row << ": no report says \"" << words << "\"";
    }
  }
}

}  // namespace
}  // namespace wirro_test
