// SPDX-License-Identifier: Apache-2.0
// What the benchmarks that span processes share: whole reads and writes,
// the CPU time a process has used, and the peer processes themselves.
//
// A peer is the benchmark program started again with a role argument. Its
// standard input and output are pipes to the benchmark: it says "ready"
// when it is, then answers every 'c' it reads with the CPU time it has used
// so far, and leaves when its input ends. So a peer never outlives the
// benchmark, however that ends, and the CPU a call costs can be counted on
// both sides.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace brix_bench {

void WriteAll(int fd, const void* data, std::size_t count);
// False at the end of the input before the first byte.
bool ReadAll(int fd, void* data, std::size_t count);

// User and system time of every thread of this process so far, in
// microseconds (getrusage, RUSAGE_SELF).
std::int64_t CpuMicroseconds();

// In a peer: tells the benchmark it is ready, then answers its questions
// until its input ends.
void SayReady();
void AnswerUntilEndOfInput();

// A peer process: this program with `role`, its standard input and output
// on pipes of ours, and `extraFd` (when not -1) as its descriptor 3.
class Peer {
 public:
  explicit Peer(const std::string& role, int extraFd = -1);
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  // Ends the peer's input and waits for it to leave.
  ~Peer();

  // The CPU time the peer has used so far, as CpuMicroseconds there.
  std::int64_t CpuMicroseconds();

 private:
  std::string ReadLine(int timeoutMs);

  std::string role_;
  pid_t pid_ = -1;
  int toPeer_ = -1;
  int fromPeer_ = -1;
  std::string buffered_;
};

}  // namespace brix_bench
