// SPDX-License-Identifier: Apache-2.0
// The transport's per-thread state and its deferred wakes, alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "socket/ThreadState.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

TEST(DeferredWakes, ThreadsAreWokenWhenTheObjectEndsAfterTheLocksOfItsScope) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{9}}) {
    SCOPED_TRACE(count);
    std::vector<std::unique_ptr<ThreadState>> threads;
    std::vector<std::uint32_t> tickets;
    Mutex mutex;
    {
      DeferredWakes wakes;
      const Guard lock(mutex);
      for (std::size_t i = 0; i < count; ++i) {
        threads.push_back(std::make_unique<ThreadState>());
        tickets.push_back(threads.back()->parker.Ticket());
        wakes.Add(threads.back()->parker);
      }
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(threads[i]->parker.Ticket(), tickets[i]);
      }
    }
    for (std::size_t i = 0; i < count; ++i) EXPECT_NE(threads[i]->parker.Ticket(), tickets[i]);
  }
}

// A reader routing replies wakes spinning threads at once, but keeps the
// first back to carry the wakes of sleeping ones, and the thread handed
// the token is never kept back; a sleeping thread is woken only at the end.
TEST(DeferredWakes, WithAwakeAtOnceSpinningThreadsGoOnAtOnceAndSleepersAtTheEnd) {
  ThreadState carrier, other, reader, sleeper;
  const std::uint32_t sleeperTicket = sleeper.parker.Ticket();
  std::atomic<bool> woken{false};
  std::thread sleeping([&] {
    while (sleeper.parker.Ticket() == sleeperTicket) sleeper.parker.Park(sleeperTicket);
    woken = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!sleeper.parker.Asleep() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(sleeper.parker.Asleep());
  const std::uint32_t carrierTicket = carrier.parker.Ticket();
  const std::uint32_t otherTicket = other.parker.Ticket();
  const std::uint32_t readerTicket = reader.parker.Ticket();
  {
    DeferredWakes wakes{DeferredWakes::Awake::kAtOnce};
    wakes.AddReader(reader.parker);
    wakes.Add(carrier.parker);
    wakes.Add(sleeper.parker);
    wakes.Add(other.parker);
    EXPECT_NE(reader.parker.Ticket(), readerTicket);
    EXPECT_NE(other.parker.Ticket(), otherTicket);
    EXPECT_EQ(carrier.parker.Ticket(), carrierTicket) << "kept back to carry";
    EXPECT_EQ(sleeper.parker.Ticket(), sleeperTicket);
  }
  EXPECT_NE(carrier.parker.Ticket(), carrierTicket);
  sleeping.join();
  EXPECT_TRUE(woken);
}

// Uses the thread's state from a thread-local destructor that runs after
// the transport's own thread-local has given the state back.
struct LateUser {
  bool armed = false;
  ~LateUser() {
    if (!armed) return;
    ThreadState& state = CurrentThread();
    const Guard lock(state.mutex);
    state.parker.Unpark();
  }
};

TEST(ThreadState, EachThreadHasOneStateStillUsableWhileTheThreadEnds) {
  ThreadState* first = nullptr;
  std::thread([&] {
    thread_local LateUser late;  // made first, so destroyed last
    late.armed = true;
    first = &CurrentThread();
    EXPECT_EQ(&CurrentThread(), first);
    EXPECT_TRUE(first->waiting.empty());
    EXPECT_EQ(first->ServedDepth(), 0u);
  }).join();
  ASSERT_NE(first, nullptr);
  ThreadState* mine = &CurrentThread();
  EXPECT_NE(mine, nullptr);
  std::thread([&] { EXPECT_NE(&CurrentThread(), mine) << "a state of a living thread"; }).join();
}

}  // namespace
}  // namespace tarn::kelpa::wirro::socket::detail
