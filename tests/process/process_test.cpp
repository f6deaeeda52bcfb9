// SPDX-License-Identifier: Apache-2.0
// The service across real processes: a server program and client programs
// (process_server, process_client) started by these tests, on loopback
// only, each test with a socket of its own. Every wait is bounded, and every
// process a test starts is killed when the test ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTest.h"
#include "RawPeer.h"
#include "TestCertificates.h"
#include "socket/Wire.h"

namespace process_test {
namespace {

namespace wire = tarn::kelpa::wirro::socket::wire;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const std::vector<std::string> kModules = {"brix", "plenum", "facet"};

using test_support::RawPeer;

std::optional<wire::ServerHello> AnswerIn(const Bytes& bytes) {
  std::string error;
  if (bytes.size() < wire::kHelloPrefixSize) return std::nullopt;
  auto length = wire::ParseHelloLength({bytes.data(), wire::kHelloPrefixSize}, error);
  if (!length || bytes.size() < wire::kHelloPrefixSize + *length) return std::nullopt;
  return wire::ParseServerHello({bytes.data() + wire::kHelloPrefixSize, *length}, error);
}

TEST_F(ProcessTest, TenClientsAtOnceEachGetTheirOwnValues) {
  // The default configuration: no endpoint set, a private directory made
  // for the socket.
  env_[kEndpoint] = "";
  env_["XDG_RUNTIME_DIR"] = dir_;
  Process& server = Server(10);
  EXPECT_EQ(env_[kEndpoint], "unix:" + dir_ + "/wirro/BRIX.sock");
  env_[kEndpoint] = "";
  std::vector<Process*> clients;
  for (int id = 1; id <= 10; ++id) clients.push_back(&Client(id, "job"));
  for (int id = 1; id <= 10; ++id) {
    Process& client = *clients[id - 1];
    EXPECT_EQ(client.Wait(), 0) << "client " << id << ": " << client.Output() << client.Errors();
    EXPECT_TRUE(client.Says("ok\n")) << client.Output();
  }
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
  for (int id = 1; id <= 10; ++id) {
    EXPECT_TRUE(server.Says("released client " + std::to_string(id) + "\n")) << server.Output();
  }
  // Unregistering took the socket away, and the lock beside it.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/wirro/BRIX.sock"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/wirro/BRIX.sock.lock"));
}

TEST_F(ProcessTest, NestedCallbacksTenLevelsDeepOverTcp) {
  env_[kEndpoint] = "tcp:127.0.0.1:0";
  Process& server = Server(1);
  ASSERT_EQ(env_[kEndpoint].rfind("tcp:127.0.0.1:", 0), 0u) << env_[kEndpoint];
  Process& client = Client(1, "nest");
  EXPECT_EQ(client.Wait(), 0) << client.Output() << client.Errors();
  EXPECT_TRUE(client.Says("ok\n")) << client.Output();
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
}

TEST_F(ProcessTest, AClientKilledMidCallIsReleasedAndTheServerGoesOn) {
  Process& server = Server(2, 1000);
  Process& doomed = Client(1, "block");
  ASSERT_TRUE(server.Line("blocking for client 1")) << server.Output() << doomed.Output();
  doomed.Kill();
  // Its stubs go (and with them its manager), and the next client is
  // served as if nothing happened.
  EXPECT_TRUE(server.Line("released client 1")) << server.Output() << server.Errors();
  Process& next = Client(2, "job");
  EXPECT_EQ(next.Wait(), 0) << next.Output() << next.Errors();
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
}

TEST_F(ProcessTest, AServerKilledMidCallAnswersTheWaitingClientPromptly) {
  Process& server = Server(1, 60000);
  Process& client = Client(1, "block");
  ASSERT_TRUE(server.Line("blocking for client 1")) << server.Output() << client.Output();
  const auto killed = Clock::now();
  server.Kill();
  // The call returns with the missing reply: well within the server's minute.
  ASSERT_EQ(client.Wait(5s), 0) << client.Output() << client.Errors();
  EXPECT_LT(Clock::now() - killed, 5s);
  const auto returned = client.Line("returned after ");
  ASSERT_TRUE(returned) << client.Output();
  // The binding reports nothing for a lost call without a result; the
  // client just goes on.
  EXPECT_TRUE(client.Says("calling\n"));
}

TEST_F(ProcessTest, GarbageAndWrongServicesAreRefusedAndTheServerIsUnharmed) {
  Process& server = Server(1);
  struct Case {
    const char* what;
    Bytes bytes;
    bool accepted;
    const char* reason;
  };
  Bytes oversized = wire::EncodeClientHello({"BRIX", kModules});
  {
    wire::FrameHeader header;
    header.callId = 1;
    header.payloadSize = 0xFFFFFFFFu;  // beyond the 64 MiB limit
    std::uint8_t bytes[wire::kFrameHeaderSize];
    wire::EncodeFrameHeader(header, bytes);
    oversized.insert(oversized.end(), bytes, bytes + sizeof bytes);
  }
  const std::vector<Case> cases = {
      {"garbage hello", Bytes{16,  0,   0,   0,   'G', 'E', 'T', ' ', '/',  ' ',
                              'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'},
       false, "malformed hello"},
      {"wrong service name", wire::EncodeClientHello({"OTHER", kModules}), false,
       "wrong service name"},
      {"unknown module", wire::EncodeClientHello({"BRIX", {"brix", "nosuch"}}), false,
       "unknown module"},
      {"oversized frame", oversized, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer peer(socketPath_);
    peer.Write(c.bytes);
    const Bytes received = peer.ReadUntilClosed();
    ASSERT_TRUE(peer.Closed()) << "the server kept the connection open";
    auto answer = AnswerIn(received);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->accepted, c.accepted);
    if (c.reason) {
      EXPECT_NE(answer->reason.find(c.reason), std::string::npos) << answer->reason;
    }
  }
  // The server said why, under its own tag.
  const std::string reports = server.Errors();
  EXPECT_NE(reports.find("WIRRO"), std::string::npos) << reports;
  EXPECT_NE(reports.find("wrong service name \"OTHER\""), std::string::npos) << reports;
  EXPECT_NE(reports.find("exceeds the limit"), std::string::npos) << reports;
  // And serves a proper client as ever.
  Process& client = Client(7, "job");
  EXPECT_EQ(client.Wait(), 0) << client.Output() << client.Errors();
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
}

TEST_F(ProcessTest, AClientWithNoServerFailsSayingWhy) {
  Process& client = Client(1, "job");
  EXPECT_EQ(client.Wait(), 2);
  EXPECT_TRUE(client.Says("nobody listens")) << client.Output();
}

// A listening Unix socket run by the test itself, standing for a server
// that answers every hello with a refusal, or (`answer` false) one that
// never accepts: the client's hello waits in the backlog.
class FakeServer {
 public:
  FakeServer(const std::string& path, bool answer) : answer_(answer) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0) {
      throw std::runtime_error("cannot listen at " + path);
    }
    if (answer_) thread_ = std::thread([this] { Refuse(); });
  }
  ~FakeServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

