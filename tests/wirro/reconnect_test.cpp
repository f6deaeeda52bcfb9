// SPDX-License-Identifier: Apache-2.0
// The reconnector against connections a test ends as a peer would: what it
// tells of each attempt, its backoff, giving up, and stopping (from
// another thread, during an attempt, and from its own listener) without a
// call after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "wirro/Reconnect.h"
#include "wirro/spi/TransportConnection.h"

namespace wirro_test {
namespace {

namespace wirro = tarn::kelpa::wirro;
using Phase = wirro::ReconnectState::Phase;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A connection whose end the test chooses.
class Ending : public wirro::spi::TransportConnection {
 public:
  Ending() : TransportConnection(false, {}) {}
  // No call is made over these connections; the tests care only about how they end.
  std::shared_ptr<wirro::ByteStream> Send(std::shared_ptr<wirro::ByteStream>, bool) override {
    return nullptr;
  }
  // Marking the reason first is what makes this the peer's doing. A plain Close(), as a later test
  // uses, counts as ended here, and the reconnector then stops instead of connecting again.
  void PeerGone() {
    MarkClosing(wirro::CloseInfo::Reason::kPeerClosed, "the test's peer left");
    Close();
  }
};

// What the listener was told, in order.
struct Told {
  // Guards the states, which the listener adds to while the test's thread polls them.
  std::mutex mutex;
  std::vector<wirro::ReconnectState> states;

