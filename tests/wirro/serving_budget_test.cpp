// SPDX-License-Identifier: Apache-2.0
// The process's serving budget alone: one bound on every connection's
// threads with a place kept for each one's first, fair shares of bytes among the connections
// (accounts) that hold something, and who is told when room is made.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "socket/ServingBudget.h"
#include "socket/ServingPool.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

// One step on account `who` of a few: what it asks for, and the answer.
struct Step {
  int who;
  enum Op { kThread, kThreadEnds, kAdmit, kForce, kRelease, kHold, kUnhold, kClose } op;
  std::uint64_t size;
  bool granted;  // kThread, kAdmit, kForce; within the bound for kHold; ignored otherwise
};

struct Scenario {
  const char* name;
  ServingBudget::Limits limits;
  std::vector<Step> steps;
  std::size_t threads;  // held in all at the end
  std::uint64_t bytes;
  std::array<int, 4> told;  // times each account's onRoom was called
  std::uint64_t held = 0;   // held for peers in all at the end
};

TEST(ServingBudget, SharesThreadsAndBytesFairlyAmongTheConnectionsThatHoldThem) {
  using S = Step;
  const ServingBudget::Limits small{4, 250, 100};
  const Scenario scenarios[] = {
      {"a connection takes threads up to the bound, beside one kept for each other one open",
       {7, 250, 100},
       {{0, S::kThread, 0, true},
        {0, S::kThread, 0, true},
        {0, S::kThread, 0, true},
        {0, S::kThread, 0, true},
        {0, S::kThread, 0, false}},
       4,
       0,
       {}},
      {"more connections than the bound: each gets its first, past it, and no more",
       {2, 250, 100},
       {{0, S::kThread, 0, true},
        {1, S::kThread, 0, true},
        {2, S::kThread, 0, true},
        {3, S::kThread, 0, true},
        {1, S::kThread, 0, false}},
       4,
       0,
       {}},
      {"no share among the busy: who asks takes what is left under the bound",
       {8, 250, 100},
       {{0, S::kThread, 0, true},
        {1, S::kThread, 0, true},
        {2, S::kThread, 0, true},
        {3, S::kThread, 0, true},
        {0, S::kThread, 0, true},  // four connections hold: 0 still takes two more
        {0, S::kThread, 0, true},
        {1, S::kThread, 0, true},
        {1, S::kThread, 0, true},
        {2, S::kThread, 0, false},      // at the bound
        {3, S::kThreadEnds, 0, false},  // a first ending: its place is kept for it
        {2, S::kThread, 0, false},
        {0, S::kThreadEnds, 0, false},  // one beyond a first makes room
        {2, S::kThread, 0, true},
        {3, S::kThread, 0, true},  // its first again, in its place
        {0, S::kThread, 0, false}},
       8,
       0,
       {}},
      {"a connection holding nothing takes one request of any size",
       small,
       {{0, S::kAdmit, 1000, true}, {0, S::kAdmit, 1, false}, {1, S::kAdmit, 1000, false}},
       0,
       1000,
       {}},
      {"within the connection's own budget, and told of room once refused",
       small,
       {{0, S::kAdmit, 60, true},
        {0, S::kAdmit, 50, false},
        {0, S::kAdmit, 40, true},
        {1, S::kAdmit, 10, true},
        {1, S::kRelease, 10, false},    // room: 0 is told, refused before
        {0, S::kRelease, 100, false}},  // not told again unrefused
       0,
       0,
       {1, 0, 0, 0}},
      {"beyond the process's budget, only within the fair share of it",
       small,
       {{0, S::kAdmit, 100, true},
        {1, S::kAdmit, 100, true},
        {2, S::kAdmit, 100, true},   // held nothing while the total was within
        {3, S::kAdmit, 100, false},  // the total is beyond: share 250 / 4
        {3, S::kAdmit, 60, true},
        {3, S::kAdmit, 10, false},
        {2, S::kClose, 0, false},  // its bytes given back: room for 3, told once
        {2, S::kRelease, 100, false}},
       0,
       260,
       {0, 0, 0, 1}},
      {"forced in whatever the budget, and counted",
       small,
       {{0, S::kAdmit, 100, true},
        {0, S::kForce, 500, true},
        {1, S::kAdmit, 200, false},  // beyond its share of 250 / 2
        {1, S::kAdmit, 100, true}},
       0,
       700,
       {}},
      {"a closed connection gives back its threads, and holds nothing more",
       {5, 250, 100},
       {{0, S::kThread, 0, true},
        {0, S::kThread, 0, true},
        {0, S::kThread, 0, false},
        {0, S::kClose, 0, false},
        {0, S::kThreadEnds, 0, false},
        {0, S::kThread, 0, false},
        {1, S::kThread, 0, true},
        {1, S::kThread, 0, true},
        {1, S::kThread, 0, true},  // the room 0 held came back
        {1, S::kThread, 0, false}},
       3,
       0,
       {}},
      {"bytes held for a peer are bounded on each connection, the first whatever its size",
       {4, 250, 100, 1000, 200},
       {{0, S::kHold, 500, true},
        {0, S::kHold, 1, false},  // counted all the same, till let go
        {0, S::kUnhold, 501, false},
        {0, S::kHold, 150, true},
        {0, S::kHold, 50, true},
        {0, S::kHold, 1, false},
        {1, S::kHold, 10, true}},  // another connection is not harmed
       0,
       0,
       {},
       211},
      {"beyond the process's bound, only those above their fair share are beyond theirs",
       {4, 250, 100, 300, 200},
       {{0, S::kHold, 150, true},
        {0, S::kHold, 50, true},
        {1, S::kHold, 90, true},
        {1, S::kHold, 20, true},   // 310 in all, 110 within a share of 150
        {0, S::kHold, 0, false},   // 200 above its share of 150
        {2, S::kHold, 10, true},   // a first is always held
        {2, S::kHold, 10, true},   // 20, within a share of 100
        {1, S::kHold, 0, false},   // 110 above it now
        {0, S::kClose, 0, false},  // gives back what it held
        {1, S::kHold, 0, true}},
       0,
       0,
       {},
       130},
      {"bytes held for peers do not stop reading, nor are they requests' bytes",
       {4, 250, 100, 300, 200},
       {{0, S::kHold, 200, true}, {0, S::kAdmit, 100, true}, {0, S::kAdmit, 1, false}},
       0,
       100,
       {},
       200},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    ServingBudget budget(scenario.limits);
    std::array<int, 4> told{};
    std::vector<std::unique_ptr<ServingBudget::Account>> accounts;
    for (int& count : told) {
      accounts.push_back(std::make_unique<ServingBudget::Account>(budget, [&count] { ++count; }));
    }
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = scenario.steps[i];
      ServingBudget::Account& account = *accounts[static_cast<std::size_t>(step.who)];
      switch (step.op) {
        case Step::kThread:
          EXPECT_EQ(account.TryStartThread(), step.granted);
          break;
        case Step::kThreadEnds:
          account.ThreadEnded();
          break;
        case Step::kAdmit:
        case Step::kForce:
          EXPECT_EQ(account.TryAdmit(step.size, step.op == Step::kForce), step.granted);
          break;
        case Step::kRelease:
          account.Release(step.size);
          break;
        case Step::kHold:
          EXPECT_EQ(account.Hold(step.size), step.granted);
          break;
        case Step::kUnhold:
          account.Unhold(step.size);
          break;
        case Step::kClose:
          account.Close();
          break;
      }
    }
    EXPECT_EQ(budget.threads(), scenario.threads);
    EXPECT_EQ(budget.bytes(), scenario.bytes);
    EXPECT_EQ(told, scenario.told);
    EXPECT_EQ(budget.held(), scenario.held);
    accounts.clear();
    EXPECT_EQ(budget.threads(), 0u);
    EXPECT_EQ(budget.bytes(), 0u);
    EXPECT_EQ(budget.held(), 0u);
  }
}

