// The service across real processes: a server program and client programs
// (process_server, process_client) started by these tests, on loopback
// only, each test with a socket of its own. Every wait is bounded, and every
// process a test starts is killed when the test ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RawPeer.h"
#include "socket/Wire.h"

extern char** environ;

namespace process_test {
namespace {

namespace wire = tarn::kelpa::wirro::socket::wire;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const std::vector<std::string> kModules = {"brix", "plenum", "facet"};

// A program started by a test, its output going to files of the test.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, const std::string& outputBase)
      : out_(outputBase + ".out"), err_(outputBase + ".err") {
    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The environment of this program, with the test's settings over it.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const std::size_t equals = text.find('=');
      if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        merged.erase(name);
      } else {
        merged[name] = value;
      }
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : merged) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int failed =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + program);
  }
  ~Process() {
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait(10s);
  }
  // The exit code, or nothing when it has not exited within `deadline` (or
  // ended by a signal).
  std::optional<int> Wait(std::chrono::milliseconds deadline = 30s) {
    const auto until = Clock::now() + deadline;
    while (!exited_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        if (WIFEXITED(status)) code_ = WEXITSTATUS(status);
        break;
      }
      if (Clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
    return code_;
  }
  std::string Output() const { return Read(out_); }
  std::string Errors() const { return Read(err_); }
  // The first line of the output that starts with `prefix`, once written.
  std::optional<std::string> Line(const std::string& prefix,
                                  std::chrono::milliseconds deadline = 20s) const {
    const auto until = Clock::now() + deadline;
    for (;;) {
      std::istringstream lines(Output());
      std::string line;
      while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) == 0 && lines.good()) return line;
      }
      if (Clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }
  bool Says(const std::string& text) const { return Output().find(text) != std::string::npos; }

 private:
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::optional<int> code_;
};

using test_support::RawPeer;

std::optional<wire::ServerHello> AnswerIn(const Bytes& bytes) {
  std::string error;
  if (bytes.size() < wire::kHelloPrefixSize) return std::nullopt;
  auto length = wire::ParseHelloLength({bytes.data(), wire::kHelloPrefixSize}, error);
  if (!length || bytes.size() < wire::kHelloPrefixSize + *length) return std::nullopt;
  return wire::ParseServerHello({bytes.data() + wire::kHelloPrefixSize, *length}, error);
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wirro-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    socketPath_ = dir_ + "/s.sock";
    env_[kEndpoint] = "unix:" + socketPath_;
  }
  void TearDown() override {
    processes_.clear();  // killed, if still running
    std::filesystem::remove_all(dir_);
  }

  Process& Start(const std::string& program, const std::vector<std::string>& args) {
    const std::string base = dir_ + "/" + std::to_string(processes_.size());
    processes_.push_back(std::make_unique<Process>(program, args, env_, base));
    return *processes_.back();
  }
  Process& Server(int clients, int blockMs = 1500) {
    Process& server = Start(PROCESS_SERVER, {std::to_string(clients), std::to_string(blockMs)});
    const auto ready = server.Line("ready ");
    EXPECT_TRUE(ready) << server.Output() << server.Errors();
    if (ready) env_[kEndpoint] = ready->substr(6);  // where it actually listens
    return server;
  }
  Process& Client(int id, const std::string& mode) {
    return Start(PROCESS_CLIENT, {std::to_string(id), mode});
  }

  static constexpr const char* kEndpoint = "WIRRO_ENDPOINT";
  std::string dir_;
  std::string socketPath_;
  std::map<std::string, std::string> env_;
  std::vector<std::unique_ptr<Process>> processes_;
};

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
  // Unregistering took the socket away.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/wirro/BRIX.sock"));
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

}  // namespace
}  // namespace process_test