 private:
  void Refuse() {
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::uint8_t prefix[wire::kHelloPrefixSize];
      std::string error;
      if (::recv(client, prefix, sizeof prefix, MSG_WAITALL) == sizeof prefix) {
        if (auto length = wire::ParseHelloLength({prefix, sizeof prefix}, error)) {
          Bytes body(*length);
          (void)::recv(client, body.data(), body.size(), MSG_WAITALL);
          wire::ServerHello refusal;
          refusal.reason = "too busy to take clients";
          const Bytes answer = wire::EncodeServerHello(refusal);
          (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
      }
      ::close(client);
    }
  }

  int fd_ = -1;
  bool answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What a client or a server says when it fails: its reason, in words.
std::string ReasonOf(const Process& process) {
  std::istringstream lines(process.Output());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("reason ", 0) == 0) return line.substr(7);
  }
  return "(none)";
}

// Every way of failing to connect has its reason, which a program can
// switch on instead of reading the text.
TEST_F(ProcessTest, AFailedConnectSaysItsReason) {
  const std::string privateDir = dir_ + "/open/wirro";
  std::filesystem::create_directories(privateDir);
  std::filesystem::permissions(privateDir, std::filesystem::perms(0755));
  std::filesystem::create_directories(dir_ + "/fresh");
  FakeServer refusing(dir_ + "/refusing.sock", true);
  FakeServer silent(dir_ + "/silent.sock", false);
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::vector<std::string> endpointInCode;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"no socket file", {}, {}, "nobody listens"},
      {"no socket directory yet",
       {{kEndpoint, ""}, {"XDG_RUNTIME_DIR", dir_ + "/fresh"}},
       {},
       "nobody listens"},
      {"endpoint none", {{kEndpoint, "none"}}, {}, "nobody listens"},
      {"in code: none", {}, {"none"}, "nobody listens"},
      {"a bad environment", {{kEndpoint, "socket here"}}, {}, "bad endpoint"},
      {"in code: a bad endpoint", {}, {"tcp:[::1"}, "bad endpoint"},
      {"a directory open to others",
       {{kEndpoint, ""}, {"XDG_RUNTIME_DIR", dir_ + "/open"}},
       {},
       "unusable socket directory or path"},
      {"a server that refuses", {}, {"unix:" + dir_ + "/refusing.sock"}, "refused by the server"},
      {"a server that never answers", {}, {"unix:" + dir_ + "/silent.sock"}, "timed out"},
  };
  std::vector<Process*> clients;
  for (const Case& c : cases) {
    const std::map<std::string, std::string> saved = env_;
    for (const auto& [name, value] : c.env) env_[name] = value;
    std::vector<std::string> args = {"1", "job"};
    args.insert(args.end(), c.endpointInCode.begin(), c.endpointInCode.end());
    clients.push_back(&Start(PROCESS_CLIENT, args));
    env_ = saved;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    Process& client = *clients[i];
    EXPECT_EQ(client.Wait(), 2) << client.Output() << client.Errors();
    EXPECT_EQ(ReasonOf(client), cases[i].reason) << client.Output();
  }
  EXPECT_TRUE(clients[7]->Says("server's reason too busy to take clients\n"))
      << clients[7]->Output();
  // The client made no directory of its own.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/fresh/wirro"));
}