// A connection refused a thread beyond its first is told when a thread
// ends anywhere and leaves room, once however often it was refused, and
// not after it closed; a connection's first ending leaves none, as its
// place is kept for it.
TEST(ServingBudget, TellsTheRefusedWhenAThreadEndingLeavesRoom) {
  ServingBudget budget({5, 1000, 1000});
  std::array<int, 3> told{};
  std::vector<std::unique_ptr<ServingBudget::Account>> accounts;
  for (int& count : told) {
    accounts.push_back(std::make_unique<ServingBudget::Account>(budget));
    accounts.back()->SetOnThreadRoom([&count] { ++count; });
  }
  ServingBudget::Account& busy = *accounts[0];
  ServingBudget::Account& refused = *accounts[1];
  ServingBudget::Account& closing = *accounts[2];
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(busy.TryStartThread());
  for (ServingBudget::Account* account : {&refused, &closing}) {
    ASSERT_TRUE(account->TryStartThread());
    EXPECT_FALSE(account->TryStartThread());
    EXPECT_FALSE(account->TryStartThread());
  }
  EXPECT_EQ(budget.threads(), 5u);
  closing.ThreadEnded();  // its first
  EXPECT_EQ(told, (std::array<int, 3>{0, 0, 0}));
  closing.Close();  // its place given back
  EXPECT_EQ(told, (std::array<int, 3>{0, 1, 0}));
  ASSERT_TRUE(refused.TryStartThread());
  busy.ThreadEnded();  // room, but nobody is refused now
  ASSERT_TRUE(busy.TryStartThread());
  EXPECT_FALSE(busy.TryStartThread());  // the room is refused's now
  refused.Close();                      // gives back two: busy is told
  EXPECT_EQ(told, (std::array<int, 3>{1, 1, 0}));
  EXPECT_EQ(budget.threads(), 3u);
}

