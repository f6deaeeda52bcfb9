// SPDX-License-Identifier: Apache-2.0
// The serving side's decisions about each request.
#include "ServedCalls.h"

#include <algorithm>

namespace tarn::kelpa::wirro::socket::detail {

// Frames are taken in order under one lock, so a cancel finds a request noted earlier in the same
// batch.
void ServedCalls::Arrived(std::vector<wire::Frame>& frames, Clock::time_point now) {
  const auto noted = [](const wire::Frame& frame) {
    return frame.header.kind == wire::FrameKind::kCancel || frame.header.deadline != 0;
  };
  // A batch with neither a cancel nor a deadline returns here, before the lock is taken.
  if (std::none_of(frames.begin(), frames.end(), noted)) return;
  bool cancels = false;
  {
    const Guard lock(mutex_);
    for (const wire::Frame& frame : frames) {
      const wire::FrameHeader& header = frame.header;
      if (header.kind == wire::FrameKind::kCancel) {
        cancels = true;
        auto found = callers_.find(header.callId);
        // The entry stays in the map until Finished; whoever already holds this Caller sees the
        // mark too.
        if (found != callers_.end()) found->second->gone.store(true, std::memory_order_relaxed);
      } else if (header.kind == wire::FrameKind::kRequest && header.deadline != 0) {
        auto caller = std::make_shared<Caller>();
        caller->deadline = now + std::chrono::milliseconds(wire::DeadlineMs(header.deadline));
        // A reused call id replaces the older entry, so a later cancel reaches only the newer
        // request.
        callers_[header.callId] = std::move(caller);
      }
    }
  }
  if (!cancels) return;
  std::erase_if(frames, [](const wire::Frame& frame) {
    return frame.header.kind == wire::FrameKind::kCancel;
  });
}

std::shared_ptr<const ServedCalls::Caller> ServedCalls::Find(std::uint64_t callId) {
  const Guard lock(mutex_);
  auto found = callers_.find(callId);
  return found == callers_.end() ? nullptr : found->second;
}

void ServedCalls::Finished(std::uint64_t callId, const std::shared_ptr<const Caller>& caller) {
  const Guard lock(mutex_);
  auto found = callers_.find(callId);
  // Comparing pointers keeps the end of an older request from erasing the entry of a newer one
  // with the same id. A null caller matches no entry, so nothing is erased.
  if (found != callers_.end() && found->second == caller) callers_.erase(found);
}

std::size_t ServedCalls::Noted() {
  const Guard lock(mutex_);
  return callers_.size();
}

Start JudgeStart(const ServedCalls::Caller* caller, ServedCalls::Clock::time_point now,
                 std::size_t depth, std::size_t maxDepth) {
  if (caller != nullptr) {
    if (caller->gone.load(std::memory_order_relaxed)) return Start::kCallerGone;
    // A deadline equal to now has already passed.
    if (now >= caller->deadline) return Start::kExpired;
  }
  // A chain nested this deep is no real use, and one deeper would take the
  // stack (ours, or a caller's that serves its callbacks nested).
  if (depth >= maxDepth) return Start::kTooDeep;
  return Start::kServe;
}

Answer JudgeAnswer(bool oneWay, const ByteStream* reply, std::size_t maxFrameSize) {
  // Tested first, so a one-way request gets no answer even if its reply is missing or too large.
  if (oneWay) return Answer::kNone;
  if (reply == nullptr) return Answer::kNoReply;
  if (reply->Size() > maxFrameSize) return Answer::kTooLarge;
  return Answer::kReply;
}

}  // namespace tarn::kelpa::wirro::socket::detail
