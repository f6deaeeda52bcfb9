// SPDX-License-Identifier: Apache-2.0
// The lock beside a socket file and the removal of stale ones.
#include "SocketFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wirro/Errors.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

[[noreturn]] void Fail(FailureReason reason, const std::string& why) {
  throw EndpointError(reason, why);
}

// True when something accepts connections at `path` now. A full backlog
// counts as alive: only a refusal (or no socket at all) means nobody is
// there.
bool SomeoneListens(const std::string& path) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(probe);
  return result == 0 || error == EAGAIN || error == EINPROGRESS;
}

}  // namespace

SocketFileLock::~SocketFileLock() { Unlock(); }

void SocketFileLock::Claim(const std::string& path) {
  path_ = path;
  const std::string lockPath = path + ".lock";
  // The server before may remove its lock file between this open and the
  // lock (Unlock): a lock of a file no longer at its path locks nobody out,
  // and is taken again on the file there now.
  for (;;) {
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      Fail(FailureReason::kUnusableSocketPath,
           "cannot open the lock file " + lockPath + ": " + std::strerror(errno));
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
      Fail(FailureReason::kAlreadyServed, "a live server already listens at " + path);
    }
    if (LocksItsPath()) break;
    ::close(fd_);
    fd_ = -1;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      Fail(FailureReason::kUnusableSocketPath,
           path + " exists and is not a socket; it is left alone");
    }
    if (SomeoneListens(path)) {
      Fail(FailureReason::kAlreadyServed, "something already listens at " + path);
    }
    // Left by a server that is gone: nobody holds the lock, nobody answers.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      Fail(FailureReason::kUnusableSocketPath,
           "cannot replace the stale socket " + path + ": " + std::strerror(errno));
    }
  }
}

void SocketFileLock::Made(dev_t device, ino_t inode) {
  made_ = true;
  device_ = device;
  inode_ = inode;
}

void SocketFileLock::RemoveFile() {
  struct stat info {};
  if (made_ && ::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ &&
      info.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
  made_ = false;
}

bool SocketFileLock::LocksItsPath() const {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd_, &held) == 0 && ::lstat((path_ + ".lock").c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void SocketFileLock::Unlock() {
  if (fd_ < 0) return;
  // Removed while still held, so that no server takes it meanwhile; one
  // that opened it already finds it gone from its path once it holds it.
  if (LocksItsPath()) ::unlink((path_ + ".lock").c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tarn::kelpa::wirro::socket::detail
