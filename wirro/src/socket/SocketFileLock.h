// SPDX-License-Identifier: Apache-2.0
// The lock beside a Unix listener's socket file ("PATH.lock"), held for as
// long as the listener listens and removed when it stops: a second server
// of the same path fails on it, and a socket file whose server is gone (the lock free, nobody
// answering) is removed to be made again. A path that is not a socket is
// never touched.
#pragma once

#include <sys/types.h>

#include <string>

namespace tarn::kelpa::wirro::socket::detail {

class SocketFileLock {
 public:
  SocketFileLock() = default;
  // Lets the lock go.
  ~SocketFileLock();
  SocketFileLock(const SocketFileLock&) = delete;
  SocketFileLock& operator=(const SocketFileLock&) = delete;

  // Takes the lock of `path` and clears the way for a socket file there:
  // removes a stale socket file. Throws EndpointError when the lock cannot
  // be made or is held (kAlreadyServed), when something else answers at
  // `path`, or when `path` is not a socket.
  void Claim(const std::string& path);
  // The socket file the listener made at the claimed path.
  void Made(dev_t device, ino_t inode);
  // Removes the socket file when it is still the one made: a later server
  // of the path may have replaced it.
  void RemoveFile();
  // Lets the lock go and removes its file: from now on another server may
  // take the path.
  void Unlock();

 private:
  // Whether the lock held is the file at the lock's path.
  bool LocksItsPath() const;

  std::string path_;
  int fd_ = -1;
  bool made_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace tarn::kelpa::wirro::socket::detail