TEST_F(ProcessTest, AServerThatCannotListenSaysItsReason) {
  const std::string file = dir_ + "/file.sock";
  std::ofstream(file) << "not a socket";
  Process& first = Server(1);
  struct Case {
    const char* what;
    std::vector<std::string> endpointInCode;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a live server at the socket", {}, "already served"},
      {"in code: a live server", {"unix:" + socketPath_}, "already served"},
      {"in code: a file in the socket's place",
       {"unix:" + file},
       "unusable socket directory or path"},
      {"in code: a bad endpoint", {"unix:"}, "bad endpoint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"1", "0"};
    args.insert(args.end(), c.endpointInCode.begin(), c.endpointInCode.end());
    Process& server = Start(PROCESS_SERVER, args);
    EXPECT_EQ(server.Wait(), 4) << server.Output() << server.Errors();
    EXPECT_EQ(ReasonOf(server), c.reason) << server.Output();
  }
  // The file is left alone, and the first server goes on serving.
  EXPECT_EQ(Process::ReadFile(file), "not a socket");
  Process& client = Client(1, "job");
  EXPECT_EQ(client.Wait(), 0) << client.Output() << client.Errors();
  EXPECT_EQ(first.Wait(), 0) << first.Output() << first.Errors();
}

// A server and a client may choose their endpoint in code, in the forms of
// the environment variable, which they then do not read.
TEST_F(ProcessTest, EndpointsChosenInCodeOverTheEnvironment) {
  for (const std::string& chosen : {"unix:" + dir_ + "/in-code.sock", std::string("tcp::0")}) {
    SCOPED_TRACE(chosen);
    env_[kEndpoint] = "socket here";  // not an endpoint: it must not be read
    Process& server = Start(PROCESS_SERVER, {"1", "0", chosen});
    const auto ready = server.Line("ready ");
    ASSERT_TRUE(ready) << server.Output() << server.Errors();
    const std::string bound = ready->substr(6);
    if (chosen.rfind("unix:", 0) == 0) {
      EXPECT_EQ(bound, chosen);
    } else {
      EXPECT_EQ(bound.rfind("tcp:127.0.0.1:", 0), 0u) << bound;
    }
    Process& client = Start(PROCESS_CLIENT, {"1", "job", bound});
    EXPECT_EQ(client.Wait(), 0) << client.Output() << client.Errors();
    EXPECT_TRUE(client.Says("ok\n")) << client.Output();
    EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
  }
}

// The first run on a machine: no socket directory yet. A client that comes
// first finds nobody listening, as without the socket, and makes nothing;
// the server makes the directory, and then the client gets in.
TEST_F(ProcessTest, AFirstRunWithNoSocketDirectory) {
  env_[kEndpoint] = "";
  env_["XDG_RUNTIME_DIR"] = dir_;
  Process& early = Client(1, "job");
  EXPECT_EQ(early.Wait(), 2) << early.Output() << early.Errors();
  EXPECT_EQ(ReasonOf(early), "nobody listens") << early.Output();
  EXPECT_TRUE(early.Says("nobody listens (")) << early.Output();
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/wirro"));
  Process& server = Server(1);
  env_[kEndpoint] = "";
  Process& client = Client(2, "job");
  EXPECT_EQ(client.Wait(), 0) << client.Output() << client.Errors();
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
}

// The number in a line "PREFIX N ms" (or -1).
long MsIn(const std::optional<std::string>& line, const std::string& prefix) {
  if (!line || line->rfind(prefix, 0) != 0) return -1;
  return std::stol(line->substr(prefix.size()));
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A server stopped mid-call (no heartbeat on Unix sockets, so nothing else
// would notice): the caller's limit bounds its wait; the call is reported
// naming connection, object, method and limit. Resumed, the server's late
// reply is dropped without harm, and the connection goes on serving.
TEST_F(ProcessTest, AStoppedServerWithACallDeadlineReturnsWithinTheLimit) {
  Process& server = Server(1, 3000);
  Process& client = Client(1, "deadline");
  ASSERT_TRUE(server.Line("blocking for client 1")) << server.Output() << client.Output();
  server.Signal(SIGSTOP);
  const auto returned = client.Line("returned after ", 10s);
  const long took = MsIn(returned, "returned after ");
  EXPECT_GE(took, 990) << client.Output();
  EXPECT_LT(took, 1000 + 2000) << client.Output();  // the limit plus a margin
  EXPECT_TRUE(client.Line("open")) << client.Output();
  const std::string reports = client.Errors();
  EXPECT_NE(reports.find("WIRRO"), std::string::npos) << reports;
  EXPECT_NE(reports.find("call timed out after its time limit of 1000 ms"), std::string::npos)
      << reports;
  EXPECT_NE(reports.find(", module 0, method 9]"), std::string::npos) << reports;
  // Named by its interface and method too, as the binding describes them.
  EXPECT_NE(reports.find("[BitmapSurfaceManager.handleNumberAndText: object "), std::string::npos)
      << reports;
  EXPECT_NE(reports.find("unix:" + socketPath_), std::string::npos) << reports;
  server.Signal(SIGCONT);
  EXPECT_EQ(client.Wait(), 0) << client.Output() << client.Errors();
  EXPECT_TRUE(client.Says("second call returned, open\n")) << client.Output();
  // The late reply ended nothing: no fault on either side.
  EXPECT_EQ(client.Errors().find("nobody waits for"), std::string::npos) << client.Errors();
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
}

// A stopped server (SIGSTOP): every caller's deadline bounds its wait and
// it reads why, a connect's too, and the client exits at once although the
// proxies it lets go at the end have a count to give back to that server.
class StoppedServer : public ProcessTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    if (GetParam() == "unix") return;
    env_[kEndpoint] = GetParam() + ":127.0.0.1:0";
    if (GetParam() != "tls") return;
    authority_ = std::make_unique<test_support::TestAuthority>(dir_, "ca");
    const auto issued = authority_->Issue("server", {"localhost", "127.0.0.1"});
    env_["WIRRO_TLS_CA"] = authority_->CertificateFile();
    env_["WIRRO_TLS_CERT"] = issued.certificateFile;
    env_["WIRRO_TLS_KEY"] = issued.keyFile;
  }

  std::unique_ptr<test_support::TestAuthority> authority_;
};

TEST_P(StoppedServer, CallersReadTheDeadlineAConnectKeepsItAndTheClientExitsAtOnce) {
  Process& server = Server(1);
  env_["STOPPED_FILE"] = dir_ + "/stopped";
  Process& client = Client(1, "stopped");
  ASSERT_TRUE(client.Line("connected")) << client.Output() << client.Errors();
  server.Signal(SIGSTOP);
  { std::ofstream(dir_ + "/stopped").put('\n'); }
  for (const char* call : {"void ", "result "}) {
    const auto line = client.Line(call, 10s);
    ASSERT_TRUE(line) << client.Output() << client.Errors();
    EXPECT_EQ(line->rfind(std::string(call) + "deadline exceeded ", 0), 0u) << *line;
    EXPECT_LT(MsIn(line, std::string(call) + "deadline exceeded "), 600) << *line;
  }
  const auto connected = client.Line("connect ", 10s);
  ASSERT_TRUE(connected) << client.Output();
  EXPECT_LT(MsIn(connected, "connect "), 400) << client.Output();
  ASSERT_TRUE(client.Line("exiting", 10s)) << client.Output();
  const auto returned = Clock::now();
  const std::optional<int> exit = client.Wait(10s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - returned);
  EXPECT_EQ(exit, 0) << client.Output() << client.Errors();
  EXPECT_LT(took.count(), 1000) << client.Errors();
  server.Signal(SIGCONT);
}

INSTANTIATE_TEST_SUITE_P(OverEachSocket, StoppedServer, ::testing::Values("unix", "tcp", "tls"),
                         [](const auto& info) { return info.param; });

// A server killed mid-call: the call that was waiting, and the calls
// without a result made after it, are reported on the client (the first
// in full, the rest counted), whose program learns of the end by its
// listener and by asking its proxy.
TEST_F(ProcessTest, AKilledServersLostCallsWithoutResultAreReportedAndCounted) {
  Process& server = Server(1, 60000);
  Process& client = Client(1, "lossy");
  ASSERT_TRUE(server.Line("blocking for client 1")) << server.Output() << client.Output();
  server.Kill();
  ASSERT_EQ(client.Wait(10s), 0) << client.Output() << client.Errors();
  EXPECT_TRUE(client.Says("closed: closed by the peer\n") || client.Says("closed: lost\n"))
      << client.Output();
  EXPECT_TRUE(client.Says("state closed ")) << client.Output();
  const std::string reports = client.Errors();
  EXPECT_EQ(CountOf(reports, "call failed: the connection has ended"), 1u) << reports;
  EXPECT_NE(reports.find(", module 0, method 9]"), std::string::npos) << reports;
  // The five calls after it (and the proxies' releases at the end) only
  // counted, told when the connection's end went.
  EXPECT_NE(reports.find("more calls that met the ended connection"), std::string::npos) << reports;
}

// A server implementation that throws: the server reports it, and so does
// the IPC layer of the client, whose call returns the missing reply.
TEST_F(ProcessTest, AThrowingImplementationIsReportedOnBothSides) {
  Process& server = Server(1);
  Process& client = Client(1, "throw");
  ASSERT_EQ(client.Wait(), 0) << client.Output() << client.Errors();
  EXPECT_TRUE(client.Says("returned\n")) << client.Output();
  // The call has no result: its status says what happened.
  EXPECT_TRUE(client.Says("outcome the server failed to answer of ")) << client.Output();
  EXPECT_TRUE(client.Says(".handleNumberAndText\n")) << client.Output();
  EXPECT_NE(client.Errors().find("call got no reply"), std::string::npos) << client.Errors();
  EXPECT_NE(client.Errors().find(", module 0, method 9]"), std::string::npos) << client.Errors();
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
  EXPECT_NE(server.Errors().find("refused on purpose"), std::string::npos) << server.Errors();
}

// Requests over the frame limit are refused before anything is sent:
// reported once with the call named, the repeats counted, and the
// connection stays usable.
TEST_F(ProcessTest, RequestsOverTheFrameLimitAreReportedAndCounted) {
  Process& server = Server(1);
  Process& client = Client(1, "oversized");
  ASSERT_EQ(client.Wait(), 0) << client.Output() << client.Errors();
  EXPECT_TRUE(client.Says("ok\n")) << client.Output();
  const std::string reports = client.Errors();
  EXPECT_EQ(CountOf(reports, "exceeds the frame size limit of 4096; not sent"), 1u) << reports;
  EXPECT_NE(reports.find(", module 0, method 7]"), std::string::npos) << reports;
  EXPECT_NE(reports.find("2 more calls that were refused by the transport"), std::string::npos)
      << reports;
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
}

// A client killed while the server serves its call: the call sees its
// cancellation long before it would end, and the server's listener is
// told that the connection ended.
TEST_F(ProcessTest, AServedCallSeesItsClientGoAndTheServerIsTold) {
  Process& server = Server(1, 60000);
  Process& client = Client(1, "block");
  ASSERT_TRUE(server.Line("blocking for client 1")) << server.Output() << client.Output();
  client.Kill();
  const long took = MsIn(server.Line("cancelled call of client 1 after ", 10s),
                         "cancelled call of client 1 after ");
  EXPECT_GE(took, 0) << server.Output();
  EXPECT_LT(took, 10000) << server.Output();
  EXPECT_TRUE(server.Line("connection of client 1 closed: ", 10s)) << server.Output();
  EXPECT_TRUE(server.Line("released client 1", 10s)) << server.Output();
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
}

// A server stopped before the call reaches it, continued after its
// caller's deadline passed: the caller's cancel is read with the request,
// which is not started (or sees Cancelled() at once, should it start), and
// the client's provider is never called back.
TEST_F(ProcessTest, AStoppedServerContinuedAfterTheDeadlineDoesNotServeTheCall) {
  Process& server = Server(1, 5000);
  const std::string go = dir_ + "/go";
  env_["PROCESS_CLIENT_GO"] = go;
  Process& client = Client(1, "late");
  ASSERT_TRUE(client.Line("connected")) << client.Output() << client.Errors();
  ASSERT_TRUE(server.Stop());
  std::ofstream(go) << "";
  const long took = MsIn(client.Line("returned after ", 10s), "returned after ");
  EXPECT_GE(took, 490) << client.Output();
  EXPECT_LT(took, 600 + 1000) << client.Output();
  server.Signal(SIGCONT);
  EXPECT_TRUE(client.Line("second call returned", 10s)) << client.Output() << client.Errors();
  EXPECT_TRUE(client.Line("called back 0 times", 10s)) << client.Output() << server.Output();
  EXPECT_EQ(client.Wait(), 0) << client.Output() << client.Errors();
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
  // The cancel may come in the read after the request's (a slow server, the
  // sanitizers): then the call starts and sees Cancelled() at once.
  if (server.Says("late call started, cancelled no")) {
    const long cancelled =
        MsIn(server.Line("late call cancelled after ", 1s), "late call cancelled after ");
    EXPECT_GE(cancelled, 0) << server.Output();
    EXPECT_LT(cancelled, 100) << server.Output();
  }
  if (!server.Says("late call started")) {
    EXPECT_EQ(CountOf(server.Errors(), "not started: its caller's deadline passed"), 1u)
        << server.Errors();
  }
}

// A call under way when its caller's deadline passes: the implementation
// sees Cancelled() at about that deadline, and the callback it makes then
// fails at once instead of reaching the client.
TEST_F(ProcessTest, AServedCallSeesItsCallersDeadlineAndItsCallbacksFailAtOnce) {
  Process& server = Server(1, 5000);
  Process& client = Client(1, "late-now");
  const long cancelled =
      MsIn(server.Line("late call cancelled after ", 10s), "late call cancelled after ");
  EXPECT_GE(cancelled, 400) << server.Output();
  EXPECT_LT(cancelled, 1500) << server.Output();
  const long callback =
      MsIn(server.Line("late callback returned after ", 10s), "late callback returned after ");
  EXPECT_LT(callback, 100) << server.Output();
  EXPECT_TRUE(client.Line("called back 0 times", 10s)) << client.Output() << server.Output();
  EXPECT_EQ(client.Wait(), 0) << client.Output() << client.Errors();
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
  EXPECT_NE(server.Errors().find("the call it is made for was cancelled"), std::string::npos)
      << server.Errors();
}

}  // namespace
}  // namespace process_test
