// SPDX-License-Identifier: Apache-2.0
// The traffic of connections: calls made and served, bytes, missing replies
// by cause, refused frames and a latency histogram per method, for one
// connection end or the whole process. The counters are kept all the time;
// reading them takes a snapshot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wirro/Export.h"
#include "wirro/Outcome.h"

namespace tarn::kelpa::wirro {

// The kinds of missing replies the statistics count, in the order of their
// counters: each groups outcomes of calls (wirro/Outcome.h).
enum class MissingReply {
  kConnectionEnded,  // the connection was closed before the reply came
  kTimedOut,         // kDeadlineExceeded: the call's deadline passed
  kRefused,          // kTooLarge: the request was not sent (too big for a frame)
  kNoReply,          // kServerFailed: the peer served it but could not answer
  kCount
};
// The cause in a few words, such as "timed out".
// Threads: any thread, several at once.
WIRRO_EXPORT const char* ToString(MissingReply cause) noexcept;
// The counter of a call that ended with `outcome` (not kOk); every outcome
// but those named above counts as kConnectionEnded.
constexpr MissingReply MissingReplyOf(Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::kDeadlineExceeded:
      return MissingReply::kTimedOut;
    case Outcome::kTooLarge:
      return MissingReply::kRefused;
    case Outcome::kServerFailed:
      return MissingReply::kNoReply;
    default:
      return MissingReply::kConnectionEnded;
  }
}

// Latencies are counted in buckets of powers of two of microseconds:
// bucket 0 holds calls under 1 us, bucket i (from 1) those of at least
// 2^(i-1) us and under 2^i us; the last bucket holds everything longer.
inline constexpr std::size_t kLatencyBuckets = 24;
using LatencyHistogram = std::array<std::uint64_t, kLatencyBuckets>;
// The bucket a duration in nanoseconds falls into.
// Threads: any thread, several at once.
WIRRO_EXPORT std::size_t LatencyBucket(std::uint64_t nanoseconds) noexcept;

// One method, as the request header names it; `interfaceName` and `method`
// come from the binding's CallDescriber (wirro/CallDescriber.h) and are
// empty when none is registered for the module.
// Threads: a value; several threads may read one object at once, one alone may change it.
struct MethodStatistics {
  std::string module;
  std::int32_t methodId = 0;
  std::string interfaceName;
  std::string method;
  // One of the binding's own calls (CallDescriber::Names::libraryOwn).
  bool libraryOwn = false;
  // Calls this end made (and got an answer or a missing reply for), and
  // calls it served, each with its histogram and total of durations: a
  // made call from sending its request to its reply, a served one from
  // its arrival at the stub to its reply.
  std::uint64_t made = 0;
  std::uint64_t served = 0;
  LatencyHistogram madeLatency{};
  LatencyHistogram servedLatency{};
  std::uint64_t madeNanoseconds = 0;
  std::uint64_t servedNanoseconds = 0;
};

// The traffic of one connection end, or summed over a process.
// Bytes count the payloads of requests and replies (the request header of
// object, module and method id included), not the transport's framing.
// Threads: a value; several threads may read one object at once, one alone may change it.
struct ConnectionStatistics {
  // The connection as reports name it; "process" for the process's sum.
  std::string connection;
  // The program's calls; the binding's own (the connect-time query, the
  // releases of references) are counted apart.
  std::uint64_t callsMade = 0;
  std::uint64_t callsServed = 0;
  std::uint64_t libraryCallsMade = 0;
  std::uint64_t libraryCallsServed = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t bytesIn = 0;
  // Frames from the peer that broke the protocol or its limits (each ends
  // the connection).
  std::uint64_t refusedFrames = 0;
  std::array<std::uint64_t, static_cast<std::size_t>(MissingReply::kCount)> missingReplies{};
  // Every method called or served at least once, ordered by module and id.
  std::vector<MethodStatistics> methods;

  std::uint64_t Missing(MissingReply cause) const {
    return missingReplies[static_cast<std::size_t>(cause)];
  }
  std::uint64_t Missing(Outcome outcome) const { return Missing(MissingReplyOf(outcome)); }
  // The method of that module and id; null when it was never called.
  const MethodStatistics* Method(const std::string& module, std::int32_t methodId) const {
    for (const MethodStatistics& method : methods) {
      if (method.module == module && method.methodId == methodId) return &method;
    }
    return nullptr;
  }
};

// The traffic of every connection of the process so far, those that have
// ended included.
// Threads: any thread, several at once.
WIRRO_EXPORT ConnectionStatistics ProcessStatistics();

// Several lines: the counters, then one line per method with its counts,
// mean durations and its non-empty buckets.
// Threads: any thread, several at once.
WIRRO_EXPORT std::string ToString(const ConnectionStatistics& statistics);

}  // namespace tarn::kelpa::wirro
