// SPDX-License-Identifier: Apache-2.0
// A Unix socket server checks who connects: a client of another user is
// refused with the reason, and reported, unless the settings allow its user
// or group. The other user is a forked child that gives up root (the test
// skips when it does not run as root); the socket file is opened to
// everyone for it, as a wrong umask or a shared directory would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "RawPeer.h"
#include "fakes.h"
#include "wirro/socket/Socket.h"

namespace wirro_test {
namespace {

namespace socket = tarn::kelpa::wirro::socket;
namespace wire = tarn::kelpa::wirro::socket::wire;

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;

class TestConnector : public wirro::Connector {
 public:
  using Connector::RegisterServerImpl;
  using Connector::SetEndpoint;
  using Connector::SetProtocolChecksum;
  using Connector::UnregisterServerImpl;
};

// The server's answer to a hello sent from a child running as kOtherUser:
// "accepted", or the reason of the refusal.
std::string AnswerToOtherUser(const std::string& path) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    std::string result = "could not become another user";
    if (::setgid(kOtherGroup) == 0 && ::setuid(kOtherUser) == 0) {
      try {
        test_support::RawPeer peer(path);
        peer.Write(wire::EncodeClientHello({"BRIX", kModules}));
        auto answer = peer.Answer();
        result = !answer ? "no answer" : answer->accepted ? "accepted" : answer->reason;
      } catch (const std::exception& error) {
        result = error.what();
      }
    }
    (void)!::write(pipe[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string result;
  char buffer[512];
  for (ssize_t count; (count = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
    result.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return result;
}

TEST(SocketPeerTest, AClientOfAnotherUserIsRefusedUnlessItsUserOrGroupIsAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to connect as another user";
  char pattern[] = "/tmp/wirro-peer-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  ::chmod(dir.c_str(), 0755);
  const std::string path = dir + "/s.sock";
  const socket::Settings saved = socket::GetSettings();
  auto server = std::make_shared<TestConnector>();
  int object = 0;
  auto serve = [&](const socket::Settings& settings) {
    server->UnregisterServerImpl();
    socket::SetSettings(settings);
    server->SetProtocolChecksum(kChecksum);
    server->SetEndpoint("unix:" + path);
    server->RegisterServerImpl(
        "BRIX", "Fake", &object,
        [&object](std::int32_t id, std::shared_ptr<ConnectionHandler>) {
          return std::make_shared<FakeStub>(id, &object);
        },
        kModules);
    ::chmod(path.c_str(), 0666);
  };

  RecordCapture capture;
  serve(saved);
  const std::string refused = AnswerToOtherUser(path);
  EXPECT_NE(refused.find("user 65534 (group 65534"), std::string::npos) << refused;
  EXPECT_NE(refused.find("may not connect"), std::string::npos) << refused;
  bool reported = false;
  for (const auto& report : capture.Reports("WIRRO")) {
    reported =
        reported || (report.text.find("Refused a client on unix:" + path) != std::string::npos &&
                     report.text.find("user 65534") != std::string::npos);
  }
  EXPECT_TRUE(reported);

  for (int allowed = 0; allowed < 2; ++allowed) {
    socket::Settings settings = saved;
    if (allowed == 0) settings.allowedUserIds = {kOtherUser};
    if (allowed == 1) settings.allowedGroupIds = {kOtherGroup};
    serve(settings);
    EXPECT_EQ(AnswerToOtherUser(path), "accepted") << (allowed == 0 ? "by user" : "by group");
  }
  server->UnregisterServerImpl();
  socket::SetSettings(saved);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace wirro_test
