// SPDX-License-Identifier: Apache-2.0
// What the serving side of a connection decides about each request, apart
// from the sockets and threads that carry it out:
// - ServedCalls: the callers' deadlines that came with the requests (the
//   deadline extension of the framing, agreed in the hello), and the
//   callers that gave up since (a cancel frame), as long as their requests
//   wait or are served;
// - JudgeStart: whether a request is served at all when its turn comes;
// - JudgeAnswer: what goes back to the caller.
// Requests without a deadline never touch ServedCalls: the serving of calls
// that bring none costs what it did before the extension.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ThreadState.h"
#include "Wire.h"

namespace tarn::kelpa::wirro::socket::detail {

class ServedCalls {
 public:
  using Clock = std::chrono::steady_clock;

  struct Caller {
    Clock::time_point deadline;
    std::atomic<bool> gone{false};
  };

  // The frames just read, at `now`: each request carrying its caller's
  // deadline is noted, the deadline counted from now; each cancel frame
  // marks the caller of its call as gone and leaves `frames`. A cancel
  // for a call not noted (answered already, or never given a deadline) is
  // dropped.
  void Arrived(std::vector<wire::Frame>& frames, Clock::time_point now);
  // The caller of the noted request `callId`; null for one not noted.
  std::shared_ptr<const Caller> Find(std::uint64_t callId);
  // Serving `caller`'s request ended: it is no longer noted. A peer may
  // reuse a call id while a request of that id is still served: each keeps
  // the caller it found.
  void Finished(std::uint64_t callId, const std::shared_ptr<const Caller>& caller);
  std::size_t Noted();

 private:
  Mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Caller>> callers_ WIRRO_GUARDED_BY(mutex_);
};

// When a request's turn to be served comes.
enum class Start {
  kServe,
  kCallerGone,  // its caller gave up: not started
  kExpired,     // its caller's deadline passed: not started
  kTooDeep,     // nested deeper than the limit: refused
};
// `caller`: what ServedCalls noted of it (null: nothing); `depth`: the
// requests the serving thread serves already.
Start JudgeStart(const ServedCalls::Caller* caller, ServedCalls::Clock::time_point now,
                 std::size_t depth, std::size_t maxDepth);

// What goes back to the caller once a request was served (or not).
enum class Answer {
  kNone,      // a one-way request: nothing
  kReply,     // the reply
  kNoReply,   // the missing reply: none was made
  kTooLarge,  // the missing reply: the reply exceeds the frame limit
};
Answer JudgeAnswer(bool oneWay, const ByteStream* reply, std::size_t maxFrameSize);

}  // namespace tarn::kelpa::wirro::socket::detail
