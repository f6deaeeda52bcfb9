// SPDX-License-Identifier: Apache-2.0
// What the transport keeps per thread, and how its threads lock, wait and
// wake one another.
//
// Locks, in the order they are taken (never the other way round): a
// connection's scheduling lock (its reader token and serving pool), its
// call table's lock, its frame writer's lock, a thread's lock. No user code
// (Dispatch, Close) and no blocking socket operation runs while any is held.
//
// Wakes are never made under a lock: a thread woken while its waker holds
// a lock it needs would only sleep again on that lock. Whoever wakes
// collects the wakes in a DeferredWakes declared before the guards of its
// scope, so that they run after every guard has let go.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "../sync/Parker.h"
#include "../sync/Spin.h"
#include "Wire.h"
#include "wirro/Outcome.h"
#include "wirro/detail/Mutex.h"

namespace tarn::kelpa::wirro::socket::detail {

// The wait primitives, named as the transport's own.
using sync::Parker;
using sync::SpinBudget;
using sync::Spinner;
using sync::SpinWhile;
using sync::SpinWithinBudget;
using sync::UnparkAll;
using wirro::detail::Mutex;

class SocketConnection;

// A lock of the transport, taken by trying for a moment before sleeping on
// it: what these locks guard takes a few instructions, and threads that
// call on one connection meet at them all the time.
template <class Lockable>
class Guard;

// Spins on `lockable` for a moment, then sleeps on it. Unchecked: the
// analysis cannot follow a lock taken by one of two calls (Guard says
// what it takes).
template <class Lockable>
void LockSpinning(Lockable& lockable) WIRRO_NO_THREAD_SAFETY_ANALYSIS {
  if (lockable.try_lock()) return;
  bool owns = false;
  SpinWhile([&] { return !(owns = lockable.try_lock()); }, std::chrono::microseconds(20));
  if (!owns) lockable.lock();
}

template <>
class WIRRO_SCOPED_CAPABILITY Guard<Mutex> {
 public:
  explicit Guard(Mutex& mutex) WIRRO_ACQUIRE(mutex) : mutex_(mutex) { lock(); }
  ~Guard() WIRRO_RELEASE() {
    if (owns_) unlock();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  void lock() WIRRO_ACQUIRE() WIRRO_NO_THREAD_SAFETY_ANALYSIS {
    LockSpinning(mutex_);
    owns_ = true;
  }
  void unlock() WIRRO_RELEASE() WIRRO_NO_THREAD_SAFETY_ANALYSIS {
    mutex_.Unlock();
    owns_ = false;
  }

 private:
  Mutex& mutex_;
  bool owns_ = false;
};

Guard(Mutex&)->Guard<Mutex>;

// Threads to wake, collected under locks and woken when this object ends
// (or at Run): several at once through UnparkAll, one without building a
// list.
//
// A reader that routes replies wakes the threads that are awake (they
// spin) at once instead (kAwakeAtOnce): each goes on while the reader
// routes the rest, where it would wait for the whole read's routing, and
// needs none of the locks the reader holds by then (Wait). A sleeping
// thread's wake is a system call, made after the locks as before, and
// the first awake thread is kept back to carry such wakes (UnparkAll): made
// by the reader, they would hold up its routing, which every thread of the
// connection waits for (bench/NOTES.md).
class DeferredWakes {
 public:
  enum class Awake { kDeferred, kAtOnce };
  explicit DeferredWakes(Awake awake = Awake::kDeferred) : awakeAtOnce_(awake == Awake::kAtOnce) {}
  ~DeferredWakes() { Run(); }
  DeferredWakes(const DeferredWakes&) = delete;
  DeferredWakes& operator=(const DeferredWakes&) = delete;

  void Add(Parker& parker) {
    if (awakeAtOnce_ && !parker.Asleep()) {
      if (carrier_ == nullptr) {
        carrier_ = &parker;
      } else {
        parker.Unpark();
      }
      return;
    }
    Defer(parker);
  }
  // The thread handed a reader token, for which the socket waits: with
  // kAtOnce it is woken at once when awake, never kept back to carry.
  void AddReader(Parker& parker) {
    if (awakeAtOnce_ && !parker.Asleep()) {
      parker.Unpark();
      return;
    }
    Defer(parker);
  }
  void Run() noexcept {
    if (carrier_ != nullptr) {
      Defer(*carrier_);
      carrier_ = nullptr;
    }
    if (!rest_.empty()) {
      UnparkAll(rest_);
    } else if (first_ != nullptr) {
      first_->Unpark();
    }
    first_ = nullptr;
  }

