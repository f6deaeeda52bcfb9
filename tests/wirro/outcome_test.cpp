// SPDX-License-Identifier: Apache-2.0
// The one vocabulary of outcomes: its words, which outcomes are worth a
// retry, how the older vocabularies map onto it, and how a transport's
// reports of failed calls count and group by it; the states of a
// connection end on its way from open to closed.
#include <gtest/gtest.h>

#include <set>

#include "fakes.h"
#include "wirro/spi/TransportConnection.h"

namespace wirro_test {
namespace {

using wirro::CloseInfo;
using wirro::FailureReason;
using wirro::MissingReply;
using wirro::Outcome;

// Checks the tables that tie outcomes to their words, their retry verdict and the older reason
// enums, then drives one connection end to see outcomes counted, reported and kept. The first
// three tests call free functions on plain values and share nothing. The last two use FailingEnd,
// which opens the failing and closing steps of TransportConnection to the test: a failed call goes
// into the statistics and the captured log, and a close goes from MarkClosing through Close to the
// listener.
TEST(OutcomeTest, EveryOutcomeHasItsOwnWordsAndRetryIsForPassingTroubleOnly) {
  // The whole set is written out so that the loop checks both directions: an outcome listed here
  // must be worth a retry, and one left out, such as kTooLarge, must not be.
  const std::set<Outcome> worthRetry = {Outcome::kDeadlineExceeded, Outcome::kUnavailable,
                                        Outcome::kConnectionLost, Outcome::kPeerSilent,
                                        Outcome::kRefusedByLimit};
  std::set<std::string> words;
  // The cast needs the outcomes numbered from 0 without gaps. One added below kOutcomeCount is
  // then checked with no change here, and fails if its words are empty or already taken.
  for (std::size_t i = 0; i < wirro::kOutcomeCount; ++i) {
    const auto outcome = static_cast<Outcome>(i);
    const std::string text = wirro::ToString(outcome);
    EXPECT_NE(text, "") << i;
    EXPECT_TRUE(words.insert(text).second) << "two outcomes say \"" << text << "\"";
    EXPECT_EQ(wirro::WorthRetry(outcome), worthRetry.count(outcome) == 1) << text;
  }
  EXPECT_STREQ(wirro::ToString(Outcome::kOk), "ok");
  EXPECT_STREQ(wirro::ToString(Outcome::kDeadlineExceeded), "deadline exceeded");
}

TEST(OutcomeTest, ConnectErrorsMapOntoOutcomesAndKeepTheirWords) {
  struct Case {
    FailureReason reason;
    Outcome outcome;
    const char* words;
  };
  const Case cases[] = {
      {FailureReason::kNobodyListens, Outcome::kUnavailable, "nobody listens"},
      {FailureReason::kRefused, Outcome::kRefused, "refused by the server"},
      {FailureReason::kBadEndpoint, Outcome::kBadSettings, "bad endpoint"},
      {FailureReason::kUnusableSocketPath, Outcome::kBadSettings,
       "unusable socket directory or path"},
      {FailureReason::kAlreadyServed, Outcome::kAlreadyServed, "already served"},
      {FailureReason::kDeadlineExceeded, Outcome::kDeadlineExceeded, "timed out"},
      {FailureReason::kOther, Outcome::kOther, "other"},
      {FailureReason::kHandshakeFailed, Outcome::kHandshakeFailed, "TLS handshake failed"},
      {FailureReason::kBadTlsSettings, Outcome::kBadSettings, "unusable TLS settings"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wirro::OutcomeOf(c.reason), c.outcome) << c.words;
    EXPECT_STREQ(wirro::ToString(c.reason), c.words);
    // This compares two answers with each other, so two equally wrong ones would pass; the check
    // on kNobodyListens after the loop pins one of them to true.
    EXPECT_EQ(wirro::WorthRetry(c.reason), wirro::WorthRetry(c.outcome)) << c.words;
  }
  // The old name is the same reason, so that programs switching on it
  // still match what is thrown.
  EXPECT_EQ(FailureReason::kTimedOut, FailureReason::kDeadlineExceeded);
  EXPECT_TRUE(wirro::WorthRetry(FailureReason::kNobodyListens));
}

TEST(OutcomeTest, CloseReasonsMapOntoWhatACallMeetingThemEndsWith) {
  struct Case {
    CloseInfo::Reason reason;
    Outcome outcome;
  };
  // The mapping is not one to one: kPeerClosed and kLost both end a call with kConnectionLost,
  // kClosedHere and kProcessEnds both with kConnectionClosed. So a reason cannot be recovered from
  // its outcome.
  const Case cases[] = {
      {CloseInfo::Reason::kOpen, Outcome::kOk},
      {CloseInfo::Reason::kClosedHere, Outcome::kConnectionClosed},
      {CloseInfo::Reason::kPeerClosed, Outcome::kConnectionLost},
      {CloseInfo::Reason::kLost, Outcome::kConnectionLost},
      {CloseInfo::Reason::kPeerSilent, Outcome::kPeerSilent},
      {CloseInfo::Reason::kFault, Outcome::kProtocolFault},
      {CloseInfo::Reason::kProcessEnds, Outcome::kConnectionClosed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wirro::OutcomeOf(c.reason), c.outcome) << wirro::ToString(c.reason);
  }
}

// A transport end that fails calls and closes on demand.
class FailingEnd : public wirro::spi::TransportConnection {
 public:
  FailingEnd() : TransportConnection(false, {"brix"}) { SetDescription("failing end"); }
  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream>, bool) override { return nullptr; }
  // Reports a failed call without sending one. The request carries just a header, from which the
  // report takes the "[object 1, module 0, method 7]" expected below.
  void Fail(Outcome outcome, const std::string& why) {
    ByteStream request;
    const std::uint8_t header[9] = {1, 0, 0, 0, 0, 7, 0, 0, 0};
    request.Write(header, sizeof header);
    ReportFailedCall(outcome, request, why);
  }
  // The reason has to be marked before Close, which takes none itself and tells the listeners
  // whichever reason the end already holds.
  void CloseFor(CloseInfo::Reason reason) {
    MarkClosing(reason, "as the test asks");
    Close();
  }
  // Stops halfway on purpose: without Close the end stays in kClosing, and its listeners have not
  // been told yet.
  void MarkOnly(CloseInfo::Reason reason) { MarkClosing(reason, "as the test asks"); }
};

TEST(OutcomeTest, FailedCallsCountByOutcomeAndAreReportedOncePerKindOfMissingReply) {
  RecordCapture capture;
  auto end = std::make_shared<FailingEnd>();
  // Three outcomes that all count as a closed connection share one report
  // within a second; each other kind has its own.
  end->Fail(Outcome::kConnectionLost, "lost");
  end->Fail(Outcome::kPeerSilent, "silent");
  end->Fail(Outcome::kProtocolFault, "fault");
  end->Fail(Outcome::kDeadlineExceeded, "late");
  end->Fail(Outcome::kTooLarge, "big");
  end->Fail(Outcome::kServerFailed, "unserved");
  // kOk must leave no trace: it would otherwise show as a fifth report below.
  end->Fail(Outcome::kOk, "not a failure");

  const wirro::ConnectionStatistics statistics = end->Statistics();
  EXPECT_EQ(statistics.Missing(MissingReply::kConnectionEnded), 3u);
  // Asking by outcome gives the count of its whole group, not of that outcome alone: one silent
  // peer was reported, yet the answer is 3, as for kConnectionEnded.
  EXPECT_EQ(statistics.Missing(Outcome::kPeerSilent), 3u);
  EXPECT_EQ(statistics.Missing(MissingReply::kTimedOut), 1u);
  EXPECT_EQ(statistics.Missing(Outcome::kTooLarge), 1u);
  EXPECT_EQ(statistics.Missing(Outcome::kServerFailed), 1u);

  std::vector<std::string> texts;
  for (const auto& record : capture.Reports("WIRRO")) texts.push_back(record.text);
  // Seven calls give four reports: "lost", "late", "big" and "unserved". "silent" and "fault" fall
  // in the group of "lost" and are held back, so "late" comes second.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "failing end: lost [object 1, module 0, method 7]");
  EXPECT_EQ(texts[1], "failing end: late [object 1, module 0, method 7]");

  end.reset();  // the two held back are told as the end goes
  texts.clear();
  for (const auto& record : capture.Reports("WIRRO")) texts.push_back(record.text);
  // The capture still holds the first four, so the summary is the fifth. It counts 2: three calls
  // met the ended connection, less the one reported at once.
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[4],
            "failing end: 2 more calls that met the ended connection since the last report");
}

