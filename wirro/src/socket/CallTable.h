// The calls of one connection that wait for their replies, by call id, and
// the ids of new calls.
//
// A reply completes its call and wakes the waiting thread; a request made
// on behalf of a waiting call (its parent) is delivered to that call's
// thread, which serves it while it waits. When the connection ends, every
// call still waiting fails: it gets no reply.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "ThreadState.h"

namespace tarn::kelpa::wirro::socket::detail {

class CallTable {
 public:
  enum class State { kNotStarted, kOpen, kClosed };

  // Calls are taken from Open on until Close.
  void Open();
  // Fails every waiting call (wakes its thread in `wakes`); later calls are
  // refused.
  void Close(DeferredWakes& wakes);

  struct Registered {
    State state;           // kOpen when the call was taken
    std::uint64_t id = 0;  // its call id
  };
  // A new call id; with `call`, the call waits under it for its reply.
  Registered Register(Call* call);

  // Completes call `id` with `reply` (null: no reply); the thread that
  // waited for it, or null when no call waits under that id.
  ThreadState* Complete(std::uint64_t id, std::shared_ptr<ByteStream> reply, DeferredWakes& wakes);
  // Hands `delivery` to the thread waiting on call `parentId`; false (and
  // `delivery` untouched) when none waits on it.
  bool Deliver(std::uint64_t parentId, Delivery& delivery, DeferredWakes& wakes);
  // Whether a call waits for its reply (its connection may not stop
  // reading: the reply may come).
  bool AnyWaiting();

 private:
  std::mutex mutex_;  // guards what follows
  State state_ = State::kNotStarted;
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, Call*> calls_;
};

}  // namespace tarn::kelpa::wirro::socket::detail
