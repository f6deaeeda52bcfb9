// SPDX-License-Identifier: Apache-2.0
// The calls of one connection that wait for their replies, by call id, and
// the ids of new calls.
//
// A reply completes its call and wakes the waiting thread; a request made
// on behalf of a waiting call (its parent) is delivered to that call's
// thread, which serves it while it waits. When the connection ends, every
// call still waiting fails: it gets no reply.
//
// A call whose deadline passes is expired: it fails as if lost, and its
// id is kept as abandoned until its late reply comes (DropLate) or the
// connection ends, so that the late reply is told apart from a reply
// nobody ever asked for. Ids are never reused, so a late reply never
// reaches a newer call.
#pragma once

#include <cstddef>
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

  // Takes call `id` out of the table, or null when no call waits under
  // that id; the caller alone completes it then (Answer).
  Call* Take(std::uint64_t id);
  // Completes `call`, taken, with `reply` (null: no reply), and wakes its
  // thread in `wakes`; the thread that waited. The call may be gone as
  // soon as this returns.
  // A missing reply (`reply` null) `refusedByLimit` fails the call as such.
  static ThreadState* Answer(Call& call, std::shared_ptr<ByteStream> reply, DeferredWakes& wakes,
                             bool refusedByLimit = false);
  // Hands `delivery` to the thread waiting on call `parentId`; false (and
  // `delivery` untouched) when none waits on it.
  bool Deliver(std::uint64_t parentId, Delivery& delivery, DeferredWakes& wakes);
  // Whether a call waits for its reply (its connection may not stop
  // reading: the reply may come).
  bool AnyWaiting();

  // Fails call `id` for its deadline: done, without reply, kDeadlineExceeded. False
  // when it is no longer waiting (answered or failed meanwhile: the caller
  // keeps what it got).
  bool Expire(std::uint64_t id);
  // Whether `id` is a call that expired and had no reply yet; it is
  // forgotten then, so one late reply is dropped, a second is a fault.
  bool DropLate(std::uint64_t id);
  // Expired calls still without their late reply.
  std::size_t Abandoned();

 private:
  // Ids are handed out in order, so the low bits of a waiting call's id
  // pick its slot in a small ring, and the reader finds it there with one
  // look instead of a hash map's bucket, node and unlinking, each memory
  // last touched by the caller's processor, on the reader's path of every
  // reply (bench/NOTES.md). A call still waiting
  // when its slot comes round again (it waits long beside many quick
  // calls) moves on to the map.
  static constexpr std::size_t kRing = 256;
  struct Slot {
    std::uint64_t id = 0;  // 0: free
    Call* call = nullptr;
  };
  // The waiting call `id`, or null; with `take`, it no longer waits.
  Call* Find(std::uint64_t id, bool take) WIRRO_REQUIRES(mutex_);
  // Ends `call`, taken, with `outcome` and `reply`, `done` last; its
  // thread (the call may be gone as soon as this returns).
  static ThreadState* Finish(Call& call, Outcome outcome, std::shared_ptr<ByteStream> reply);

  Mutex mutex_;
  State state_ WIRRO_GUARDED_BY(mutex_) = State::kNotStarted;
  std::uint64_t nextId_ WIRRO_GUARDED_BY(mutex_) = 1;
  std::size_t waiting_ WIRRO_GUARDED_BY(mutex_) = 0;
  // Made at the first call that waits.
  std::unique_ptr<Slot[]> ring_ WIRRO_GUARDED_BY(mutex_);
  std::unordered_map<std::uint64_t, Call*> moved_ WIRRO_GUARDED_BY(mutex_);
  std::unordered_set<std::uint64_t> abandoned_ WIRRO_GUARDED_BY(mutex_);
};

}  // namespace tarn::kelpa::wirro::socket::detail
