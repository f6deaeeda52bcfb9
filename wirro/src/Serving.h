// SPDX-License-Identifier: Apache-2.0
// The call a thread serves, for ServingCall (wirro/Deadline.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "wirro/ConnectionHandler.h"
#include "wirro/Deadline.h"
#include "wirro/spi/TransportConnection.h"

namespace tarn::kelpa::wirro::detail {

// Marks the calling thread as serving a call of `connection` while it
// lives; scopes nest, the innermost is the one asked about. `deadline` is
// when the call is cancelled (time_point::max(): only by the end of the
// connection); `callerGone`, where the transport can tell, turns true when
// the caller gave up before that. `callId`: the transport's id of the call
// (0: none), which the calls made within it name as their parent.
class ServingScope {
 public:
  ServingScope(const ConnectionHandler& connection, CallDeadline::Clock::time_point deadline,
               const std::atomic<bool>* callerGone = nullptr, std::uint64_t callId = 0) noexcept;
  ~ServingScope();
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;

  const ConnectionHandler& connection() const { return connection_; }
  CallDeadline::Clock::time_point deadline() const { return deadline_; }
  std::uint64_t callId() const { return callId_; }
  const ServingScope* outer() const { return outer_; }
  // The call the calling thread serves now; null for none.
  static const ServingScope* Innermost() noexcept;
  bool CallerGone() const noexcept {
    return callerGone_ != nullptr && callerGone_->load(std::memory_order_relaxed);
  }

 private:
  const ConnectionHandler& connection_;
  const CallDeadline::Clock::time_point deadline_;
  const std::atomic<bool>* const callerGone_;
  const std::uint64_t callId_;
  ServingScope* const outer_;
};

// Holds what the call served within it keeps until its answer is sent
// (ServingCall::KeepUntilAnswered), and lets it go when it ends: made by a
// transport around serving a request and writing its answer. Scopes nest
// with the calls a thread serves; the innermost one takes what is kept.
class AnswerScope {
 public:
  AnswerScope() noexcept;
  ~AnswerScope();
  AnswerScope(const AnswerScope&) = delete;
  AnswerScope& operator=(const AnswerScope&) = delete;

  void Keep(std::shared_ptr<void> leftover);
  bool Keeps() const noexcept { return first_ != nullptr; }

 private:
  // A call keeps one thing at most, so the first costs no allocation.
  std::shared_ptr<void> first_;
  std::vector<std::shared_ptr<void>> more_;
  AnswerScope* const outer_;
};

// The deadline of a call made now: the tighter of the thread's CallDeadline
// and `connectionDeadline` from now (zero: none); `length` is the one that
// decides it, for reports. Empty when neither bounds the call.
std::optional<CallDeadline::InForce> DeadlineOfCall(
    std::chrono::milliseconds connectionDeadline) noexcept;

// Dispatch (ConnectionHandler and TransportConnection): serves `request` on
// `handler`, `served` telling what the transport read of it already.
std::shared_ptr<ByteStream> Dispatch(ConnectionHandler& handler,
                                     std::shared_ptr<ByteStream> request,
                                     const spi::TransportConnection::ServedRequest* served);

}  // namespace tarn::kelpa::wirro::detail
