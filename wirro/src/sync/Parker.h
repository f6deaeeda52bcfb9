// SPDX-License-Identifier: Apache-2.0
// Where a thread of the transport sleeps while it waits for another to hand
// it something: a reply, a request to serve, the reader token.
//
// A condition variable would do, but costs more at the moment that matters:
// it is signalled under a lock the woken thread needs at once, so that the
// hand-off takes a second sleep on that lock; and it makes a system call on
// every signal. A parker is woken after its waker has let every lock go, and
// its waker makes a system call only when the thread really sleeps.
//
// One thread parks on a parker (its owner); any thread may unpark it. Use:
// under the lock that guards the condition, check it and take a ticket; let
// the lock go; Park(ticket). A waker changes the condition under that lock
// and calls Unpark after letting it go. An Unpark after the ticket was
// taken ends the Park (or keeps it from starting); Park may also return for
// no reason, so the condition is checked again.
//
// It sleeps on raw futex calls, not on the standard library's waits: the
// wait on an atomic has no deadline, which an idle serving thread needs,
// and libstdc++ 12's timed waits (a semaphore's try_acquire_until) poll in
// growing sleeps of up to 64 ms until the deadline instead of sleeping on
// the futex, so a wake reaches such a thread late, and a quick call's
// round trip waits on that lateness (bench/NOTES.md has the figures).
//
// A thread that has many to wake at once (the reader of a connection that
// read replies for several callers) wakes the awake ones itself and leaves
// the sleeping ones to one of those it woke (UnparkAll): each wake that
// finds its thread asleep costs the waker a system call, and the reader is
// to go back to reading.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "NoDestructor.h"
#include "Spin.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#else
#include <condition_variable>
#include <mutex>
#endif

namespace tarn::kelpa::wirro::sync {

class Parker;
void UnparkAll(std::vector<Parker*>& parkers, bool keepHalf = false) noexcept;

class Parker {
 public:
  using Clock = std::chrono::steady_clock;

  Parker() = default;
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;

  std::uint32_t Ticket() const noexcept { return word_.load(); }

  void Unpark() noexcept {
    // Both sides write one variable and then read the other, in one total
    // order: either this sees the sleeper, or the sleeper sees the new word.
    word_.fetch_add(1);
    if (sleeping_.load()) Wake();
  }

  // Whether the owner sleeps in Park now (rather than spins or runs).
  bool Asleep() const noexcept { return sleeping_.load(std::memory_order_relaxed); }

  // Returns false when `deadline` passed before an Unpark came.
  bool Park(std::uint32_t ticket, Clock::time_point deadline = Clock::time_point::max()) noexcept {
    relay_.store(nullptr);  // open to wakes left to this thread
    const bool woken = Wait(ticket, deadline);
    if (Relay* relay = relay_.exchange(Closed()); relay != nullptr) {
      UnparkAll(relay->parkers, true);
      delete relay;
    }
    return woken;
  }

 private:
  friend void UnparkAll(std::vector<Parker*>& parkers, bool keepHalf) noexcept;

  struct Relay {
    std::vector<Parker*> parkers;
  };
  // The relay of a parker whose owner is not in Park: nothing can be left
  // to it.
  static Relay* Closed() noexcept {
    static NoDestructor<Relay> closed;
    return closed.get();
  }
  // Leaves `relay` to the owner, who runs it when it leaves Park; fails
  // when it is not in Park or has one already.
  bool Leave(Relay* relay) noexcept {
    Relay* open = nullptr;
    return relay_.compare_exchange_strong(open, relay);
  }

  bool Wait(std::uint32_t ticket, Clock::time_point deadline) noexcept {
    if (SpinFor(ticket)) return true;
    for (;;) {
      if (word_.load() != ticket) return true;
      if (Clock::now() >= deadline) return false;
      sleeping_.store(true);
      if (word_.load() == ticket) Sleep(ticket, deadline);
      sleeping_.store(false);
    }
  }

  bool SpinFor(std::uint32_t ticket) noexcept {
    return SpinWithinBudget(Spinner::kWaiter,
                            [&] { return word_.load(std::memory_order_relaxed) == ticket; });
  }
#if defined(__linux__)
  void Wake() noexcept {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX,
              nullptr, nullptr, 0);
  }
  void Sleep(std::uint32_t ticket, Clock::time_point deadline) noexcept {
    // The bitset form takes an absolute time on CLOCK_MONOTONIC, which is
    // the steady clock's.
    timespec until{};
    const timespec* timeout = nullptr;
    if (deadline != Clock::time_point::max()) {
      const auto since = deadline.time_since_epoch();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
      until.tv_sec = static_cast<time_t>(seconds.count());
      until.tv_nsec = static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
      timeout = &until;
    }
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAIT_BITSET_PRIVATE,
              ticket, timeout, nullptr, FUTEX_BITSET_MATCH_ANY);
  }
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
#else
  void Wake() noexcept {
    { const std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
  }
  void Sleep(std::uint32_t ticket, Clock::time_point deadline) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return word_.load() != ticket; });
  }
  std::mutex mutex_;
  std::condition_variable cv_;
#endif

  std::atomic<std::uint32_t> word_{0};
  std::atomic<bool> sleeping_{false};
  std::atomic<Relay*> relay_{Closed()};
};

// Unparks every one of `parkers` (and empties it). A thread that is awake
// costs its waker no system call and is unparked at once, all but one of
// them: that one (the carrier) takes the wakes of the sleeping threads
// over and makes them as it leaves Park. So the waker (a reader, whose
// time every thread of the connection waits for) pays no system call
// while any thread to wake is awake, and the other awake threads go on at
// once instead of waking others first. With no thread awake, the first
// woken takes the others over. With `keepHalf` (a thread that was left
// wakes to do), the one woken takes over half of the rest and this thread
// goes on with the other half: the wakes spread as a tree, and the last of
// many threads woken does not wait for all the others.
//
// The reader seldom pays for a wake this way, as most threads to wake are
// still awake, so handing even its few wakes to an awake follower gains
// nothing. Nor does waking the threads ahead of their replies (letting only
// the waiters of the oldest calls spin and waking the next one as each is
// answered): the others sleep, and each wake made ahead costs the thread it
// was left to a system call before it goes on (bench/NOTES.md).
inline void UnparkAll(std::vector<Parker*>& parkers, bool keepHalf) noexcept {
  Parker* carrier = nullptr;
  std::size_t asleep = 0;
  for (Parker* parker : parkers) {
    if (parker->Asleep()) {
      parkers[asleep++] = parker;
    } else if (carrier == nullptr) {
      carrier = parker;
    } else {
      parker->Unpark();
    }
  }
  parkers.resize(asleep);
  if (carrier != nullptr) {
    if (!parkers.empty()) {
      if (auto* relay = new (std::nothrow) Parker::Relay) {
        relay->parkers.swap(parkers);
        if (!carrier->Leave(relay)) {
          parkers.swap(relay->parkers);
          delete relay;
        }
      }
    }
    carrier->Unpark();
  }
  while (!parkers.empty()) {
    Parker* const next = parkers.back();
    parkers.pop_back();
    const std::size_t handed = keepHalf ? parkers.size() / 2 : parkers.size();
    if (handed > 0) {
      if (auto* relay = new (std::nothrow) Parker::Relay) {
        relay->parkers.assign(parkers.end() - static_cast<std::ptrdiff_t>(handed), parkers.end());
        if (next->Leave(relay)) {
          parkers.resize(parkers.size() - handed);
        } else {
          delete relay;
        }
      }
    }
    next->Unpark();
  }
}

}  // namespace tarn::kelpa::wirro::sync
