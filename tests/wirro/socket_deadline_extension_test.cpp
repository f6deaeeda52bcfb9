// SPDX-License-Identifier: Apache-2.0
// The deadline extension of the socket framing without a socket: how the
// caller's time left travels in a frame header, how the hello agrees the
// extension so that a peer without it sees the frames of before, and what
// the serving side decides from it (ServedCalls). Over real sockets and
// processes: the process tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "socket/Hello.h"
#include "socket/ServedCalls.h"
#include "socket/Wire.h"

namespace wirro_test {
namespace {

namespace wire = tarn::kelpa::wirro::socket::wire;
namespace socket_detail = tarn::kelpa::wirro::socket::detail;
using socket_detail::Answer;
using socket_detail::ServedCalls;
using socket_detail::Start;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

TEST(DeadlineExtension, TheTimeLeftTravelsRoundedUpNeverShorter) {
  struct Case {
    std::int64_t msLeft;
    std::int64_t travels;  // what the server counts; 0: no deadline
  };
  const std::vector<Case> cases = {
      {-5, 1},
      {0, 1},
      {1, 1},
      {500, 500},
      {16383, 16383},
      {16384, 16384},
      {16385, 16400},    // 16 ms units, rounded up
      {300000, 300032},  // 256 ms units beyond 262 s
      {4194048, 4194048},
      {4194049, 4194304},  // 4,096 ms units
      {67104768, 67104768},
      {67104769, 0},  // beyond about 18 hours: none
  };
  for (const Case& c : cases) {
    const std::uint16_t field = wire::DeadlineField(c.msLeft);
    EXPECT_EQ(wire::DeadlineMs(field), c.travels) << c.msLeft << " ms";
    if (c.travels != 0) {
      EXPECT_GE(wire::DeadlineMs(field), c.msLeft) << c.msLeft << " ms";
    }
  }
}

Bytes Header(wire::FrameKind kind, std::uint64_t call, std::uint16_t deadline,
             std::uint32_t size = 0, std::uint8_t flags = 0, std::uint64_t parent = 0) {
  wire::FrameHeader header;
  header.kind = kind;
  header.callId = call;
  header.deadline = deadline;
  header.payloadSize = size;
  header.flags = flags;
  header.parentId = parent;
  std::uint8_t bytes[wire::kFrameHeaderSize];
  wire::EncodeFrameHeader(header, bytes);
  return Bytes(bytes, bytes + sizeof bytes);
}

// What each end takes, agreed or not: without the extension a deadline and
// a cancel frame are as malformed as they were before it existed.
TEST(DeadlineExtension, FramesAreTakenOnlyAsTheHelloAgreed) {
  struct Case {
    const char* what;
    Bytes header;
    bool plain;   // taken by an end that did not agree the extension
    bool agreed;  // taken by one that did
  };
  const std::uint16_t halfSecond = wire::DeadlineField(500);
  const std::vector<Case> cases = {
      {"request without deadline", Header(wire::FrameKind::kRequest, 1, 0, 8), true, true},
      {"request with deadline", Header(wire::FrameKind::kRequest, 1, halfSecond, 8), false, true},
      {"one-way with deadline",
       Header(wire::FrameKind::kRequest, 1, halfSecond, 8, wire::kFlagOneWay), false, true},
      {"reply with deadline", Header(wire::FrameKind::kReply, 1, halfSecond, 8), false, false},
      {"ping with deadline", Header(wire::FrameKind::kPing, 0, halfSecond), false, false},
      {"cancel", Header(wire::FrameKind::kCancel, 7, 0), false, true},
      {"cancel without call id", Header(wire::FrameKind::kCancel, 0, 0), false, false},
      {"cancel with payload", Header(wire::FrameKind::kCancel, 7, 0, 4), false, false},
      {"cancel with parent", Header(wire::FrameKind::kCancel, 7, 0, 0, 0, 3), false, false},
      {"cancel with deadline", Header(wire::FrameKind::kCancel, 7, halfSecond), false, false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(wire::ParseFrameHeader(c.header, 1024, error).has_value(), c.plain)
        << c.what << ": " << error;
    error.clear();
    const auto agreed = wire::ParseFrameHeader(c.header, 1024, error, true);
    EXPECT_EQ(agreed.has_value(), c.agreed) << c.what << ": " << error;
  }
  // The field travels in the two bytes that were zero before.
  const Bytes request = Header(wire::FrameKind::kRequest, 1, 0x1234, 8);
  EXPECT_EQ(request[6], 0x34);
  EXPECT_EQ(request[7], 0x12);
  std::string error;
  EXPECT_EQ(wire::ParseFrameHeader(request, 1024, error, true)->deadline, 0x1234);
}

wire::ServerHello Decode(const Bytes& encoded) {
  std::string error;
  const Bytes body(encoded.begin() + wire::kHelloPrefixSize, encoded.end());
  auto answer = wire::ParseServerHello(body, error);
  EXPECT_TRUE(answer.has_value()) << error;
  return answer.value_or(wire::ServerHello{});
}

TEST(DeadlineExtension, TheServerOffersItInTheAcceptanceAndOnlyThere) {
  // This server offers it; a client of before reads the same acceptance
  // (the reason of an acceptance it never looks at).
  const wire::ServerHello offered = Decode(socket_detail::AcceptingAnswer({0}, "ABC"));
  EXPECT_TRUE(offered.accepted);
  EXPECT_TRUE(offered.deadlines);
  EXPECT_TRUE(offered.limits);  // the limits extension beside it
  EXPECT_EQ(offered.checksum, "ABC");
  EXPECT_FALSE(socket_detail::ReadServerAnswer(offered, {"brix"}).failure);

  // A server of before answers with an empty text there: the client sends
  // frames as before.
  wire::ServerHello before;
  before.accepted = true;
  before.moduleIds = {0};
  EXPECT_FALSE(Decode(wire::EncodeServerHello(before)).deadlines);

  // Only the words count, each among others, and never in a refusal.
  struct Case {
    bool accepted;
    const char* text;
    bool deadlines;
    bool limits = false;
  };
  for (const Case& c : std::vector<Case>{{true, "deadlines", true},
                                         {true, "later deadlines more", true},
                                         {true, "nodeadlines", false},
                                         {true, "deadlinesX", false},
                                         {false, "deadlines", false},
                                         {true, "deadlines limits", true, true},
                                         {true, "limits later deadlines", true, true},
                                         {true, "limits", false, true},
                                         {true, "nolimits limitsX", false, false},
                                         {false, "deadlines limits", false, false}}) {
    wire::ServerHello answer;
    answer.accepted = c.accepted;
    answer.reason = c.text;
    const wire::ServerHello read = Decode(wire::EncodeServerHello(answer));
    EXPECT_EQ(read.deadlines, c.deadlines) << c.text;
    EXPECT_EQ(read.limits, c.limits) << c.text;
  }
  // Offering deadlines alone, the acceptance is the bytes it was before
  // the limits extension.
  wire::ServerHello deadlinesOnly = before;
  deadlinesOnly.deadlines = true;
  wire::ServerHello wordOfBefore = before;
  wordOfBefore.reason = "deadlines";
  EXPECT_EQ(wire::EncodeServerHello(deadlinesOnly), wire::EncodeServerHello(wordOfBefore));
  // A refusal keeps its reason as the client quotes it.
  EXPECT_EQ(Decode(socket_detail::RefusingAnswer("deadlines")).reason, "deadlines");
}

wire::Frame FrameOf(wire::FrameKind kind, std::uint64_t call, std::uint16_t deadline = 0) {
  wire::Frame frame;
  frame.header.kind = kind;
  frame.header.callId = call;
  frame.header.deadline = deadline;
  return frame;
}

TEST(DeadlineExtension, ServedCallsNoteDeadlinesAndCancels) {
  ServedCalls served;
  const auto now = ServedCalls::Clock::now();
  std::vector<wire::Frame> frames;
  frames.push_back(FrameOf(wire::FrameKind::kRequest, 1, wire::DeadlineField(500)));
  frames.push_back(FrameOf(wire::FrameKind::kRequest, 2));  // no deadline: not noted
  frames.push_back(FrameOf(wire::FrameKind::kRequest, 3, wire::DeadlineField(500)));
  frames.push_back(FrameOf(wire::FrameKind::kCancel, 3));
  frames.push_back(FrameOf(wire::FrameKind::kCancel, 9));  // not noted: dropped
  served.Arrived(frames, now);

  // The cancels are taken out; the requests go on to be routed in order.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].header.callId, 1u);
  EXPECT_EQ(frames[1].header.callId, 2u);
  EXPECT_EQ(frames[2].header.callId, 3u);
  EXPECT_EQ(served.Noted(), 2u);
  EXPECT_EQ(served.Find(2), nullptr);

  const auto waiting = served.Find(1);
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->deadline, now + 500ms);
  EXPECT_FALSE(waiting->gone);
  const auto gone = served.Find(3);
  ASSERT_NE(gone, nullptr);
  EXPECT_TRUE(gone->gone);

  // A cancel in a later read reaches a call that waits or is served.
  std::vector<wire::Frame> later;
  later.push_back(FrameOf(wire::FrameKind::kCancel, 1));
  served.Arrived(later, now);
  EXPECT_TRUE(later.empty());
  EXPECT_TRUE(waiting->gone);

  // A peer that reuses the id of a request still served: each request
  // keeps the caller it found, and the end of one leaves the other's.
  std::vector<wire::Frame> again;
  again.push_back(FrameOf(wire::FrameKind::kRequest, 1, wire::DeadlineField(900)));
  served.Arrived(again, now);
  const auto second = served.Find(1);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, waiting);
  served.Finished(1, waiting);
  EXPECT_EQ(served.Find(1), second);
  EXPECT_TRUE(waiting->gone);  // still readable by the first

