// SPDX-License-Identifier: Apache-2.0
// The threads that serve a connection's requests no waiting caller takes:
// at most `poolSize` of them, started as requests queue up and ended after
// a while idle, and the queue of requests before them. Each thread beyond
// the first needs room under the process's bound on serving threads
// (ServingBudget) too.
//
// Backpressure: every call of a peer waits for its reply, so a peer of
// this library never has more requests waiting to be served than it has
// threads calling. Beyond kMaxPendingRequests (or kMaxPendingBytes of
// them) the peer floods the connection, which then ends.
//
// The pool has no lock of its own: the connection's scheduling lock guards
// it with the reader token, which an idle pool thread may take up.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ServingBudget.h"
#include "ThreadState.h"

namespace tarn::kelpa::wirro::socket::detail {

class ServingPool {
 public:
  static constexpr std::size_t kMaxPendingRequests = 4096;
  static constexpr std::uint64_t kMaxPendingBytes = std::uint64_t{1} << 30;

  // `account`: the connection's holdings in the process's serving budget,
  // which bounds the threads beyond the first; none, no bound beyond
  // poolSize.
  explicit ServingPool(std::size_t poolSize, ServingBudget::Account* account = nullptr)
      : poolSize_(poolSize), account_(account) {}

  // Counts a request read (whoever serves it) against the limits; the
  // fault when it is beyond them.
  std::optional<std::string> Admit(std::uint32_t payloadSize);
  // A request counted by Admit is taken up to be served.
  void Served(std::uint32_t payloadSize);

  // Queues a request for the pool and wakes an idle thread (in `wakes`).
  // True when a thread is to be started for it: more are queued than idle
  // threads (and `starting`, those this reader is about to start) can take,
  // and the process's budget has a thread for the connection.
  bool Enqueue(wire::Frame frame, std::size_t starting, DeferredWakes& wakes);
  // The budget has room again after it refused this pool a thread (the
  // account's onThreadRoom): true when a thread is to be started for the
  // requests still queued beyond the idle threads, as Enqueue would.
  bool RetryThread() { return StartsThread(0); }
  bool HasQueued() const { return !queue_.empty(); }
  // Whether requests wait, read without the scheduling lock: only a hint.
  bool MaybeQueued() const { return queued_.load(std::memory_order_relaxed) > 0; }
  wire::Frame TakeQueued();

  // A thread could not be started after all, or a pool thread ends.
  void ThreadEnded() {
    --threads_;
    if (account_ != nullptr) account_->ThreadEnded();
  }

  // An idle pool thread: waits listed, so that a waker finds it; a waker
  // takes it off the list as it wakes it, and it may find nothing to do.
  void EnterIdle() { ++idle_; }
  void ListIdle(ThreadState* thread);
  void LeaveIdle(ThreadState* thread);
  bool AnyIdle() const { return idle_ > 0; }
  // Wakes the idle thread that went idle last: its caches are the warmest.
  void WakeOne(DeferredWakes& wakes);

  // The process's threads are past their bound (the budget's onCrowded):
  // the idle threads beyond the first are woken to end.
  void EndIdleBeyondFirst(DeferredWakes& wakes);
  // Whether an idle thread is to end for that; asked as it is woken
  // (Ending), and taken by the first woken (TakeEnding), which ends unless
  // requests wait.
  bool Ending() const { return ending_ > 0; }
  bool TakeEnding() {
    if (ending_ == 0) return false;
    --ending_;
    return true;
  }
  // Whether a thread that finds nothing to do ends rather than going idle:
  // one beyond the first while the process's threads are past their bound.
  bool EndsRatherThanIdle() const {
    return threads_ > 1 + ending_ && account_ != nullptr && account_->Crowded();
  }

  // The connection ends: the queue dropped, every idle thread woken.
  void Close(DeferredWakes& wakes);

  std::size_t threads() const { return threads_; }

 private:
  // Counts a thread to be started when more are queued than idle threads
  // and `starting` ones can take, within poolSize and the budget.
  bool StartsThread(std::size_t starting);

  const std::size_t poolSize_;
  ServingBudget::Account* const account_;
  std::deque<wire::Frame> queue_;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), for MaybeQueued
  std::size_t pendingRequests_ = 0;     // admitted, not yet taken up
  std::uint64_t pendingBytes_ = 0;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t ending_ = 0;  // idle threads woken to end
  // The idle threads not yet woken.
  std::vector<ThreadState*> idleList_;
};

}  // namespace tarn::kelpa::wirro::socket::detail