  void Add(const wirro::ReconnectState& state) {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(state);
  }
  // Returns a copy, so that the caller goes through it without the lock and does not hold up the
  // listener.
  std::vector<wirro::ReconnectState> All() {
    std::lock_guard<std::mutex> lock(mutex);
    return states;
  }
  // Waits, bounded, until `count` states of `phase` were told.
  bool Await(Phase phase, std::size_t count = 1) {
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
      std::size_t seen = 0;
      for (const auto& state : All()) seen += state.phase == phase ? 1 : 0;
      // Counts what was told since the beginning, not the present phase. To wait for a second
      // connection a test therefore asks for two kConnected, and a phase that has already passed
      // still counts.
      if (seen >= count) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
};

// Short delays that still show the whole curve. They double from 8 ms to 16 ms, and the next, 32
// ms, is cut to the 20 ms cap. With a jitter of 0.5 a wait lies between half and all of its delay.
wirro::ReconnectPolicy Fast() {
  wirro::ReconnectPolicy policy;
  policy.initialDelay = 8ms;
  policy.maxDelay = 20ms;
  policy.jitter = 0.5;
  return policy;
}

TEST(Reconnector, RemakesAnEndedConnectionWithBackoffAndTellsEachAttempt) {
  Told told;
  std::atomic<int> calls{0};
  std::vector<std::shared_ptr<Ending>> made;  // the program's hold on its connections
  std::mutex madeMutex;
  auto connect = [&]() -> std::shared_ptr<wirro::ConnectionHandler> {
    // The number of the call decides its result, so the sequence of phases is the same on every
    // run.
    const int call = ++calls;
    // 1: connects; 2-5: nobody listens; 6: connects again.
    if (call >= 2 && call <= 5) {
      throw wirro::ConnectError(wirro::FailureReason::kNobodyListens, "nobody there");
    }
    auto handler = std::make_shared<Ending>();
    std::lock_guard<std::mutex> lock(madeMutex);
    made.push_back(handler);
    return handler;
  };
  wirro::Reconnector reconnector(connect, Fast(), [&](const auto& state) { told.Add(state); });
  EXPECT_EQ(reconnector.State().phase, Phase::kIdle);
  reconnector.Start();
  ASSERT_TRUE(reconnector.WaitConnected(10s));
  {
    std::lock_guard<std::mutex> lock(madeMutex);
    made.front()->PeerGone();
  }
  ASSERT_TRUE(told.Await(Phase::kConnected, 2));
  // One first connection, four failures and the one that succeeds again.
  EXPECT_EQ(calls.load(), 6);

  const auto states = told.All();
  std::vector<Phase> phases;
  for (const auto& state : states) phases.push_back(state.phase);
  // Twelve phases: two for the first connection, four pairs of kConnecting and kWaiting for the
  // failures, and two for the second connection. Losing the connection leads straight to
  // kConnecting, with no wait before the first new attempt.
  const std::vector<Phase> expected = {Phase::kConnecting, Phase::kConnected,  Phase::kConnecting,
                                       Phase::kWaiting,    Phase::kConnecting, Phase::kWaiting,
                                       Phase::kConnecting, Phase::kWaiting,    Phase::kConnecting,
                                       Phase::kWaiting,    Phase::kConnecting, Phase::kConnected};
  ASSERT_EQ(phases, expected);
  // After the end: attempts count from 1, each wait within its doubling
  // band and under the cap, each failure with its reason.
  const double bands[][2] = {{4, 8}, {8, 16}, {10, 20}, {10, 20}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // The first wait stands at index 3 and a kConnecting lies between two waits, so they are found
    // at 3, 5, 7 and 9.
    const auto& waiting = states[3 + 2 * i];
    EXPECT_EQ(waiting.attempt, i + 1);
    EXPECT_GE(waiting.delay.count(), bands[i][0] - 1);
    EXPECT_LE(waiting.delay.count(), bands[i][1]);
    ASSERT_TRUE(waiting.failure);
    EXPECT_EQ(*waiting.failure, wirro::FailureReason::kNobodyListens);
    // How the connection ended is kept through all the failed attempts after it, next to the
    // reason of the latest failure.
    EXPECT_EQ(waiting.ended.reason, wirro::CloseInfo::Reason::kPeerClosed);
  }
  // Connecting again clears what belonged to the trouble, the attempt count and the failure, while
  // the number of connections made goes on counting.
  EXPECT_EQ(states.back().connections, 2u);
  EXPECT_EQ(states.back().attempt, 0u);
  EXPECT_FALSE(states.back().failure);
}

TEST(Reconnector, GivesUpAfterItsAttemptsOrItsDeadline) {
  struct Case {
    const char* what;
    std::size_t maxAttempts;
    std::chrono::milliseconds deadline;
  };
  // A limit of 0 is no limit: each case sets one of the two and leaves the other at 0, yet makes
  // at least three attempts.
  for (const Case& c : {Case{"three attempts", 3, 0ms}, Case{"a deadline of 80 ms", 0, 80ms}}) {
    SCOPED_TRACE(c.what);
    std::atomic<int> calls{0};
    wirro::ReconnectPolicy policy = Fast();
    policy.maxAttempts = c.maxAttempts;
    policy.deadline = c.deadline;
    Told told;
    wirro::Reconnector reconnector(
        [&]() -> std::shared_ptr<wirro::ConnectionHandler> {
          ++calls;
          // An empty handler is a failed attempt just as an exception is. As it brings no message,
          // the state says "no connection was made".
          return nullptr;
        },
        policy, [&](const auto& state) { told.Add(state); });
    const auto start = Clock::now();
    reconnector.Start();
    ASSERT_TRUE(told.Await(Phase::kGaveUp));
    EXPECT_FALSE(reconnector.WaitConnected(0ms));
    const auto state = reconnector.State();
    EXPECT_EQ(state.phase, Phase::kGaveUp);
    EXPECT_EQ(state.error, "no connection was made");
    if (c.maxAttempts != 0) {
      EXPECT_EQ(calls.load(), 3);
      EXPECT_EQ(state.attempt, 3u);
    } else {
      // The clock is read before Start, so giving up sooner than 80 ms after it would fail here.
      EXPECT_GE(Clock::now() - start, c.deadline);
      // Even with the longest waits the third attempt is due 8 + 16 = 24 ms after the first, well
      // within the 80 ms.
      EXPECT_GE(calls.load(), 3);  // 0, 4-8, 8-16, 10-20, ... ms
    }
  }
}

TEST(Reconnector, AConnectionEndedHereIsNotRemade) {
  std::atomic<int> calls{0};
  std::shared_ptr<Ending> held;
  Told told;
  wirro::Reconnector reconnector(
      [&]() -> std::shared_ptr<wirro::ConnectionHandler> {
        ++calls;
        held = std::make_shared<Ending>();
        return held;
      },
      Fast(), [&](const auto& state) { told.Add(state); });
  reconnector.Start();
  ASSERT_TRUE(reconnector.WaitConnected(10s));
  // The test may use the handler here because WaitConnected returned true, so the attempt that
  // stored it is over. Closing it with no reason marked makes the end kClosedHere.
  held->Close();
  ASSERT_TRUE(told.Await(Phase::kStopped));
  EXPECT_EQ(reconnector.State().ended.reason, wirro::CloseInfo::Reason::kClosedHere);
  // Still one call: the program closed the connection itself, which the reconnector takes as its
  // own cue to stop.
  EXPECT_EQ(calls.load(), 1);
}

// Each way the owner can go: nothing is called once the reconnector is gone.
TEST(Reconnector, StopsPromptlyAndCallsNothingOnceGone) {
  // What the callbacks leave behind. The test sets gone once the reconnector is destroyed, and a
  // callback that then finds it set records calledAfter. Each block declares its Calls before the
  // reconnector, as the callbacks hold a reference to it.
  struct Calls {
    std::atomic<int> connects{0};
    std::atomic<int> told{0};
    std::atomic<bool> gone{false};
    std::atomic<bool> calledAfter{false};
  };
  auto counting = [](Calls& calls) {
    return [&calls]() -> std::shared_ptr<wirro::ConnectionHandler> {
      if (calls.gone) calls.calledAfter = true;
      ++calls.connects;
      return nullptr;
    };
  };
  auto telling = [](Calls& calls) {
    return [&calls](const wirro::ReconnectState&) {
      if (calls.gone) calls.calledAfter = true;
      ++calls.told;
    };
  };

  {
    SCOPED_TRACE("while it waits an hour");
    Calls calls;
    wirro::ReconnectPolicy policy;
    // An hour outlasts the test, so the limit of 5 s below is met only if destroying the
    // reconnector breaks off its wait.
    policy.initialDelay = policy.maxDelay = std::chrono::hours(1);
    auto reconnector =
        std::make_unique<wirro::Reconnector>(counting(calls), policy, telling(calls));
    reconnector->Start();
    while (reconnector->State().phase != Phase::kWaiting) std::this_thread::sleep_for(1ms);
    const auto start = Clock::now();
    reconnector.reset();
    calls.gone = true;
    EXPECT_LT(Clock::now() - start, 5s);
    // Gives a late call time to happen; without this pause the checks could pass just before it.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls.connects.load(), 1);
    EXPECT_FALSE(calls.calledAfter);
  }
  {
    SCOPED_TRACE("during an attempt");
    Calls calls;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto reconnector = std::make_unique<wirro::Reconnector>(
        [&]() -> std::shared_ptr<wirro::ConnectionHandler> {
          if (calls.gone) calls.calledAfter = true;
          // Only the first attempt signals and blocks. A promise can be set just once, so a second
          // set_value would throw and hide the real finding, a connect too many.
          if (++calls.connects == 1) {
            entered.set_value();
            released.wait();
          }
          return nullptr;
        },
        Fast(), telling(calls));
    reconnector->Start();
    entered.get_future().wait();
    // Destroys it from a second thread, because the test's own must stay free to release the
    // attempt: a destructor waiting for that attempt would otherwise wait for good.
    std::thread stopper([&] {
      reconnector.reset();
      calls.gone = true;
    });
    // Lets the stopper get into the destructor while the attempt is still held, which is the case
    // under test.
    std::this_thread::sleep_for(20ms);
    release.set_value();
    stopper.join();
    std::this_thread::sleep_for(20ms);
    // The released attempt returns no connection, which would normally lead to a wait and another
    // try. The count of 1 shows that stopping prevented it.
    EXPECT_EQ(calls.connects.load(), 1);
    EXPECT_FALSE(calls.calledAfter);
  }
  {
    SCOPED_TRACE("from its own listener");
    Calls calls;
    // Declared ahead of its making so that the listener can refer to it and destroy it from within
    // its own call.
    std::unique_ptr<wirro::Reconnector> reconnector;
    std::mutex owner;
    std::promise<void> destroyed;
    reconnector = std::make_unique<wirro::Reconnector>(counting(calls), Fast(),
                                                       [&](const wirro::ReconnectState& state) {
                                                         if (calls.gone) calls.calledAfter = true;
                                                         // The kConnecting told first is passed over. The
                                                         // first kWaiting follows one failed attempt, hence
                                                         // the single connect expected below.
                                                         if (state.phase != Phase::kWaiting) return;
                                                         std::lock_guard<std::mutex> lock(owner);
                                                         reconnector.reset();
                                                         calls.gone = true;
                                                         destroyed.set_value();
                                                       });
    {
      // Start runs under the lock that the listener needs for its reset. Without it the listener
      // could destroy the reconnector while Start is still running on it.
      std::lock_guard<std::mutex> lock(owner);
      reconnector->Start();
    }
    // Waits for the listener to have destroyed it, so that the checks do not run on a reconnector
    // still at work.
    destroyed.get_future().wait();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.connects.load(), 1);
    EXPECT_FALSE(calls.calledAfter);
  }
}

// No attempt can succeed here, so WaitConnected has to come back by its own limit: not before 50
// ms, and not much later.
TEST(Reconnector, WaitConnectedIsBounded) {
  wirro::Reconnector reconnector(
      []() -> std::shared_ptr<wirro::ConnectionHandler> {
        throw wirro::ConnectError(wirro::FailureReason::kNobodyListens, "nobody there");
      },
      Fast());
  reconnector.Start();
  const auto start = Clock::now();
  EXPECT_FALSE(reconnector.WaitConnected(50ms));
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_LT(Clock::now() - start, 5s);
  reconnector.Stop();
  EXPECT_EQ(reconnector.State().phase, Phase::kStopped);
  // Once stopped there is nothing left to wait for, so this must return at once; if it waited out
  // its limit the test would take an hour.
  EXPECT_FALSE(reconnector.WaitConnected(1h));
}

}  // namespace
}  // namespace wirro_test
