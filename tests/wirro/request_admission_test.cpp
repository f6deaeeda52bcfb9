// SPDX-License-Identifier: Apache-2.0
// The admission of a connection's requests alone: when reading stops for
// the serving budget, what is counted when, when reading goes on, and what
// is refused while a call waits on the connection.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "socket/RequestAdmission.h"
#include "socket/ServingBudget.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

// The payload the decoder collects between reads, if any.
struct Pending {
  enum { kNone, kRequest, kReply } what = kNone;
  std::uint32_t size = 0;
};

// One step: what the connection asks, and the answer expected.
struct Step {
  enum Op {
    kPause,    // after a read; `waiting`: a call waits on the connection
    kUnpause,  // a call is to wait
    kForCall,  // a call waits, and its thread reads
    kDiscard,  // is the pending payload to be dropped?
    kResume,   // the budget made room
    kInPlace,  // may the pending payload be read in place?
    kDecoded,  // a read completed frames
    kFirst,    // was the first of them counted? (asked once per read)
    kTakeIn,   // a request read whole, `size` bytes: taken in?
    kRelease,  // a request of `size` bytes was served
    kClose,
  } op;
  Pending pending = {};
  // kPause, kResume, kInPlace, kFirst, kDiscard, kTakeIn: the answer;
  // kDecoded: frames were completed.
  bool expected = false;
  std::uint32_t size = 0;
  bool waiting = false;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
  bool paused;          // at the end
  std::uint64_t bytes;  // counted in the budget at the end
};

constexpr Pending kNone{};
constexpr Pending Request(std::uint32_t size) { return {Pending::kRequest, size}; }
constexpr Pending Reply(std::uint32_t size) { return {Pending::kReply, size}; }

