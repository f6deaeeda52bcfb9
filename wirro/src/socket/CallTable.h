// The calls of one connection that wait for their replies, by call id, and
// the ids of new calls.
//
// A reply completes its call and wakes the waiting thread; a request made
// on behalf of a waiting call (its parent) is delivered to that call's
// thread, which serves it while it waits. When the connection ends, every
// call still waiting fails: it gets no reply.
//
// A call whose time limit passes is expired: it fails as if lost, and its
// id is kept as abandoned until its late reply comes (DropLate) or the
// connection ends, so that the late reply is told apart from a reply
// nobody ever asked for. Ids are never reused, so a late reply never
// reaches a newer call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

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

  // Fails call `id` for its time limit: done, without reply, kTimedOut. False
  // when it is no longer waiting (answered or failed meanwhile: the caller
  // keeps what it got).
  bool Expire(std::uint64_t id);
  // Whether `id` is a call that expired and had no reply yet; it is
  // forgotten then, so one late reply is dropped, a second is a fault.
  bool DropLate(std::uint64_t id);
  // Expired calls still without their late reply.
  std::size_t Abandoned();

 private:
  std::mutex mutex_;  // guards what follows
  State state_ = State::kNotStarted;
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, Call*> calls_;
  std::unordered_set<std::uint64_t> abandoned_;
};

}  // namespace tarn::kelpa::wirro::socket::detail