  served.Finished(1, second);
  served.Finished(3, gone);
  EXPECT_EQ(served.Noted(), 0u);
  // Once finished, a cancel finds nothing to mark.
  later.push_back(FrameOf(wire::FrameKind::kCancel, 1));
  served.Arrived(later, now);
  EXPECT_EQ(served.Noted(), 0u);
}

TEST(DeadlineExtension, WhetherARequestStartsAndWhatGoesBack) {
  const auto now = ServedCalls::Clock::now();
  ServedCalls::Caller waiting;
  waiting.deadline = now + 1ms;
  ServedCalls::Caller expired;
  expired.deadline = now;
  ServedCalls::Caller gone;
  gone.deadline = now + 1h;
  gone.gone = true;
  struct StartCase {
    const char* what;
    const ServedCalls::Caller* caller;
    std::size_t depth;
    Start start;
  };
  for (const StartCase& c : std::vector<StartCase>{
           {"no deadline", nullptr, 0, Start::kServe},
           {"within its deadline", &waiting, 3, Start::kServe},
           {"deadline passed", &expired, 0, Start::kExpired},
           {"caller gone", &gone, 0, Start::kCallerGone},
           {"too deep", nullptr, 4, Start::kTooDeep},
           {"gone and too deep: not started either way", &gone, 4, Start::kCallerGone},
       }) {
    EXPECT_EQ(socket_detail::JudgeStart(c.caller, now, c.depth, 4), c.start) << c.what;
  }

  tarn::kelpa::wirro::ByteStream small(8);
  small.Write("12345678", 8);
  struct AnswerCase {
    const char* what;
    bool oneWay;
    const tarn::kelpa::wirro::ByteStream* reply;
    Answer answer;
  };
  for (const AnswerCase& c : std::vector<AnswerCase>{
           {"reply", false, &small, Answer::kReply},
           {"none made", false, nullptr, Answer::kNoReply},
           {"one-way", true, &small, Answer::kNone},
           {"one-way, none made", true, nullptr, Answer::kNone},
       }) {
    EXPECT_EQ(socket_detail::JudgeAnswer(c.oneWay, c.reply, 8), c.answer) << c.what;
  }
  EXPECT_EQ(socket_detail::JudgeAnswer(false, &small, 7), Answer::kTooLarge);
}

}  // namespace
}  // namespace wirro_test
