// SPDX-License-Identifier: Apache-2.0
// Endpoint texts, the private socket directory, and the settings' limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "wirro/Errors.h"
#include "wirro/socket/Socket.h"

namespace wirro_test {
namespace {

namespace socket = tarn::kelpa::wirro::socket;
namespace wirro = tarn::kelpa::wirro;
using Kind = socket::Endpoint::Kind;

// Each text must give the expected parts and one canonical spelling, and that spelling must parse
// back to itself, so a printed endpoint can be fed in again without change.
TEST(SocketEndpoint, TheFormsItReads) {
  struct Case {
    std::string text;
    Kind kind;
    std::string pathOrHost;
    std::uint16_t port;
    std::string canonical;
  };
  // A lone number after the scheme is the port with an empty host: "tcp:7000" and "tcp::7000" both
  // give host "" and port 7000, and both print as "tcp::7000". An IPv6 host loses its brackets in
  // the host field and gets them back when printed.
  const std::vector<Case> cases = {
      {"unix:/run/x/BRIX.sock", Kind::kUnix, "/run/x/BRIX.sock", 0, "unix:/run/x/BRIX.sock"},
      {"unix:rel.sock", Kind::kUnix, "rel.sock", 0, "unix:rel.sock"},
      {"tcp:10.0.0.7:7000", Kind::kTcp, "10.0.0.7", 7000, "tcp:10.0.0.7:7000"},
      {"tcp::7000", Kind::kTcp, "", 7000, "tcp::7000"},
      {"tcp:7000", Kind::kTcp, "", 7000, "tcp::7000"},
      {"tcp:localhost:0", Kind::kTcp, "localhost", 0, "tcp:localhost:0"},
      {"tcp:[::1]:65535", Kind::kTcp, "::1", 65535, "tcp:[::1]:65535"},
      {"tls:controller.example:7400", Kind::kTls, "controller.example", 7400,
       "tls:controller.example:7400"},
      {"tls:7400", Kind::kTls, "", 7400, "tls::7400"},
      {"tls:[::1]:7400", Kind::kTls, "::1", 7400, "tls:[::1]:7400"},
      {"none", Kind::kNone, "", 0, "none"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto endpoint = socket::ParseEndpoint(c.text, error);
    ASSERT_TRUE(endpoint) << c.text << ": " << error;
    EXPECT_EQ(endpoint->kind, c.kind) << c.text;
    // A Unix endpoint carries its text in path, the others in host; for "none" the host stays
    // empty.
    EXPECT_EQ(c.kind == Kind::kUnix ? endpoint->path : endpoint->host, c.pathOrHost) << c.text;
    EXPECT_EQ(endpoint->port, c.port) << c.text;
    EXPECT_EQ(endpoint->ToString(), c.canonical) << c.text;
    auto again = socket::ParseEndpoint(endpoint->ToString(), error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->ToString(), c.canonical);
  }
}

TEST(SocketEndpoint, WhatItRefusesSaysWhy) {
  // The near misses matter most here: 65536 is one past the highest port, an IPv6 host without
  // brackets leaves the port ambiguous, the scheme is case-sensitive, and a path of 200 letters
  // does not fit in a Unix socket address.
  const std::vector<std::string> texts = {"",
                                          "unix:",
                                          "udp:1.2.3.4:5",
                                          "tcp:",
                                          "tcp:host:",
                                          "tcp:host:65536",
                                          "tcp:host:-1",
                                          "tls:host:",
                                          "tls:",
                                          "tcp:host:12x",
                                          "tcp:::1:80",
                                          "tcp:[::1]80",
                                          "tcp:[::1",
                                          "NONE",
                                          "unix:" + std::string(200, 'a')};
  for (const std::string& text : texts) {
    std::string error;
    EXPECT_FALSE(socket::ParseEndpoint(text, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// Points XDG_RUNTIME_DIR at a fresh directory for the test's length.
class RuntimeDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the name it chose in place of the X's.
    char pattern[] = "/tmp/wirro-dir-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied before setenv below, which may invalidate the pointer from getenv. The flag keeps an
    // unset variable apart from an empty one, so that TearDown restores exactly what was there.
    if (old) saved_ = old;
    hadOld_ = old != nullptr;
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) {
      ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::filesystem::remove_all(root_);
  }
  // SetUp only names this directory and does not make it, so each test decides whether it exists,
  // and as what.
  std::string Dir() const { return root_ + "/wirro"; }

  std::string root_;
  std::string saved_;
  bool hadOld_ = false;
};

TEST_F(RuntimeDirectory, IsMadePrivateAndNamesTheSocketAfterTheService) {
  ::umask(0);  // the directory must not take the process's umask
  // With the umask at 0, nothing masks the mode the directory is made with, so the exact 0700
  // below has to come from the code under test.
  const std::string path = socket::DefaultSocketPath("BRIX", true);
  ::umask(022);
  EXPECT_EQ(path, Dir() + "/BRIX.sock");
  struct stat info {};
  ASSERT_EQ(::lstat(Dir().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  // Found again as it is.
  EXPECT_EQ(socket::DefaultSocketPath("BRIX", false), path);
}

TEST_F(RuntimeDirectory, ClientsDoNotMakeIt) {
  EXPECT_THROW(socket::DefaultSocketPath("BRIX", false), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(Dir()));
}

TEST_F(RuntimeDirectory, ADirectoryOthersMayEnterIsRefused) {
  ASSERT_EQ(::mkdir(Dir().c_str(), 0700), 0);
  // One bit for group or others is enough for a refusal, even 0701, which only lets others pass
  // through. Creation is asked for, yet an existing directory's mode is not mended.
  for (mode_t mode : {0770, 0705, 0701, 0750}) {
    ASSERT_EQ(::chmod(Dir().c_str(), mode), 0);
    try {
      socket::DefaultSocketPath("BRIX", true);
      ADD_FAILURE() << "mode " << std::oct << mode << " accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("0700"), std::string::npos) << error.what();
    }
  }
}

TEST_F(RuntimeDirectory, ALinkInItsPlaceIsRefused) {
  // The target is a private directory of the same user, so a check that followed the link would
  // accept it.
  const std::string elsewhere = root_ + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), Dir().c_str()), 0);
  EXPECT_THROW(socket::DefaultSocketPath("BRIX", true), std::runtime_error);
  ASSERT_EQ(::unlink(Dir().c_str()), 0);
  // Next, a plain file in the directory's place; creat returns a descriptor, which is closed at
  // once.
  ASSERT_EQ(::close(::creat(Dir().c_str(), 0600)), 0);
  EXPECT_THROW(socket::DefaultSocketPath("BRIX", true), std::runtime_error);
}

// A client that finds no directory is told nobody listens (no server has
// made it yet); everything else that is wrong with it is unusable.
TEST_F(RuntimeDirectory, EachFailureHasItsReason) {
  auto reason = [](const std::string& service, bool create) {
    try {
      socket::DefaultSocketPath(service, create);
    } catch (const wirro::EndpointError& error) {
      return error.Reason();
    }
    // Reached when nothing was thrown; no expectation below is kOther, so an unexpected success
    // fails.
    return wirro::FailureReason::kOther;
  };
  EXPECT_EQ(reason("BRIX", false), wirro::FailureReason::kNobodyListens);
  EXPECT_EQ(reason("a/b", true), wirro::FailureReason::kBadEndpoint);
  // This mkdir succeeds only while the directory is absent, so it also shows that the refused name
  // "a/b" did not make it, although creation was asked for.
  ASSERT_EQ(::mkdir(Dir().c_str(), 0755), 0);
  EXPECT_EQ(reason("BRIX", false), wirro::FailureReason::kUnusableSocketPath);
  EXPECT_EQ(reason("BRIX", true), wirro::FailureReason::kUnusableSocketPath);
}

TEST_F(RuntimeDirectory, ServiceNamesThatCannotNameAFileAreRefused) {
  for (const char* name : {"", "../BRIX", "a/b", ".hidden", "with space", "x\n"}) {
    EXPECT_THROW(socket::DefaultSocketPath(name, true), std::runtime_error) << name;
  }
  // A dot is refused only in front; inside a name it is accepted, as are digits, underscore and
  // dash.
  EXPECT_NO_THROW(socket::DefaultSocketPath("Service_1.2-x", true));
}

TEST(SocketSettings, LimitsAreChecked) {
  // The settings outlive this test within the process, so they are saved here and put back at the
  // end.
  const socket::Settings original = socket::GetSettings();
  socket::Settings settings;
  settings.poolSize = 0;
  EXPECT_THROW(socket::SetSettings(settings), std::invalid_argument);
  // Back to the defaults before each case, so that only one value is wrong at a time.
  settings = {};
  settings.maxFrameSize = 10;
  EXPECT_THROW(socket::SetSettings(settings), std::invalid_argument);
  settings = {};
  // A timeout equal to the interval is already refused.
  settings.heartbeatTimeout = settings.heartbeatInterval;
  EXPECT_THROW(socket::SetSettings(settings), std::invalid_argument);
  // The refused settings left the ones in force untouched.
  EXPECT_EQ(socket::GetSettings().poolSize, original.poolSize);

  settings = {};
  settings.poolSize = 2;
  settings.heartbeatInterval = std::chrono::milliseconds(0);  // no heartbeat at all
  socket::SetSettings(settings);
  EXPECT_EQ(socket::GetSettings().poolSize, 2u);
  socket::SetSettings(original);
}

}  // namespace
}  // namespace wirro_test
