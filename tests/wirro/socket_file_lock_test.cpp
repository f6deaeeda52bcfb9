// SPDX-License-Identifier: Apache-2.0
// The lock beside a Unix listener's socket file: one live server per path,
// a stale socket file cleared, anything that is not a socket left alone,
// and only the file this server made removed when it stops.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "socket/SocketFileLock.h"
#include "wirro/Errors.h"

namespace wirro_test {
namespace {

using tarn::kelpa::wirro::EndpointError;
using tarn::kelpa::wirro::FailureReason;
using tarn::kelpa::wirro::socket::detail::SocketFileLock;

class SocketFileLockTest : public ::testing::Test {
 protected:
  // A folder of this test's own, which a socket path fits in.
  SocketFileLockTest()
      : dir_("/tmp/wirro-lock-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()),
        path_(dir_ + "/s.sock") {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
  }
  ~SocketFileLockTest() override {
    if (fd_ >= 0) ::close(fd_);
    std::filesystem::remove_all(dir_);
  }

  // A socket file at the path, listening or not (as a server that is gone
  // leaves it); its device and inode.
  std::pair<dev_t, ino_t> MakeSocketFile(bool listening) {
    return MakeSocketFile(listening, path_);
  }
  std::pair<dev_t, ino_t> MakeSocketFile(bool listening, const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd_, 4), 0);
    } else {
      ::close(fd_);
      fd_ = -1;
    }
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return {info.st_dev, info.st_ino};
  }

  bool Exists() const { return ::access(path_.c_str(), F_OK) == 0; }

  // The reason Claim failed with; empty when it succeeded.
  static std::optional<FailureReason> ClaimFails(SocketFileLock& lock, const std::string& path) {
    try {
      lock.Claim(path);
      return std::nullopt;
    } catch (const EndpointError& error) {
      return error.Reason();
    }
  }

  const std::string dir_;
  const std::string path_;
  int fd_ = -1;
};

TEST_F(SocketFileLockTest, OneServerPerPathUntilTheLockIsLetGo) {
  SocketFileLock first;
  EXPECT_EQ(ClaimFails(first, path_), std::nullopt);
  {
    SocketFileLock second;
    EXPECT_EQ(ClaimFails(second, path_), FailureReason::kAlreadyServed);
  }
  first.Unlock();
  SocketFileLock third;
  EXPECT_EQ(ClaimFails(third, path_), std::nullopt);
}

// The lock file goes with the lock; a lock file left by a server of an
// older build, which never removed it, is taken as free; and a server whose
// lock file was removed under it removes no other server's.
TEST_F(SocketFileLockTest, TheLockFileGoesWithTheLockAndOnlyItsOwn) {
  const std::string lockPath = path_ + ".lock";
  const auto lockExists = [&] { return ::access(lockPath.c_str(), F_OK) == 0; };
  std::ofstream(lockPath) << "";
  {
    SocketFileLock lock;
    EXPECT_EQ(ClaimFails(lock, path_), std::nullopt);
    EXPECT_TRUE(lockExists());
  }
  EXPECT_FALSE(lockExists());

  SocketFileLock first;
  EXPECT_EQ(ClaimFails(first, path_), std::nullopt);
  ASSERT_EQ(::unlink(lockPath.c_str()), 0);
  SocketFileLock second;
  EXPECT_EQ(ClaimFails(second, path_), std::nullopt);
  first.Unlock();
  EXPECT_TRUE(lockExists());
  SocketFileLock third;
  EXPECT_EQ(ClaimFails(third, path_), FailureReason::kAlreadyServed);
  second.Unlock();
  EXPECT_FALSE(lockExists());
}

TEST_F(SocketFileLockTest, AStaleSocketFileIsClearedAndALiveOneIsNot) {
  MakeSocketFile(/*listening=*/false);
  {
    SocketFileLock lock;
    EXPECT_EQ(ClaimFails(lock, path_), std::nullopt);
    EXPECT_FALSE(Exists());
  }
  // A server that holds no lock (of an older build, say) but answers.
  MakeSocketFile(/*listening=*/true);
  SocketFileLock lock;
  EXPECT_EQ(ClaimFails(lock, path_), FailureReason::kAlreadyServed);
  EXPECT_TRUE(Exists());
}

TEST_F(SocketFileLockTest, APathThatIsNotASocketIsLeftAlone) {
  std::ofstream(path_) << "kept";
  SocketFileLock lock;
  EXPECT_EQ(ClaimFails(lock, path_), FailureReason::kUnusableSocketPath);
  std::ifstream kept(path_);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "kept");
}

TEST_F(SocketFileLockTest, OnlyTheSocketFileThisServerMadeIsRemoved) {
  {
    SocketFileLock lock;
    ASSERT_EQ(ClaimFails(lock, path_), std::nullopt);
    const auto [device, inode] = MakeSocketFile(/*listening=*/false);
    lock.Made(device, inode);
    lock.RemoveFile();
    EXPECT_FALSE(Exists());
  }
  {
    // Replaced by another server's file meanwhile (made while this one's
    // still exists, so that it cannot get the same inode): that one stays.
    SocketFileLock lock;
    ASSERT_EQ(ClaimFails(lock, path_), std::nullopt);
    const auto [device, inode] = MakeSocketFile(/*listening=*/false);
    lock.Made(device, inode);
    const std::string other = dir_ + "/other.sock";
    MakeSocketFile(/*listening=*/false, other);
    ASSERT_EQ(::rename(other.c_str(), path_.c_str()), 0);
    lock.RemoveFile();
    EXPECT_TRUE(Exists());
  }
}

}  // namespace
}  // namespace wirro_test
