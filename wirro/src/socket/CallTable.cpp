#include "CallTable.h"

namespace tarn::kelpa::wirro::socket::detail {

void CallTable::Open() {
  const Guard lock(mutex_);
  if (state_ == State::kNotStarted) state_ = State::kOpen;
}

void CallTable::Close(DeferredWakes& wakes) {
  const Guard lock(mutex_);
  state_ = State::kClosed;
  for (auto& [id, call] : calls_) {
    const Guard threadLock(call->thread->mutex);
    call->reply.reset();
    call->done = true;
    call->outcome = Call::Outcome::kLost;
    wakes.Add(call->thread->parker);
  }
  calls_.clear();
  abandoned_.clear();
}

CallTable::Registered CallTable::Register(Call* call) {
  const Guard lock(mutex_);
  if (state_ != State::kOpen) return {state_};
  const std::uint64_t id = nextId_++;
  if (call != nullptr) calls_.emplace(id, call);
  return {state_, id};
}

bool CallTable::AnyWaiting() {
  const Guard lock(mutex_);
  return !calls_.empty();
}

ThreadState* CallTable::Complete(std::uint64_t id, std::shared_ptr<ByteStream> reply,
                                 DeferredWakes& wakes) {
  const Guard lock(mutex_);
  auto found = calls_.find(id);
  if (found == calls_.end()) return nullptr;
  Call* call = found->second;
  calls_.erase(found);
  ThreadState* thread = call->thread;
  const Guard threadLock(thread->mutex);
  call->outcome = reply ? Call::Outcome::kAnswered : Call::Outcome::kNoReply;
  call->reply = std::move(reply);
  call->done = true;
  wakes.Add(thread->parker);
  return thread;
}

bool CallTable::Deliver(std::uint64_t parentId, Delivery& delivery, DeferredWakes& wakes) {
  const Guard lock(mutex_);
  auto parent = calls_.find(parentId);
  if (parent == calls_.end()) return false;
  ThreadState* waiter = parent->second->thread;
  const Guard threadLock(waiter->mutex);
  waiter->inbox.push_back(std::move(delivery));
  wakes.Add(waiter->parker);
  return true;
}

bool CallTable::Expire(std::uint64_t id) {
  const Guard lock(mutex_);
  auto found = calls_.find(id);
  if (found == calls_.end()) return false;
  Call* call = found->second;
  calls_.erase(found);
  abandoned_.insert(id);
  const Guard threadLock(call->thread->mutex);
  call->reply.reset();
  call->done = true;
  call->outcome = Call::Outcome::kTimedOut;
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
