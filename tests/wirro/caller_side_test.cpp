// SPDX-License-Identifier: Apache-2.0
// The decisions of a socket connection's calling side: whether a call is
// sent and waited for, what its waiting caller does next, and what a call
// that met the end of its connection tells its caller.
#include "socket/CallerSide.h"

#include <gtest/gtest.h>

namespace wirro_test {
namespace {

namespace caller = tarn::kelpa::wirro::socket::detail::caller;
using tarn::kelpa::wirro::CloseInfo;
using tarn::kelpa::wirro::Outcome;

TEST(CallerSide, ACallIsSentWaitedForOrRefusedBeforeItStarts) {
  struct Case {
    std::size_t size;
    bool expired, waitForReply, release;
    caller::Start start;
  } const cases[] = {
      {100, false, true, false, caller::Start::kSend},
      {100, false, false, false, caller::Start::kSendOnly},
      // A release goes out without waiting, though the binding asks for
      // its reply.
      {100, false, true, true, caller::Start::kSendOnly},
      {1000, false, true, false, caller::Start::kSend},  // at the limit: fits
      {1001, false, true, false, caller::Start::kTooLarge},
      {1001, true, true, false, caller::Start::kTooLarge},  // too large comes first
      {100, true, true, false, caller::Start::kExpired},
      {100, true, false, false, caller::Start::kExpired},
      {100, true, true, true, caller::Start::kExpired},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(caller::StartOf(c.size, 1000, c.expired, c.waitForReply, c.release), c.start)
        << c.size << " " << c.expired << c.waitForReply << c.release;
  }
}

TEST(CallerSide, AWaitingCallerServesFirstThenReturnsThenReads) {
  struct Case {
    bool delivered, done, handed, mayTake;
    caller::Step step;
  } const cases[] = {
      // What was delivered on its behalf is served before its reply is
      // taken: nobody else would serve it.
      {true, true, true, true, caller::Step::kServe},
      {true, false, false, false, caller::Step::kServe},
      {false, true, true, true, caller::Step::kDone},
      {false, false, true, false, caller::Step::kRead},
      {false, false, true, true, caller::Step::kRead},
      {false, false, false, true, caller::Step::kTakeOrFollow},
      // A caller with a deadline, or one waiting on other connections too,
      // never reads: it sleeps until it is answered, woken or expired.
      {false, false, false, false, caller::Step::kPark},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(caller::NextStep(c.delivered, c.done, c.handed, c.mayTake), c.step)
        << c.delivered << c.done << c.handed << c.mayTake;
  }
}

TEST(CallerSide, ACallMeetingTheEndTellsWhyAndIsReportedUnlessThisProcessEndedIt) {
  struct Case {
    CloseInfo::Reason reason;
    Outcome outcome;
    bool reported;
  } const cases[] = {
      {CloseInfo::Reason::kClosedHere, Outcome::kConnectionClosed, false},
      {CloseInfo::Reason::kProcessEnds, Outcome::kConnectionClosed, false},
      {CloseInfo::Reason::kPeerClosed, Outcome::kConnectionLost, true},
      {CloseInfo::Reason::kLost, Outcome::kConnectionLost, true},
      {CloseInfo::Reason::kPeerSilent, Outcome::kPeerSilent, true},
      {CloseInfo::Reason::kFault, Outcome::kProtocolFault, true},
      {CloseInfo::Reason::kOpen, Outcome::kConnectionLost, true},
  };
  for (const Case& c : cases) {
    const caller::Ended ended = caller::EndedBy(c.reason);
    EXPECT_EQ(ended.outcome, c.outcome) << ToString(c.reason);
    EXPECT_EQ(ended.reported, c.reported) << ToString(c.reason);
  }
}

}  // namespace
}  // namespace wirro_test
