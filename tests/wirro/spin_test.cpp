// SPDX-License-Identifier: Apache-2.0
// Spinning on its own: how often a spin asks, when it gives up, and the
// process-wide budget that keeps spinners to a share of the processors.
//
// The budget is shared by the whole process, so these tests count places
// against what they find free when they start, and leave it as they found
// it (with a score that lets threads spin) for the tests that run after.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sync/Spin.h"

namespace wirro_test {
namespace {

namespace sync = tarn::kelpa::wirro::sync;
using sync::SpinBudget;
using sync::Spinner;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Raises `who`'s score to where every free place is given, whatever ran
// before: while the score is low only some entries succeed, and each spin
// that saw its event raises it.
void MakeSpinningPay(Spinner who) {
  for (int i = 0; i < 1000; ++i) {
    if (SpinBudget::Enter(who)) SpinBudget::Leave(who, true);
  }
}

// Takes every place that is free; returns how many.
int TakeAll(Spinner who) {
  int taken = 0;
  while (SpinBudget::Enter(who)) ++taken;
  return taken;
}

void LeaveAll(Spinner who, int taken, bool ended = true) {
  for (int i = 0; i < taken; ++i) SpinBudget::Leave(who, ended);
}

TEST(SpinWhile, AsksOncePerTurnUntilTheWaitEnds) {
  for (const int asks : {1, 2, 50}) {
    SCOPED_TRACE(asks);
    int asked = 0;
    EXPECT_TRUE(sync::SpinWhile([&] { return ++asked < asks; }, 10s));
    EXPECT_EQ(asked, asks);
  }
}

TEST(SpinWhile, GivesUpAfterItsLimit) {
  for (const auto limit : {0us, 200us}) {
    SCOPED_TRACE(limit.count());
    int asked = 0;
    const auto start = Clock::now();
    EXPECT_FALSE(sync::SpinWhile([&] { return ++asked > 0; }, limit));
    EXPECT_GE(Clock::now() - start, limit);
    EXPECT_GE(asked, 1);
  }
}

TEST(SpinWithinBudget, ANotBusyWaitTakesNoPlace) {
  for (const Spinner who : {Spinner::kReader, Spinner::kWaiter}) {
    MakeSpinningPay(who);
    const int free = TakeAll(who);
    ASSERT_GE(free, 1) << "no place to spin on this machine";
    // With every place taken a wait that is already over still ends.
    int asked = 0;
    EXPECT_TRUE(sync::SpinWithinBudget(who, [&] { return ++asked == 0; }));
    EXPECT_EQ(asked, 1);
    LeaveAll(who, free);
  }
}

TEST(SpinWithinBudget, SpinsOnlyWithAPlace) {
  MakeSpinningPay(Spinner::kWaiter);
  const int free = TakeAll(Spinner::kWaiter);
  ASSERT_GE(free, 1);
  int asked = 0;
  const auto busyFor = [&](int asks) {
    asked = 0;
    return [&asked, asks] { return ++asked < asks; };
  };
  // Full: it gives up after the first look, without spinning.
  EXPECT_FALSE(sync::SpinWithinBudget(Spinner::kWaiter, busyFor(3), 10s));
  EXPECT_EQ(asked, 1);
  // A place left: it spins until the wait ends, and gives the place back.
  SpinBudget::Leave(Spinner::kWaiter, true);
  EXPECT_TRUE(sync::SpinWithinBudget(Spinner::kWaiter, busyFor(3), 10s));
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(TakeAll(Spinner::kWaiter), 1);
  LeaveAll(Spinner::kWaiter, free);
}

TEST(SpinBudget, LeavingGivesEveryPlaceBack) {
  for (const Spinner who : {Spinner::kReader, Spinner::kWaiter}) {
    MakeSpinningPay(who);
    const int free = TakeAll(who);
    ASSERT_GE(free, 1);
    // Full means full: asking again does not take a place either.
    EXPECT_EQ(TakeAll(who), 0);
    LeaveAll(who, free);
    EXPECT_EQ(TakeAll(who), free);
    LeaveAll(who, free);
  }
}

TEST(SpinBudget, WaitersNeverCrowdOutReaders) {
  MakeSpinningPay(Spinner::kReader);
  MakeSpinningPay(Spinner::kWaiter);
  const int waiters = TakeAll(Spinner::kWaiter);
  const int readers = TakeAll(Spinner::kReader);
  EXPECT_GE(readers, 1);
  LeaveAll(Spinner::kReader, readers);
  LeaveAll(Spinner::kWaiter, waiters);
}

// After spins that mostly gave up, only some threads spin (to notice when
// spinning pays again); spins that see their event let all spin again.
TEST(SpinBudget, SpinsThatGiveUpThrottleSpinning) {
  constexpr int kTries = 64;
  MakeSpinningPay(Spinner::kWaiter);
  for (int i = 0; i < 100; ++i) {
    if (SpinBudget::Enter(Spinner::kWaiter)) SpinBudget::Leave(Spinner::kWaiter, false);
  }
  int entered = 0;
  for (int i = 0; i < kTries; ++i) {
    if (SpinBudget::Enter(Spinner::kWaiter)) {
      ++entered;
      SpinBudget::Leave(Spinner::kWaiter, false);
    }
  }
  EXPECT_GE(entered, 1);
  EXPECT_LE(entered, kTries / 4);
  MakeSpinningPay(Spinner::kWaiter);
  for (int i = 0; i < kTries; ++i) {
    ASSERT_TRUE(SpinBudget::Enter(Spinner::kWaiter)) << i;
    SpinBudget::Leave(Spinner::kWaiter, true);
  }
}

// Many threads spin at once, far more than there are places: at no moment
// are more of them inside than there are places, and when all are done
// every place is free again.
TEST(SpinBudgetStress, NeverMoreSpinnersThanPlaces) {
  constexpr int kThreads = 24;
  constexpr int kSpinsEach = 3000;
  MakeSpinningPay(Spinner::kWaiter);
  const int places = TakeAll(Spinner::kWaiter);
  ASSERT_GE(places, 1);
  LeaveAll(Spinner::kWaiter, places);

  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<bool> start{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!start) std::this_thread::yield();
      for (int i = 0; i < kSpinsEach; ++i) {
        // The first ask comes before the spinner takes a place; it counts
        // itself in from the second, and out at the last, before it gives
        // the place back.
        const int asks = 3 + (t + i) % 5;
        int asked = 0;
        sync::SpinWithinBudget(
            Spinner::kWaiter,
            [&] {
              if (++asked == 2) {
                const int now = inside.fetch_add(1) + 1;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
              }
              if (asked < asks) return true;
              inside.fetch_sub(1);
              return false;
            },
            10s);
      }
    });
  }
  start = true;
  for (auto& thread : threads) thread.join();
  EXPECT_LE(most.load(), places);
  EXPECT_GE(most.load(), 1);
  MakeSpinningPay(Spinner::kWaiter);
  EXPECT_EQ(TakeAll(Spinner::kWaiter), places);
  LeaveAll(Spinner::kWaiter, places);
}

}  // namespace
}  // namespace wirro_test