// Queues `count` requests on `pool`, as a reader would: the threads it
// says to start.
std::size_t Enqueue(ServingPool& pool, std::uint64_t count, DeferredWakes& wakes) {
  std::size_t started = 0;
  for (std::uint64_t call = 1; call <= count; ++call) {
    wire::Frame frame;
    frame.header.callId = call;
    if (pool.Enqueue(std::move(frame), started, wakes)) ++started;
  }
  return started;
}

// The pool asks the budget before it starts a thread beyond its first,
// and gives the thread back when it ends.
TEST(ServingBudget, BoundsTheThreadsAPoolStarts) {
  ServingBudget budget({4, 1000, 1000});
  ServingBudget::Account mine(budget);
  ServingBudget::Account other(budget);
  ASSERT_TRUE(other.TryStartThread());
  ServingPool pool(4, &mine);
  DeferredWakes wakes;
  const std::size_t started = Enqueue(pool, 4, wakes);
  // Three threads, with the other connection's first at the bound of four:
  // the fourth request waits although poolSize is 4.
  EXPECT_EQ(started, 3u);
  EXPECT_EQ(mine.threads(), 3u);
  EXPECT_EQ(budget.threads(), 4u);
  EXPECT_FALSE(other.TryStartThread());
  pool.ThreadEnded();
  EXPECT_EQ(mine.threads(), 2u);
  EXPECT_TRUE(other.TryStartThread());
  EXPECT_EQ(budget.threads(), 4u);

  // Refused, the pool starts its thread once told of room, for requests
  // still queued beyond the threads it has.
  int told = 0;
  mine.SetOnThreadRoom([&told] { ++told; });
  wire::Frame more;
  more.header.callId = 5;
  EXPECT_FALSE(pool.Enqueue(std::move(more), 0, wakes));
  other.ThreadEnded();
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(pool.RetryThread());
  EXPECT_FALSE(pool.RetryThread());  // no room left, nor a queue beyond
  EXPECT_EQ(mine.threads(), 3u);
}

// Threads beyond their first taken while few connections were open stand
// in the way of the firsts of those that open later: a connection opening
// past the bound tells whoever holds such threads, whose pool ends the idle
// ones and lets none beyond the first go idle while the crowd lasts.
TEST(ServingBudget, AConnectionOpeningPastTheBoundTellsThoseWithThreadsBeyondTheirFirst) {
  ServingBudget budget({4, 1000, 1000});
  ServingBudget::Account early(budget);
  int told = 0;
  early.SetOnCrowded([&told] { ++told; });
  ServingPool pool(4, &early);
  DeferredWakes wakes;
  const std::size_t started = Enqueue(pool, 3, wakes);
  ASSERT_EQ(started, 3u);
  while (pool.HasQueued()) pool.TakeQueued();
  std::array<ThreadState, 3> idle;
  for (ThreadState& thread : idle) {
    pool.EnterIdle();
    pool.ListIdle(&thread);
  }
  EXPECT_FALSE(pool.EndsRatherThanIdle());

  std::vector<std::unique_ptr<ServingBudget::Account>> later;
  later.push_back(std::make_unique<ServingBudget::Account>(budget));  // 3 + 1: at the bound
  EXPECT_EQ(told, 0);
  EXPECT_FALSE(early.Crowded());
  later.push_back(std::make_unique<ServingBudget::Account>(budget));  // past it
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(early.Crowded());
  EXPECT_TRUE(pool.EndsRatherThanIdle());

  // The pool wakes its idle threads beyond the first to end: two of three.
  pool.EndIdleBeyondFirst(wakes);
  EXPECT_TRUE(pool.Ending());
  EXPECT_FALSE(pool.EndsRatherThanIdle());  // the two that end are enough
  EXPECT_TRUE(pool.TakeEnding());
  EXPECT_TRUE(pool.TakeEnding());
  EXPECT_FALSE(pool.TakeEnding());
  for (int i = 0; i < 2; ++i) {
    pool.LeaveIdle(&idle[static_cast<std::size_t>(i)]);
    pool.ThreadEnded();
  }
  EXPECT_FALSE(early.Crowded());
  EXPECT_EQ(budget.threads(), 1u);
  // Its first alone tells it nothing more.
  later.push_back(std::make_unique<ServingBudget::Account>(budget));
  later.push_back(std::make_unique<ServingBudget::Account>(budget));
  later.push_back(std::make_unique<ServingBudget::Account>(budget));
  EXPECT_TRUE(early.Crowded());
  EXPECT_EQ(told, 1);
  wakes.Run();
}

}  // namespace
}  // namespace tarn::kelpa::wirro::socket::detail
