// SPDX-License-Identifier: Apache-2.0
#include "CallTable.h"

namespace tarn::kelpa::wirro::socket::detail {

// Keeps the waiting calls of a connection under one mutex, in a ring slot or, once displaced, in a
// map; Find looks in both. A call is ended by whichever of Take, Expire and Close removes it under
// that lock, so it completes once. After Take, the caller completes it through Answer without the
// lock.
void CallTable::Open() {
  const Guard lock(mutex_);
  // A table closed before it was opened stays closed.
  if (state_ == State::kNotStarted) state_ = State::kOpen;
}

void CallTable::Close(DeferredWakes& wakes) {
  const Guard lock(mutex_);
  state_ = State::kClosed;
  const auto fail = [&wakes](Call* call) {
    wakes.Add(Finish(*call, Outcome::kConnectionLost, nullptr)->parker);
  };
  if (ring_) {
    for (std::size_t i = 0; i < kRing; ++i) {
      if (ring_[i].id != 0) fail(ring_[i].call);
      ring_[i] = {};
    }
  }
  for (auto& [id, call] : moved_) fail(call);
  moved_.clear();
  waiting_ = 0;
  abandoned_.clear();
}

CallTable::Registered CallTable::Register(Call* call) {
  const Guard lock(mutex_);
  if (state_ != State::kOpen) return {state_};
  // One-way calls use up an id too, but take no slot.
  const std::uint64_t id = nextId_++;
  if (call != nullptr) {
    if (!ring_) ring_ = std::make_unique<Slot[]>(kRing);
    Slot& slot = ring_[id % kRing];
    // With 256 slots, id 257 falls on slot 1: call 1, if still waiting, moves to the map. It still
    // waits, so waiting_ keeps counting it.
    if (slot.id != 0) moved_.emplace(slot.id, slot.call);
    slot = {id, call};
    ++waiting_;
  }
  return {state_, id};
}

Call* CallTable::Find(std::uint64_t id, bool take) {
  if (ring_) {
    Slot& slot = ring_[id % kRing];
    // A free slot holds id 0, so looking up 0 must not match it.
    if (slot.id == id && id != 0) {
      Call* call = slot.call;
      if (take) {
        slot = {};
        --waiting_;
      }
      return call;
    }
  }
  if (moved_.empty()) return nullptr;
  auto found = moved_.find(id);
  if (found == moved_.end()) return nullptr;
  Call* call = found->second;
  if (take) {
    moved_.erase(found);
    --waiting_;
  }
  return call;
}

bool CallTable::AnyWaiting() {
  const Guard lock(mutex_);
  return waiting_ > 0;
}

Call* CallTable::Take(std::uint64_t id) {
  const Guard lock(mutex_);
  return Find(id, true);
}

ThreadState* CallTable::Finish(Call& call, Outcome outcome, std::shared_ptr<ByteStream> reply) {
  // Read before done is set: the waiting thread may then return and destroy the call.
  ThreadState* const thread = call.thread;
  call.outcome = outcome;
  call.reply = std::move(reply);
  // The release store makes outcome and reply visible to a thread that sees done.
  call.done.store(true, std::memory_order_release);  // the call may be gone now
  return thread;
}

ThreadState* CallTable::Answer(Call& call, std::shared_ptr<ByteStream> reply, DeferredWakes& wakes,
                               bool refusedByLimit) {
  const Outcome outcome = reply            ? Outcome::kOk
                          : refusedByLimit ? Outcome::kRefusedByLimit
                                           : Outcome::kServerFailed;
  ThreadState* const thread = Finish(call, outcome, std::move(reply));
  wakes.Add(thread->parker);
  return thread;
}

bool CallTable::Deliver(std::uint64_t parentId, Delivery& delivery, DeferredWakes& wakes) {
  const Guard lock(mutex_);
  Call* parent = Find(parentId, false);
  if (parent == nullptr) return false;
  ThreadState* waiter = parent->thread;
  // The parent cannot complete while mutex_ is held, so its thread is still there.
  const Guard threadLock(waiter->mutex);
  waiter->inbox.push_back(std::move(delivery));
  wakes.Add(waiter->parker);
  return true;
}

bool CallTable::Expire(std::uint64_t id) {
  const Guard lock(mutex_);
  Call* call = Find(id, true);
  if (call == nullptr) return false;
  // Under the same lock as the removal, so a reply that Take misses is found by DropLate.
  abandoned_.insert(id);
  // Wakes nobody: the waiting thread itself calls this.
  Finish(*call, Outcome::kDeadlineExceeded, nullptr);
  return true;
}

bool CallTable::DropLate(std::uint64_t id) {
  const Guard lock(mutex_);
  return abandoned_.erase(id) > 0;
}

std::size_t CallTable::Abandoned() {
  const Guard lock(mutex_);
  return abandoned_.size();
}

}  // namespace tarn::kelpa::wirro::socket::detail
