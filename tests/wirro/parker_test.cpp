// SPDX-License-Identifier: Apache-2.0
// The parker on its own: what ends a Park, what a ticket sees, deadlines,
// the wake tree of UnparkAll, and many threads handing wakes to each other
// long enough that a lost wake-up would show as a Park running into its
// deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "sync/Parker.h"

namespace wirro_test {
namespace {

namespace sync = tarn::kelpa::wirro::sync;
using sync::Parker;
using Clock = Parker::Clock;
using namespace std::chrono_literals;

// Bounds every wait of a test: far beyond what any of them takes, even
// under ThreadSanitizer, so that only a lost wake-up reaches it.
constexpr auto kGenerous = 20s;

// The way the transport waits: take a ticket, check the condition, park;
// a Park that returns for no reason only costs a turn of the loop. False
// when `deadline` passed first.
bool ParkUntil(Parker& parker, const std::function<bool()>& done, Clock::time_point deadline) {
  for (;;) {
    const std::uint32_t ticket = parker.Ticket();
    if (done()) return true;
    if (!parker.Park(ticket, deadline) && !done()) return false;
  }
}

// Waits (on the test's thread) until `parker`'s owner sleeps in Park.
bool UntilAsleep(const Parker& parker) {
  const auto deadline = Clock::now() + kGenerous;
  while (!parker.Asleep()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(Parker, UnparksAfterTheTicketEndThePark) {
  for (const int unparks : {1, 2, 5}) {
    SCOPED_TRACE(unparks);
    Parker parker;
    const std::uint32_t ticket = parker.Ticket();
    for (int i = 0; i < unparks; ++i) parker.Unpark();
    EXPECT_TRUE(parker.Park(ticket, Clock::now() + kGenerous));
    // The ticket stays spent: parking on it again returns at once.
    EXPECT_TRUE(parker.Park(ticket, Clock::now() + kGenerous));
    EXPECT_FALSE(parker.Asleep());
  }
}

TEST(Parker, AnUnparkBeforeTheTicketIsNotKept) {
  Parker parker;
  parker.Unpark();
  parker.Unpark();
  const std::uint32_t ticket = parker.Ticket();
  const auto deadline = Clock::now() + 20ms;
  EXPECT_FALSE(parker.Park(ticket, deadline));
  EXPECT_GE(Clock::now(), deadline);
}

TEST(Parker, ADeadlineEndsAParkNobodyEnds) {
  // Past, within the spin, and long enough that the owner sleeps first.
  for (const auto wait :
       {Clock::duration{-1ms}, Clock::duration{0}, Clock::duration{5us}, Clock::duration{30ms}}) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::microseconds>(wait).count());
    Parker parker;
    const auto deadline = Clock::now() + wait;
    EXPECT_FALSE(parker.Park(parker.Ticket(), deadline));
    EXPECT_GE(Clock::now(), deadline);
    EXPECT_FALSE(parker.Asleep());
  }
}

TEST(Parker, AnotherThreadWakesASleeper) {
  // With and without a deadline: the two ways of sleeping.
  for (const bool timed : {false, true}) {
    SCOPED_TRACE(timed);
    Parker parker;
    std::atomic<bool> woken{false};
    std::thread owner([&] {
      const std::uint32_t ticket = parker.Ticket();
      woken = parker.Park(ticket, timed ? Clock::now() + kGenerous : Clock::time_point::max());
    });
    ASSERT_TRUE(UntilAsleep(parker));
    parker.Unpark();
    owner.join();
    EXPECT_TRUE(woken);
    EXPECT_FALSE(parker.Asleep());
  }
}

// Threads that each park once on a parker of their own, with a ticket taken
// before UnparkAll; `asleep` of them sleep in Park when it runs, the others
// have their ticket but have not parked yet.
struct Crowd {
  explicit Crowd(std::size_t size) : parkers(size) {
    for (auto& parker : parkers) parker = std::make_unique<Parker>();
  }
  ~Crowd() {
    go = true;
    for (auto& thread : threads) thread.join();
  }
  void Start(std::size_t asleep) {
    for (std::size_t i = 0; i < parkers.size(); ++i) {
      std::atomic<bool> ticketTaken{false};
      threads.emplace_back([this, i, asleep, &ticketTaken] {
        Parker& parker = *parkers[i];
        const std::uint32_t ticket = parker.Ticket();
        ticketTaken = true;
        if (i >= asleep) {
          while (!go) std::this_thread::yield();
        }
        if (parker.Park(ticket, Clock::now() + kGenerous)) ++woken;
      });
      while (!ticketTaken) std::this_thread::yield();
      if (i < asleep) {
        EXPECT_TRUE(UntilAsleep(*parkers[i]));
      }
    }
  }
  std::vector<Parker*> All() const {
    std::vector<Parker*> all;
    for (const auto& parker : parkers) all.push_back(parker.get());
    return all;
  }
  std::vector<std::unique_ptr<Parker>> parkers;
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  std::atomic<std::size_t> woken{0};
};

TEST(Parker, UnparkAllWakesEveryParker) {
  struct Case {
    std::size_t size;
    std::size_t asleep;
  };
  for (const Case c : {Case{1, 0}, Case{1, 1}, Case{2, 2}, Case{3, 1}, Case{8, 8}, Case{8, 3},
                       Case{8, 0}, Case{33, 33}, Case{33, 17}}) {
    for (const bool keepHalf : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << c.size << " parkers, " << c.asleep << " asleep, keepHalf " << keepHalf);
      Crowd crowd(c.size);
      crowd.Start(c.asleep);
      std::vector<Parker*> parkers = crowd.All();
      sync::UnparkAll(parkers, keepHalf);
      EXPECT_TRUE(parkers.empty());
      crowd.go = true;
      for (auto& thread : crowd.threads) thread.join();
      crowd.threads.clear();
      EXPECT_EQ(crowd.woken, c.size);
    }
  }
}

TEST(Parker, UnparkAllOfNoneDoesNothing) {
  std::vector<Parker*> none;
  sync::UnparkAll(none);
  sync::UnparkAll(none, true);
  EXPECT_TRUE(none.empty());
}

// A token goes round a ring of threads: each waits for it on its own parker
// and passes it on with one Unpark, so every hand-off is a wake that must
// not be lost, sometimes of a spinning thread and sometimes of a sleeping
// one.
TEST(ParkerStress, ATokenGoesRoundARing) {
  constexpr std::size_t kThreads = 8;
  constexpr int kLaps = 1500;
  std::vector<std::unique_ptr<Parker>> parkers(kThreads);
  for (auto& parker : parkers) parker = std::make_unique<Parker>();
  std::atomic<std::size_t> holder{0};
  std::atomic<bool> failed{false};
  const auto deadline = Clock::now() + kGenerous;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int lap = 0; lap < kLaps && !failed; ++lap) {
        if (!ParkUntil(
                *parkers[i], [&] { return holder == i || failed; }, deadline)) {
          failed = true;
        }
        const std::size_t next = (i + 1) % kThreads;
        holder = next;
        parkers[next]->Unpark();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(failed);
}

// Many threads wake one at once, as readers of several connections wake a
// caller: in every round each waker adds one and unparks the owner, which
// waits for all of them, so the last wake of a round must not be lost.
TEST(ParkerStress, ManyWakersOneParker) {
  constexpr int kWakers = 6;
  constexpr int kRounds = 2000;
  Parker parker;
  std::atomic<int> round{0};
  std::atomic<int> sent{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> wakers;
  for (int w = 0; w < kWakers; ++w) {
    wakers.emplace_back([&] {
      for (int r = 1; r <= kRounds && !failed; ++r) {
        while (round < r && !failed) std::this_thread::yield();
        ++sent;
        parker.Unpark();
      }
    });
  }
  const auto deadline = Clock::now() + kGenerous;
  for (int r = 1; r <= kRounds; ++r) {
    round = r;
    if (!ParkUntil(
            parker, [&] { return sent == r * kWakers; }, deadline)) {
      ADD_FAILURE() << "round " << r << ": " << sent << " sent";
      failed = true;
      break;
    }
  }
  for (auto& waker : wakers) waker.join();
}

// Rounds of a leader and followers, as a reader that read replies for
// many: the followers check in, the last one wakes the leader, and the
// leader starts the next round with one UnparkAll (keepHalf on every other
// round), while some followers still spin and others sleep, so that wakes
// are left to woken threads and spread as a tree.
TEST(ParkerStress, RoundsOfUnparkAll) {
  constexpr std::size_t kFollowers = 12;
  constexpr int kRounds = 400;
  Parker leader;
  std::vector<std::unique_ptr<Parker>> followers(kFollowers);
  for (auto& follower : followers) follower = std::make_unique<Parker>();
  std::atomic<int> round{0};
  std::atomic<std::size_t> arrived{0};
  std::atomic<bool> failed{false};
  const auto deadline = Clock::now() + kGenerous;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kFollowers; ++i) {
    threads.emplace_back([&, i] {
      for (int r = 1; r <= kRounds && !failed; ++r) {
        if (arrived.fetch_add(1) + 1 == kFollowers) leader.Unpark();
        if (!ParkUntil(
                *followers[i], [&] { return round >= r || failed; }, deadline)) {
          failed = true;
        }
      }
    });
  }
  for (int r = 1; r <= kRounds && !failed; ++r) {
    if (!ParkUntil(
            leader, [&] { return arrived == kFollowers || failed; }, deadline)) {
      ADD_FAILURE() << "round " << r << ": " << arrived << " of " << kFollowers << " checked in";
      failed = true;
    }
    if (failed) break;
    arrived = 0;
    round = r;
    std::vector<Parker*> all;
    for (const auto& follower : followers) all.push_back(follower.get());
    sync::UnparkAll(all, r % 2 == 0);
  }
  if (failed) {
    for (const auto& follower : followers) follower->Unpark();
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace wirro_test
