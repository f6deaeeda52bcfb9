// SPDX-License-Identifier: Apache-2.0
#include "ServingPool.h"

#include <algorithm>

namespace tarn::kelpa::wirro::socket::detail {

// A refused request leaves both counts untouched, so only an admitted one may be passed to Served.
// The 4096th waiting request still passes, the 4097th does not.
std::optional<std::string> ServingPool::Admit(std::uint32_t payloadSize) {
  if (pendingRequests_ + 1 > kMaxPendingRequests ||
      pendingBytes_ + payloadSize > kMaxPendingBytes) {
    return "the peer sent more than " + std::to_string(kMaxPendingRequests) + " requests (or " +
           std::to_string(kMaxPendingBytes >> 20) + " MiB of them) that wait to be served";
  }
  ++pendingRequests_;
  pendingBytes_ += payloadSize;
  return std::nullopt;
}

void ServingPool::Served(std::uint32_t payloadSize) {
  --pendingRequests_;
  pendingBytes_ -= payloadSize;
}

bool ServingPool::Enqueue(wire::Frame frame, std::size_t starting, DeferredWakes& wakes) {
  queue_.push_back(std::move(frame));
  queued_.store(queue_.size(), std::memory_order_relaxed);
  // The woken thread leaves the list but stays counted in idle_ until LeaveIdle, so StartsThread
  // still reckons with it.
  WakeOne(wakes);
  return StartsThread(starting);
}

bool ServingPool::StartsThread(std::size_t starting) {
  // With 3 queued, 1 idle and 1 starting, 3 > 2 asks for a thread. The account comes last because
  // its yes already counts one, which ThreadEnded must give back.
  if (queue_.size() > idle_ + starting && threads_ < poolSize_ &&
      (account_ == nullptr || account_->TryStartThread())) {
    ++threads_;
    return true;
  }
  return false;
}

// Needs a non-empty queue; the pending counts drop only in Served.
wire::Frame ServingPool::TakeQueued() {
  wire::Frame frame = std::move(queue_.front());
  queue_.pop_front();
  queued_.store(queue_.size(), std::memory_order_relaxed);
  return frame;
}

void ServingPool::ListIdle(ThreadState* thread) {
  if (std::find(idleList_.begin(), idleList_.end(), thread) == idleList_.end()) {
    idleList_.push_back(thread);
  }
}

void ServingPool::LeaveIdle(ThreadState* thread) {
  // Finds nothing when a waker already unlisted the thread; idle_ drops regardless.
  idleList_.erase(std::remove(idleList_.begin(), idleList_.end(), thread), idleList_.end());
  --idle_;
}

void ServingPool::WakeOne(DeferredWakes& wakes) {
  if (idleList_.empty()) return;
  wakes.Add(idleList_.back()->parker);
  idleList_.pop_back();
}

void ServingPool::EndIdleBeyondFirst(DeferredWakes& wakes) {
  // Of 4 threads with 3 idle, ending_ climbs to 3 and one thread stays.
  while (!idleList_.empty() && threads_ > 1 + ending_) {
    ++ending_;
    WakeOne(wakes);
  }
}

void ServingPool::Close(DeferredWakes& wakes) {
  queue_.clear();
  queued_.store(0, std::memory_order_relaxed);
  for (ThreadState* thread : idleList_) wakes.Add(thread->parker);
  idleList_.clear();
}

}  // namespace tarn::kelpa::wirro::socket::detail
