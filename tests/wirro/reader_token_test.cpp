// SPDX-License-Identifier: Apache-2.0
// The reader token alone: who holds it, to whom it is handed off, and when
// the event loop watches the socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "socket/ReaderToken.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

using Holder = ReaderToken::Holder;
using Handoff = ReaderToken::Handoff;

// A thread asleep on its parker until the object ends.
class SleepingThread {
 public:
  // The thread starts in the body, once every member it uses exists, and the constructor returns
  // only after seeing it asleep. A test can thus count on a sleeping follower from its first line.
  SleepingThread() {
    thread_ = std::thread([this] {
      while (!stop_) state.parker.Park(state.parker.Ticket());
    });
    while (!state.parker.Asleep()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // The flag is set before the Unpark: a thread woken first could find it still false and park
  // again. The join comes before the members go, as the thread uses them until its loop ends.
  ~SleepingThread() {
    stop_ = true;
    state.parker.Unpark();
    thread_.join();
  }
  // Public because tests pass its address to Follow, and compare the follower handed back with
  // that same address.
  ThreadState state;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ReaderToken, OneHolderAtATime) {
  ReaderToken token;
  EXPECT_TRUE(token.IsFree());
  EXPECT_TRUE(token.TryTake(Holder::kEventLoop));
  EXPECT_FALSE(token.TryTake(Holder::kThread));
  EXPECT_EQ(token.holder(), Holder::kEventLoop);
  // The arguments are fromEventLoop, poolIdle and closed, as the table in the next test names
  // them. With no follower and no idle pool thread the token becomes free, so the TryTake after it
  // succeeds.
  EXPECT_EQ(token.Release(true, false, false).kind, Handoff::kWatchNow);
  EXPECT_TRUE(token.TryTake(Holder::kThread));
}

TEST(ReaderToken, ReleaseGoesToAFollowerThenThePoolThenTheEventLoop) {
  struct Case {
    const char* name;
    int followers;  // awake ones
    bool fromEventLoop;
    bool poolIdle;
    bool closed;
    Handoff::Kind expected;
    Holder holderAfter;
  };
  // The rows fix the order of choice. An ended connection overrides a waiting follower, and a
  // follower goes before an idle pool thread. The pool is offered the token only when the event
  // loop gives it up: a thread that does so gets kWatchLater although the pool is idle.
  const Case cases[] = {
      {"a follower, before all", 2, false, true, false, Handoff::kToFollower, Holder::kThread},
      {"a follower, from the event loop", 1, true, true, false, Handoff::kToFollower,
       Holder::kThread},
      {"an idle pool thread, from the event loop", 0, true, true, false, Handoff::kToPool,
       Holder::kThread},
      {"the event loop watches at once", 0, true, false, false, Handoff::kWatchNow,
       Holder::kNobody},
      {"a thread gives it up: a grace period", 0, false, true, false, Handoff::kWatchLater,
       Holder::kNobody},
      {"the connection ended", 1, true, true, true, Handoff::kNone, Holder::kNobody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<ThreadState>> threads;
    ReaderToken token;
    ASSERT_TRUE(token.TryTake(c.fromEventLoop ? Holder::kEventLoop : Holder::kThread));
    // No thread sleeps on these states, so the token sees them as awake. Each is allocated on its
    // own, which keeps the followed addresses valid while the vector grows.
    for (int i = 0; i < c.followers; ++i) {
      threads.push_back(std::make_unique<ThreadState>());
      token.Follow(threads.back().get());
    }
    const Handoff handoff = token.Release(c.fromEventLoop, c.poolIdle, c.closed);
    EXPECT_EQ(handoff.kind, c.expected);
    // After kToPool the holder is already kThread, before a pool thread has come for it; Offered()
    // is what tells this state from a token in use.
    EXPECT_EQ(token.holder(), c.holderAfter);
    EXPECT_EQ(token.Offered(), c.expected == Handoff::kToPool);
    if (c.expected == Handoff::kToFollower) {
      // The latest to follow: it has waited least, and is likeliest awake.
      EXPECT_EQ(handoff.follower, threads.back().get());
      // The hand-off takes the chosen follower off the list: of two, one is left, and of one,
      // none.
      EXPECT_EQ(token.HasFollowers(), c.followers > 1);
    }
  }
}

TEST(ReaderToken, AFollowerThatIsAwakeIsPreferredToOneAsleep) {
  SleepingThread asleep;
  ThreadState awake;
  ReaderToken token;
  ASSERT_TRUE(token.TryTake(Holder::kThread));
  token.Follow(&awake);
  // The sleeper follows last on purpose. Going by the latest alone would choose it, so getting the
  // awake one shows that being awake counts first.
  token.Follow(&asleep.state);
  Handoff handoff = token.Release(false, false, false);
  ASSERT_EQ(handoff.kind, Handoff::kToFollower);
  EXPECT_EQ(handoff.follower, &awake);
  // With only sleeping ones left, the latest of them.
  handoff = token.Release(false, false, false);
  ASSERT_EQ(handoff.kind, Handoff::kToFollower);
  EXPECT_EQ(handoff.follower, &asleep.state);
  EXPECT_FALSE(token.HasFollowers());
}

// The second follower is the latest and would be chosen, so the token going to the first shows
// that Unfollow took it off the list.
TEST(ReaderToken, AFollowerWhoseCallIsAnsweredIsNoLongerHandedTheToken) {
  ThreadState first;
  ThreadState second;
  ReaderToken token;
  ASSERT_TRUE(token.TryTake(Holder::kThread));
  token.Follow(&first);
  token.Follow(&second);
  token.Unfollow(&second);
  const Handoff handoff = token.Release(false, false, false);
  EXPECT_EQ(handoff.follower, &first);
  token.Follow(&second);
  // Close gives back whoever still follows, for the caller to wake, and empties the list. The
  // first is not among them, since the hand-off already removed it.
  const std::deque<ThreadState*> woken = token.Close();
  ASSERT_EQ(woken.size(), 1u);
  EXPECT_EQ(woken.front(), &second);
  EXPECT_FALSE(token.HasFollowers());
}

TEST(ReaderToken, OneWatchAndOneGracePeriodAtATimeAndNoGraceWhileWatching) {
  ReaderToken token;
  EXPECT_TRUE(token.BeginGrace());
  EXPECT_FALSE(token.BeginGrace());
  token.EndGrace();
  EXPECT_TRUE(token.BeginWatch());
  EXPECT_FALSE(token.BeginWatch());
  // A watch rules out a grace period, as the event loop is already looking at the socket.
  EXPECT_FALSE(token.BeginGrace());
  token.EndWatch();
  EXPECT_TRUE(token.BeginGrace());
  // The rule does not hold the other way round: a watch may begin while a grace period still runs.
  EXPECT_TRUE(token.BeginWatch());
}

TEST(ReaderToken, AnOfferToThePoolIsTakenOnce) {
  ReaderToken token;
  ASSERT_TRUE(token.TryTake(Holder::kEventLoop));
  ASSERT_EQ(token.Release(true, true, false).kind, Handoff::kToPool);
  EXPECT_TRUE(token.Offered());
  EXPECT_FALSE(token.TryTake(Holder::kThread));  // held for the pool thread
  // Taking the offer clears only the offer. The holder was set to kThread when the token was
  // released, and stays so.
  token.TakeOffer();
  EXPECT_FALSE(token.Offered());
  EXPECT_EQ(token.holder(), Holder::kThread);
}

TEST(ReaderToken, PausedItGoesOnlyToAFollowerAndIsNotWatched) {
  ThreadState follower;
  ReaderToken token;
  ASSERT_TRUE(token.TryTake(Holder::kEventLoop));
  // The fourth argument says that reading is paused. Without it these values would give kToPool,
  // as in the table above; with it the token is simply set free.
  EXPECT_EQ(token.Release(true, true, false, true).kind, Handoff::kNone);
  EXPECT_TRUE(token.IsFree());
  EXPECT_FALSE(token.Offered());
  // A caller that follows reads on for its reply, paused or not.
  ASSERT_TRUE(token.TryTake(Holder::kThread));
  token.Follow(&follower);
  const Handoff handoff = token.Release(false, true, false, true);
  EXPECT_EQ(handoff.kind, Handoff::kToFollower);
  EXPECT_EQ(handoff.follower, &follower);
  // Neither a watch nor a grace period for a connection that does not read.
  EXPECT_FALSE(token.BeginWatch(false));
  EXPECT_FALSE(token.BeginGrace(false));
  // Beginning a grace period does not depend on the holder, which is the follower by now. Whether
  // the token is still there to be acted on is answered by EndGrace.
  EXPECT_TRUE(token.BeginGrace(true));
  EXPECT_FALSE(token.EndGrace());  // held by the follower
}

// True means the caller now holds the token and must read; false means it was put among the
// followers, in the same call, and is handed the token by a later Release.
TEST(ReaderToken, ACallerTakesAFreeTokenOrFollowsItsHolder) {
  ThreadState first;
  ThreadState second;
  ReaderToken token;
  EXPECT_TRUE(token.TakeOrFollow(&first));
  EXPECT_FALSE(token.HasFollowers());
  EXPECT_FALSE(token.TakeOrFollow(&second));
  EXPECT_TRUE(token.HasFollowers());
  EXPECT_EQ(token.Release(false, false, false).follower, &second);
}

TEST(ReaderToken, APoolThreadTakesAnOfferAlwaysAndAFreeTokenOnlyWhenItMay) {
  enum class State { kFree, kOffered, kHeld };
  struct Case {
    const char* name;
    State state;
    bool takeFree;
    bool paused;
    bool takes;
  };
  // takeFree and paused restrict only a free token. An offer is taken in spite of both, since the
  // token is already held for the pool and would otherwise stay with nobody reading.
  const Case cases[] = {
      {"a free token", State::kFree, true, false, true},
      {"a free token, after it read a caller's reply", State::kFree, false, false, false},
      {"a free token, paused", State::kFree, true, true, false},
      {"an offer, paused and after a reply", State::kOffered, false, true, true},
      {"a token held", State::kHeld, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderToken token;
    // The states build on each other: a held token is taken by the event loop, and an offered one
    // is then released to an idle pool. A free one needs neither step.
    if (c.state != State::kFree) {
      ASSERT_TRUE(token.TryTake(Holder::kEventLoop));
    }
    if (c.state == State::kOffered) {
      ASSERT_EQ(token.Release(true, true, false).kind, Handoff::kToPool);
    }
    // What an idle pool thread waits for is what it would take.
    EXPECT_EQ(token.PoolMayTake(c.takeFree, c.paused), c.takes);
    // This comes after PoolMayTake because it changes the token, while the other only asks. On
    // success the token is held and no longer offered, so the same call must then fail.
    EXPECT_EQ(token.PoolTakes(c.takeFree, c.paused), c.takes);
    if (c.takes) {
      EXPECT_EQ(token.holder(), Holder::kThread);
      EXPECT_FALSE(token.Offered());
      EXPECT_FALSE(token.PoolTakes(c.takeFree, c.paused));
    }
  }
}

TEST(ReaderToken, AnOfferHeldBySomeoneAboutToServeGoesOnUnlessAnotherThreadIsIdle) {
  for (const bool otherIdle : {false, true}) {
    SCOPED_TRACE(otherIdle ? "another idle thread" : "no other idle thread");
    ReaderToken token;
    EXPECT_FALSE(token.PassOnOffer(otherIdle));  // no offer
    ASSERT_TRUE(token.TryTake(Holder::kEventLoop));
    ASSERT_EQ(token.Release(true, true, false).kind, Handoff::kToPool);
    // With no other idle thread the offer is withdrawn and the caller, about to be busy serving,
    // has to pass the token on. With another one idle the offer stays for that thread to take.
    EXPECT_EQ(token.PassOnOffer(otherIdle), !otherIdle);
    EXPECT_EQ(token.Offered(), otherIdle);
  }
}

TEST(ReaderToken, AnAnsweredReaderLingersAFewReadsWhileEveryFollowerSleeps) {
  SleepingThread asleep;
  ThreadState awake;
  struct Case {
    const char* name;
    bool sleeping;  // a sleeping follower
    bool awake;     // an awake one
    bool answeredOnly;
    int lingers;  // reads it lingers for, from the first
  };
  const Case cases[] = {
      {"every follower sleeps", true, false, true, ReaderToken::kLingerReads},
      {"one is awake: it takes the token at once", true, true, true, 0},
      {"no follower", false, false, true, 0},
      {"it has a request to serve", true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderToken token;
    ASSERT_TRUE(token.TryTake(Holder::kThread));
    if (c.sleeping) token.Follow(&asleep.state);
    if (c.awake) token.Follow(&awake);
    int lingering = 0;
    int reads = 0;
    std::vector<ThreadState*> woken;
    // Runs two reads past the limit, so that a reader lingering too long shows as a wrong count
    // rather than ending together with the loop.
    for (int read = 0; read < ReaderToken::kLingerReads + 2; ++read) {
      // Cleared before each read, so that a follower named once is not counted again on the reads
      // after it.
      ThreadState* wake = nullptr;
      if (!token.Lingers(
              lingering, [&] { return c.answeredOnly; }, wake))
        break;
      ++reads;
      if (wake != nullptr) woken.push_back(wake);
    }
    EXPECT_EQ(reads, c.lingers);
    // The follower is woken once, as it starts lingering, to take over.
    EXPECT_EQ(woken, c.lingers > 0 ? std::vector<ThreadState*>{&asleep.state}
                                   : std::vector<ThreadState*>{});
  }
}

}  // namespace
}  // namespace tarn::kelpa::wirro::socket::detail