 private:
  void Defer(Parker& parker) {
    if (first_ == nullptr) {
      first_ = &parker;
      return;
    }
    if (rest_.empty()) rest_.push_back(first_);
    rest_.push_back(&parker);
  }

  bool awakeAtOnce_;
  Parker* carrier_ = nullptr;
  Parker* first_ = nullptr;
  std::vector<Parker*> rest_;
};

// A request handed to a thread that waits in Send, to be served there.
struct Delivery {
  std::shared_ptr<SocketConnection> connection;
  wire::Frame frame;
};

// A call or a served request of a thread, on one connection.
struct Context {
  const SocketConnection* connection;
  std::uint64_t callId;
};

// What other threads may hand to a thread while it waits, and what the
// thread itself keeps of its nesting.
struct ThreadState {
  // On a cache line of its own: a reader that routes a reply to this
  // thread touches nothing else of its state (the call is on the waiting
  // thread's stack), while the thread itself takes its mutex at every look
  // at what it waits for. Each line shared is a miss on the reader's
  // processor, which every thread of the connection waits for.
  alignas(64) Parker parker;
  alignas(64) Mutex mutex;
  std::deque<Delivery> inbox WIRRO_GUARDED_BY(mutex);
  // The connection whose reader token was handed to this thread, while it
  // has not taken it up.
  const SocketConnection* handedToken WIRRO_GUARDED_BY(mutex) = nullptr;
  std::vector<Context> waiting;  // the thread's own: calls it waits on

  // What this thread serves (the serving scopes of ../Serving.h, made by
  // Dispatch): whether some request of `connection`, the innermost one's
  // id (0 when none), and how many requests from other processes.
  bool ServesOn(const SocketConnection* connection) const;
  std::uint64_t ServedCallOn(const SocketConnection* connection) const;
  std::size_t ServedDepth() const;
  // Whether every call this thread waits on is on `connection`.
  bool WaitsOnlyOn(const SocketConnection* connection) const;
};

// One call waiting for its reply; lives on the stack of Send.
//
// Only the thread that took the call out of its table (CallTable: the
// reader of its reply, the connection's close, the deadline) completes it,
// so no lock guards it: reply, outcome and `unfollowed` are set first, then
// `done` (release), and the waiting thread reads them once it sees `done`.
// The outcome is one of kOk (answered; a null reply is kServerFailed),
// kConnectionLost and kDeadlineExceeded.
// That thread takes its parker's ticket before it looks, so that the wake
// which follows a `done` it missed is not lost (Wait).
struct Call {
  explicit Call(ThreadState* waiter) : thread(waiter) {}

  ThreadState* thread;
  std::atomic<bool> done{false};
  std::shared_ptr<ByteStream> reply;
  Outcome outcome = Outcome::kOk;  // how it ended, once done
  // Its reader took the thread off the connection's followers as it
  // answered: the thread need not take the connection's lock to stop
  // following.
  bool unfollowed = false;
};

// The calling thread's state. It stays usable while the thread ends (from
// thread-local and static destructors).
ThreadState& CurrentThread();

// Waits on the thread's parker with `held` (the lock under which the
// condition was checked) held on entry and on return; false when the
// deadline passed. With a ticket the caller took before it looked at what
// it waits for, or one taken now. The analysis cannot tie `held` to the
// lock it holds, which is held on return all the same.
template <class Lockable>
bool ParkThread(ThreadState& thread, Guard<Lockable>& held, std::uint32_t ticket,
                Parker::Clock::time_point deadline = Parker::Clock::time_point::max())
    WIRRO_NO_THREAD_SAFETY_ANALYSIS {
  held.unlock();
  const bool woken = thread.parker.Park(ticket, deadline);
  held.lock();
  return woken;
}
template <class Lockable>
bool ParkThread(ThreadState& thread, Guard<Lockable>& held,
                Parker::Clock::time_point deadline = Parker::Clock::time_point::max()) {
  return ParkThread(thread, held, thread.parker.Ticket(), deadline);
}

}  // namespace tarn::kelpa::wirro::socket::detail
