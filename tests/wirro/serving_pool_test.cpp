// SPDX-License-Identifier: Apache-2.0
// The serving pool alone: its limits, when it starts threads, and whom it
// wakes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "socket/ServingPool.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

// Only the call id is set: it tells requests apart when the queue is drained, while sizes are
// given to Admit on their own.
wire::Frame Request(std::uint64_t callId) {
  wire::Frame frame;
  frame.header.callId = callId;
  return frame;
}

// Whether DeferredWakes woke the thread since `ticket` was taken.
bool Woken(const ThreadState& thread, std::uint32_t ticket) {
  // A wake shows as a changed ticket, so the ticket must be taken before the step that may wake
  // the thread.
  return thread.parker.Ticket() != ticket;
}

TEST(ServingPool, BackpressureCountsRequestsAndBytesUntilTheyAreServed) {
  const std::string fault =
      "the peer sent more than 4096 requests (or 1024 MiB of them) that wait to be served";
  struct Case {
    const char* name;
    std::size_t requests;  // admitted before, each of `size` bytes
    std::uint32_t size;
    std::uint32_t next;
    bool admitted;
  };
  // Three quarters admitted leave exactly one quarter free, so `quarter` still fits and `quarter +
  // 1` goes one byte past the bound.
  const std::uint32_t quarter = static_cast<std::uint32_t>(ServingPool::kMaxPendingBytes / 4);
  const Case cases[] = {
      {"the last request that fits", ServingPool::kMaxPendingRequests - 1, 0, 0, true},
      {"one request too many", ServingPool::kMaxPendingRequests, 0, 0, false},
      {"the last byte that fits", 3, quarter, quarter, true},
      {"one byte too many", 3, quarter, quarter + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServingPool pool(4);
    // Admit answers with the reason for a refusal, so an empty answer means admitted.
    for (std::size_t i = 0; i < c.requests; ++i) ASSERT_FALSE(pool.Admit(c.size));
    const std::optional<std::string> refused = pool.Admit(c.next);
    EXPECT_EQ(!refused, c.admitted);
    if (refused) {
      EXPECT_EQ(*refused, fault);
      // One served makes room again.
      pool.Served(c.size);
      // Holds only if the refused request was not counted: with one of three quarters served, two
      // remain and `quarter + 1` fits beside them.
      EXPECT_EQ(pool.Admit(c.next), std::nullopt);
    }
  }
}

TEST(ServingPool, AThreadStartsForEachRequestNoIdleOrStartingThreadCanTakeUpToThePoolSize) {
  struct Case {
    const char* name;
    std::size_t poolSize;
    std::size_t queued;    // requests queued in one read
    std::size_t idle;      // idle pool threads
    std::size_t expected;  // threads started
  };
  const Case cases[] = {
      {"one request, no thread", 4, 1, 0, 1}, {"more requests than the pool", 2, 5, 0, 2},
      {"idle threads take them", 4, 2, 2, 0}, {"one idle thread, three requests", 4, 3, 1, 2},
      {"no pool threads at all", 0, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServingPool pool(c.poolSize);
    // Each state has an allocation of its own, so the pointer given to ListIdle stays good while
    // the vector grows.
    std::vector<std::unique_ptr<ThreadState>> idle;
    for (std::size_t i = 0; i < c.idle; ++i) {
      idle.push_back(std::make_unique<ThreadState>());
      pool.EnterIdle();
      pool.ListIdle(idle.back().get());
    }
    std::size_t starting = 0;
    {
      DeferredWakes wakes;
      for (std::size_t i = 0; i < c.queued; ++i) {
        // `starting` carries the threads already asked for in this read. With a pool of 2 and five
        // requests, the first two calls ask for a thread and the other three only queue.
        if (pool.Enqueue(Request(i + 1), starting, wakes)) ++starting;
      }
    }
    EXPECT_EQ(starting, c.expected);
    EXPECT_EQ(pool.threads(), c.expected);
    // Served in the order they came.
    for (std::size_t i = 0; i < c.queued; ++i) {
      ASSERT_TRUE(pool.HasQueued());
      // No thread really runs here: the test drains the queue itself, even for the pool of size 0.
      EXPECT_EQ(pool.TakeQueued().header.callId, i + 1);
    }
    EXPECT_FALSE(pool.HasQueued());
    EXPECT_FALSE(pool.MaybeQueued());
  }
}

TEST(ServingPool, ARequestWakesTheThreadThatWentIdleLastAndTheEndWakesAll) {
  ServingPool pool(4);
  ThreadState first;
  ThreadState last;
  for (ThreadState* thread : {&first, &last}) {
    pool.EnterIdle();
    pool.ListIdle(thread);
    pool.ListIdle(thread);  // listed once however often it looks
  }
  std::uint32_t firstTicket = first.parker.Ticket();
  const std::uint32_t lastTicket = last.parker.Ticket();
  {
    DeferredWakes wakes;
    // False, as an idle thread is there to take the request and none needs to start.
    EXPECT_FALSE(pool.Enqueue(Request(1), 0, wakes));
    EXPECT_FALSE(Woken(last, lastTicket));  // not while the lock would be held
  }
  // The wake is delivered as `wakes` goes out of scope.
  EXPECT_TRUE(Woken(last, lastTicket));
  EXPECT_FALSE(Woken(first, firstTicket));
  EXPECT_TRUE(pool.MaybeQueued());
  {
    DeferredWakes wakes;
    pool.Close(wakes);
  }
  EXPECT_TRUE(Woken(first, firstTicket));
  // Request 1 was never taken: closing the pool is what emptied the queue.
  EXPECT_FALSE(pool.HasQueued());
  pool.LeaveIdle(&first);
  pool.LeaveIdle(&last);
  // One LeaveIdle for each thread is enough, although each was listed twice.
  EXPECT_FALSE(pool.AnyIdle());
}

}  // namespace
}  // namespace tarn::kelpa::wirro::socket::detail