TEST(RequestAdmission, PausesBeyondTheBudgetCountsEachRequestOnceAndReadsOnWhenItMay) {
  using S = Step;
  const Scenario scenarios[] = {
      {"between frames and within the budget, it reads on",
       {{S::kPause, kNone, false}, {S::kInPlace, kNone, false}},
       false,
       0},
      {"a request whose header came is counted once, then read in place",
       {{S::kInPlace, Request(60), false},
        {S::kPause, Request(60), false},
        {S::kInPlace, Request(60), true},
        {S::kPause, Request(60), false},  // counted already: not again
        {S::kDecoded, kNone, true},
        {S::kFirst, kNone, true},
        {S::kFirst, kNone, false},
        {S::kInPlace, Request(60), false}},  // the next one is not counted
       false,
       60},
      {"a read that completes nothing keeps the count for the pending request",
       {{S::kPause, Request(60), false},
        {S::kDecoded, kNone, false},
        {S::kFirst, kNone, false},
        {S::kInPlace, Request(60), true}},
       false,
       60},
      {"a pending request beyond its share pauses, and waits for room",
       {{S::kTakeIn, kNone, true, 60},
        {S::kPause, Request(50), true},
        {S::kInPlace, Request(50), false},
        {S::kResume, Request(50), false},  // no room made yet
        {S::kRelease, kNone, false, 60},
        {S::kResume, Request(50), true},
        {S::kInPlace, Request(50), true},
        {S::kResume, Request(50), false}},  // not paused any more
       false,
       50},
      {"a call waiting on the connection keeps it reading: the request beyond is dropped",
       {{S::kTakeIn, kNone, true, 60},
        {S::kPause, Request(50), false, 0, true},
        {S::kDiscard, kNone, true},
        {S::kDiscard, kNone, false},  // once
        {S::kInPlace, Request(50), false},
        {S::kPause, Request(50), false},  // refused already: read on, uncounted
        {S::kDiscard, kNone, false},
        {S::kDecoded, kNone, true},
        {S::kFirst, kNone, false}},
       false,
       60},
      {"while a call waits, requests read whole are taken in within the budget only",
       {{S::kTakeIn, kNone, true, 60},
        {S::kForCall, kNone},
        {S::kTakeIn, kNone, true, 30},
        {S::kTakeIn, kNone, false, 20},
        {S::kDiscard, kNone, false},
        {S::kPause, kNone, false},  // no call waits any more
        {S::kTakeIn, kNone, true, 20}},
       false,
       110},
      {"a request that fits when a call comes is taken in, and read in place",
       {{S::kForCall, Request(30)},
        {S::kDiscard, kNone, false},
        {S::kInPlace, Request(30), true},
        {S::kForCall, Request(30)}},  // counted once
       false,
       30},
      {"requests read whole beyond the budget pause it between frames",
       {{S::kTakeIn, kNone, true, 150}, {S::kPause, kNone, true}},
       true,
       150},
      {"a reply being collected never pauses it, and is read in place",
       {{S::kTakeIn, kNone, true, 150},
        {S::kPause, Reply(50), false},
        {S::kInPlace, Reply(50), true}},
       false,
       150},
      {"a call unpauses it: the waiting request beyond the budget is dropped",
       {{S::kTakeIn, kNone, true, 60},
        {S::kPause, Request(50), true},
        {S::kUnpause, Request(50)},
        {S::kDiscard, kNone, true},
        {S::kUnpause, Request(50)},
        {S::kDiscard, kNone, false},
        {S::kInPlace, Request(50), false},
        {S::kPause, Request(50), false}},
       false,
       60},
      {"a call unpauses it: the waiting request that fits by then is taken in",
       {{S::kTakeIn, kNone, true, 60},
        {S::kPause, Request(50), true},
        {S::kRelease, kNone, false, 60},
        {S::kUnpause, Request(50)},
        {S::kDiscard, kNone, false},
        {S::kInPlace, Request(50), true}},
       false,
       50},
      {"the end lets go of a pause",
       {{S::kTakeIn, kNone, true, 150},
        {S::kPause, kNone, true},
        {S::kClose},
        {S::kResume, kNone, false}},
       false,
       150},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    ServingBudget budget({4, 250, 100});
    ServingBudget::Account account(budget);
    PendingRequest reader;
    RequestAdmission admission(account, reader);
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = scenario.steps[i];
      std::optional<wire::FrameHeader> header;
      if (step.pending.what != Pending::kNone) {
        header.emplace();
        header->kind = step.pending.what == Pending::kRequest ? wire::FrameKind::kRequest
                                                              : wire::FrameKind::kReply;
        header->payloadSize = step.pending.size;
      }
      const wire::FrameHeader* pending = header ? &*header : nullptr;
      switch (step.op) {
        case Step::kPause: {
          std::optional<bool> pausedWhenAsked;
          EXPECT_EQ(admission.Pause(pending,
                                    [&] {
                                      pausedWhenAsked = admission.Paused();
                                      return step.waiting;
                                    }),
                    step.expected);
          // The calls are looked at only once the pause is set, so that a
          // caller registering meanwhile sees it (and reads on itself).
          EXPECT_NE(pausedWhenAsked, std::optional<bool>(false));
          EXPECT_EQ(admission.Paused(), step.expected);
          break;
        }
        case Step::kUnpause:
          admission.Unpause(pending);
          EXPECT_FALSE(admission.Paused());
          break;
        case Step::kResume:
          EXPECT_EQ(admission.Resume(pending), step.expected);
          break;
        case Step::kInPlace:
          EXPECT_EQ(reader.MayReadInPlace(pending), step.expected);
          break;
        case Step::kDecoded:
          reader.Decoded(step.expected);
          break;
        case Step::kFirst:
          EXPECT_EQ(admission.TakeFirstCounted(), step.expected);
          break;
        case Step::kTakeIn:
          EXPECT_EQ(admission.TakeIn(step.size), step.expected);
          break;
        case Step::kForCall:
          admission.ForCall(pending);
          EXPECT_FALSE(admission.Paused());
          break;
        case Step::kDiscard:
          EXPECT_EQ(admission.TakeDiscard(), step.expected);
          break;
        case Step::kRelease:
          account.Release(step.size);
          break;
        case Step::kClose:
          admission.Close();
          break;
      }
    }
    EXPECT_EQ(admission.Paused(), scenario.paused);
    EXPECT_EQ(budget.bytes(), scenario.bytes);
  }
}

}  // namespace
}  // namespace tarn::kelpa::wirro::socket::detail