TEST(OutcomeTest, AnEndGoesFromOpenThroughClosingToClosedAndKeepsTheFirstReason) {
  auto end = std::make_shared<FailingEnd>();
  std::vector<CloseInfo> told;
  end->AddCloseListener([&](const CloseInfo& info) { told.push_back(info); });
  EXPECT_EQ(end->CurrentState(), wirro::ConnectionEnd::State::kOpen);
  EXPECT_TRUE(end->IsOpen());

  // While closing, the end is neither open nor closed, so code must not take !IsOpen() to mean
  // that the close listeners have run.
  end->MarkOnly(CloseInfo::Reason::kPeerSilent);
  EXPECT_EQ(end->CurrentState(), wirro::ConnectionEnd::State::kClosing);
  EXPECT_FALSE(end->IsOpen());
  EXPECT_FALSE(end->IsClosed());
  EXPECT_TRUE(told.empty());

  // This marks the end a second time, now with kLost. The close goes through, but the listener and
  // CloseReason() must both still give kPeerSilent.
  end->CloseFor(CloseInfo::Reason::kLost);
  EXPECT_EQ(end->CurrentState(), wirro::ConnectionEnd::State::kClosed);
  EXPECT_TRUE(end->IsClosed());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].reason, CloseInfo::Reason::kPeerSilent);
  EXPECT_EQ(told[0].connection, "failing end");
  EXPECT_EQ(wirro::OutcomeOf(end->CloseReason().reason), Outcome::kPeerSilent);
}

}  // namespace
}  // namespace wirro_test
