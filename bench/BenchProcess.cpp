// SPDX-License-Identifier: Apache-2.0
#include "BenchProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

// Pipes tie a benchmark to the copies of itself that it starts. On the benchmark's side Peer
// spawns the program again, waits for the line SayReady writes, and later sends one byte per
// question and reads one line back. On the other side AnswerUntilEndOfInput serves those questions
// until the pipe closes. Closing that pipe is also how a Peer ends its process.
extern char** environ;

namespace brix_bench {

void WriteAll(int fd, const void* data, std::size_t count) {
  const auto* at = static_cast<const std::uint8_t*>(data);
  while (count > 0) {
    const ssize_t written = ::write(fd, at, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    at += written;
    count -= static_cast<std::size_t>(written);
  }
}

// With count 8, an end before the first byte returns false, while an end after 3 bytes throws,
// since a record was cut short.
bool ReadAll(int fd, void* data, std::size_t count) {
  auto* at = static_cast<std::uint8_t*>(data);
  const std::size_t wanted = count;
  while (count > 0) {
    const ssize_t got = ::read(fd, at, count);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 && count == wanted) return false;
    if (got <= 0) throw std::runtime_error("read: the peer went away");
    at += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

std::int64_t CpuMicroseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto micros = [](const timeval& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

void SayReady() { WriteAll(STDOUT_FILENO, "ready\n", 6); }

// Returns on a read error as well as at the end of input; bytes other than 'c' get no answer.
void AnswerUntilEndOfInput() {
  char question;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, &question, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    if (question == 'c') {
      const std::string answer = std::to_string(CpuMicroseconds()) + "\n";
      WriteAll(STDOUT_FILENO, answer.data(), answer.size());
    }
  }
}

Peer::Peer(const std::string& role, int extraFd) : role_(role) {
  // Close-on-exec, so that no other peer holds them: each peer sees its
  // own input end when this process closes it.
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // Comes last because input[0] or output[1] may itself be descriptor 3, which this step
  // overwrites.
  if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The child sees argc 2, its role in argv[1], and inherits the environment as it stands now.
  std::vector<char*> argv{self.data(), role_.data(), nullptr};
  const int failed = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  // The child's ends are closed here by now, so a dead peer shows up as an end of input in
  // ReadLine.
  toPeer_ = input[1];
  fromPeer_ = output[0];
  if (failed != 0) throw std::runtime_error("cannot start the peer " + role_);
  if (ReadLine(20000) != "ready") throw std::runtime_error("the peer " + role_ + " is not ready");
}

// The pipe must close before the wait: the peer leaves only when its input ends, so the reverse
// order would hang.
Peer::~Peer() {
  ::close(toPeer_);
  ::close(fromPeer_);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::int64_t Peer::CpuMicroseconds() {
  WriteAll(toPeer_, "c", 1);
  return std::stoll(ReadLine(20000));
}

// Bytes after the newline stay in buffered_ for the next call. The timeout bounds each wait for
// more bytes, not the whole line.
std::string Peer::ReadLine(int timeoutMs) {
  pollfd ready{fromPeer_, POLLIN, 0};
  std::size_t end;
  while ((end = buffered_.find('\n')) == std::string::npos) {
    if (::poll(&ready, 1, timeoutMs) <= 0)
      throw std::runtime_error("the peer " + role_ + " is silent");
    char buffer[64];
    const ssize_t got = ::read(fromPeer_, buffer, sizeof buffer);
    if (got <= 0) throw std::runtime_error("the peer " + role_ + " went away");
    buffered_.append(buffer, static_cast<std::size_t>(got));
  }
  std::string line = buffered_.substr(0, end);
  buffered_.erase(0, end + 1);
  return line;
}

}  // namespace brix_bench
