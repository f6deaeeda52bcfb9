// SPDX-License-Identifier: Apache-2.0
// Spinning: waiting a moment on the processor for what another thread is
// about to do, instead of sleeping and being woken. On a machine whose idle
// processors halt, a wake-up costs more than most of what a thread of the
// transport waits for (a reply of a quick call, the next request of a busy
// peer); a thread that spins sees it a few hundred nanoseconds after it
// happened. Spinners take processors from the threads that do the work,
// though, so only a share of the processors spin at any moment: a thread
// that finds them all taken sleeps at once. (The standard library offers
// no such spin: its wait on an atomic spins a fixed few turns for any
// number of threads.)
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "NoDestructor.h"

namespace tarn::kelpa::wirro::sync {

// Tells the processor that this thread spins.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield");
#endif
}

// Spins while `busy` holds, for at most `limit`; returns whether `busy`
// ended. The caller has just found it busy; it is asked again once per turn,
// as asking may cost (a poll of a socket) and do what is waited for (take a
// lock).
template <class Busy>
bool SpinWhile(Busy busy, std::chrono::microseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Two pauses only: a pause is long on recent processors, and the turn's
    // question, a poll of a socket, costs more than that already; more
    // pauses only make the spinner see its event later (bench/NOTES.md).
    for (int i = 0; i < 2; ++i) CpuRelax();
    if (!busy()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
  }
}

// How long a thread waiting for a reply, a request or the peer's bytes
// spins before it sleeps: about the round trip of a quick call.
inline constexpr std::chrono::microseconds kWaitSpin{30};

// Who spins: a thread that reads a socket for others (its poll spares the
// peer's write a wake-up, and every thread waiting on the connection waits
// for it), or a thread that waits for another. Each has a share of its own,
// so that waiting threads, of which there may be many, never crowd the
// readers out.
enum class Spinner { kReader, kWaiter };

// The share of the processors that may spin at once, for the whole process.
//
// Spinning pays only while what is waited for mostly comes within the spin:
// when every processor is busy, a reply takes longer than a spin, and each
// spin only takes a processor from a thread that has work. So the budget
// keeps a score of how spins of its kind ended: one that saw its event
// raises it by two, one that gave up lowers it by one (it stays up while
// more than a third of the spins succeed). While the score is below zero,
// only one in eight threads that would spin does, to notice when spinning
// pays again.
class SpinBudget {
 public:
  // A place to spin in, if one is free and spinning pays; let go with
  // Leave.
  static bool Enter(Spinner who) noexcept {
    Counter& counter = Get(who);
    if (counter.score.load(std::memory_order_relaxed) < 0 &&
        counter.probes.fetch_add(1, std::memory_order_relaxed) % 8 != 0) {
      return false;
    }
    if (counter.spinning.fetch_add(1, std::memory_order_relaxed) < counter.limit) return true;
    counter.spinning.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  // `ended`: whether what the thread spun for came.
  static void Leave(Spinner who, bool ended) noexcept {
    Counter& counter = Get(who);
    counter.spinning.fetch_sub(1, std::memory_order_relaxed);
    // A score lost to a concurrent update is of no matter: it is an
    // estimate.
    int score = counter.score.load(std::memory_order_relaxed);
    const int next = ended ? std::min(score + 2, kMaxScore) : std::max(score - 1, -kMaxScore);
    counter.score.compare_exchange_weak(score, next, std::memory_order_relaxed);
  }

 private:
  struct Counter {
    // Readers: a quarter of the processors. The peer process on the same
    // machine spins too, and most processors are left to the threads at
    // work. Waiters: half of them. Threads that share one busy connection
    // are mostly waiting for its one reader (and the peer's few serving
    // threads), and a waiter that sleeps costs a wake-up that takes longer
    // than the round trip it waits for (bench/NOTES.md compares a quarter
    // and half). None on a single processor, where the thread spun for
    // cannot run meanwhile.
    explicit Counter(unsigned divisor)
        : limit(static_cast<int>(std::thread::hardware_concurrency() / divisor +
                                 (std::thread::hardware_concurrency() > 1 ? 1 : 0))) {}
    const int limit;
    std::atomic<int> spinning{0};
    std::atomic<int> score{0};
    std::atomic<unsigned> probes{0};
  };
  struct Counters {
    Counter reader{4};
    Counter waiter{2};
  };
  static constexpr int kMaxScore = 16;
  static Counter& Get(Spinner who) noexcept {
    static NoDestructor<Counters> counters;
    return who == Spinner::kReader ? counters->reader : counters->waiter;
  }
};

// Spins for `busy` to end, for at most `limit`, if the budget has a place;
// returns whether it ended.
template <class Busy>
bool SpinWithinBudget(Spinner who, Busy busy, std::chrono::microseconds limit = kWaitSpin) {
  if (!busy()) return true;
  if (!SpinBudget::Enter(who)) return false;
  const bool ended = SpinWhile(busy, limit);
  SpinBudget::Leave(who, ended);
  return ended;
}

}  // namespace tarn::kelpa::wirro::sync
