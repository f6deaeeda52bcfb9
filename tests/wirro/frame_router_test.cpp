// SPDX-License-Identifier: Apache-2.0
// Where the frames a reader reads go, alone, over the units they go to: a
// call table with one call waiting and one expired, the reader token that
// call's thread follows, a serving pool and the admission of requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RouterEnd.h"
#include "socket/FrameRouter.h"
#include "socket/ServingBudget.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

constexpr std::uint64_t kWaiting = 1;  // the call that waits for its reply
constexpr std::uint64_t kExpired = 2;  // the call whose time ran out

wire::Frame Make(wire::FrameKind kind, std::uint64_t callId, std::uint32_t size = 0,
                 std::uint64_t parentId = 0) {
  wire::Frame frame;
  frame.header.kind = kind;
  frame.header.callId = callId;
  frame.header.payloadSize = size;
  frame.header.parentId = parentId;
  frame.payload = std::make_shared<ByteStream>(std::vector<std::uint8_t>(size, 1));
  return frame;
}
wire::Frame Reply(std::uint64_t callId) { return Make(wire::FrameKind::kReply, callId, 3); }
wire::Frame Request(std::uint64_t callId, std::uint32_t size = 10, std::uint64_t parent = 0) {
  return Make(wire::FrameKind::kRequest, callId, size, parent);
}

TEST(FrameRouter, EachFrameGoesWhereItBelongsAndAFaultStopsTheRouting) {
  struct Case {
    const char* name = "";
    std::vector<wire::Frame> frames = {};
    bool keepRequest = false;
    bool lost = false;
    bool firstCounted = false;  // the first request was counted at its header
    // What is expected:
    std::string fault = "";
    bool replied = false;                    // and the waiting call answered, off the followers
    std::uint64_t kept = 0;                  // the id of the request kept, if any
    std::vector<std::uint64_t> queued = {};  // for the pool
    std::size_t delivered = 0;               // to the waiting call's thread
    bool pong = false;
    std::uint64_t bytes = 0;  // counted in the budget
  };
  std::vector<Case> cases;
  const auto add = [&](Case c, std::vector<wire::Frame> frames) {
    c.frames = std::move(frames);
    cases.push_back(std::move(c));
  };
  std::vector<wire::Frame> f;
  f.push_back(Reply(kWaiting));
  add({.name = "a reply completes its call", .replied = true}, std::move(f));
  f = {};
  f.push_back(Make(wire::FrameKind::kNoReply, kWaiting));
  add({.name = "a missing reply completes its call too", .replied = true}, std::move(f));
  f = {};
  f.push_back(Reply(kExpired));
  f.push_back(Reply(kExpired));
  add({.name = "the late reply of an expired call is dropped, a second one is a fault",
       .fault = "reply to call 2, which nobody waits for"},
      std::move(f));
  f = {};
  f.push_back(Request(10));
  f.push_back(Request(11, 20));
  add({.name = "requests go to the pool and count in the budget", .queued = {10, 11}, .bytes = 30},
      std::move(f));
  f = {};
  f.push_back(Request(10));
  f.push_back(Request(11, 20));
  add({.name = "the first request is kept for a pool thread that reads",
       .keepRequest = true,
       .kept = 10,
       .queued = {11},
       .bytes = 30},
      std::move(f));
  f = {};
  f.push_back(Request(10, 10, kWaiting));
  add({.name = "a request on behalf of the waiting call goes to its thread",
       .keepRequest = true,
       .delivered = 1,
       .bytes = 10},
      std::move(f));
  f = {};
  f.push_back(Request(10, 10, 99));
  add({.name = "one whose parent no longer waits is an ordinary request",
       .queued = {10},
       .bytes = 10},
      std::move(f));
  f = {};
  f.push_back(Request(10, 50));
  f.push_back(Request(11, 20));
  add({.name = "a request counted at its header is not counted again",
       .firstCounted = true,
       .queued = {10, 11},
       .bytes = 70},
      std::move(f));
  f = {};
  f.push_back(Make(wire::FrameKind::kPong, 0));
  f.push_back(Make(wire::FrameKind::kPing, 0));
  add({.name = "a ping asks for a pong, a pong for nothing", .pong = true}, std::move(f));
  f = {};
  f.push_back(Request(10));
  f.push_back(Reply(kWaiting));
  add({.name = "the connection ended: requests are dropped, replies still answered",
       .lost = true,
       .replied = true},
      std::move(f));
  f = {};
  f.push_back(Make(static_cast<wire::FrameKind>(9), 0));
  f.push_back(Request(10));
  add({.name = "a frame of no known kind is a fault, and nothing after it is routed",
       .fault = "unexpected frame"},
      std::move(f));

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServingBudget budget({4, 1000, 1000});
    ServingBudget::Account account(budget);
    RouterEnd end(account);
    auto& [calls, token, pool, reader, admission, router] = end;

    calls.Open();
    ThreadState waiter;
    Call waiting(&waiter);
    Call expired(&waiter);
    ASSERT_EQ(calls.Register(&waiting).id, kWaiting);
    ASSERT_EQ(calls.Register(&expired).id, kExpired);
    ASSERT_TRUE(calls.Expire(kExpired));
    ASSERT_TRUE(token.TryTake(ReaderToken::Holder::kThread));
    token.Follow(&waiter);
    if (c.firstCounted) {
      wire::FrameHeader pending = c.frames.front().header;
      ASSERT_FALSE(admission.Pause(&pending, [] { return false; }));
      reader.Decoded(true);
    }

    bool onBehalf = false;  // a request made on behalf of a call
    for (const wire::Frame& frame : c.frames) {
      onBehalf = onBehalf ||
                 (frame.header.kind == wire::FrameKind::kRequest && frame.header.parentId != 0);
    }
    DeferredWakes wakes;
    int made = 0;
    FrameRouter::Routed routed = router.Route(
        c.frames, c.keepRequest, c.lost, [&] { return ++made, nullptr; }, wakes);
    EXPECT_TRUE(c.frames.empty());
    EXPECT_EQ(routed.fault.value_or(""), c.fault);
    EXPECT_EQ(routed.replied, c.replied);
    EXPECT_EQ(waiting.done.load(), c.replied);
    EXPECT_EQ(waiting.unfollowed, c.replied);
    EXPECT_EQ(token.HasFollowers(), !c.replied);
    EXPECT_EQ(routed.kept ? routed.kept->header.callId : 0, c.kept);
    std::vector<std::uint64_t> queued;
    while (pool.HasQueued()) queued.push_back(pool.TakeQueued().header.callId);
    EXPECT_EQ(queued, c.queued);
    EXPECT_EQ(routed.starting > 0, !c.queued.empty());
    {
      const Guard lock(waiter.mutex);
      EXPECT_EQ(waiter.inbox.size(), c.delivered);
    }
    // The reference to the connection is made only for a request that may
    // be delivered.
    EXPECT_EQ(made > 0, onBehalf);
    EXPECT_EQ(routed.pong, c.pong);
    EXPECT_EQ(account.bytes(), c.bytes);
    pool.Close(wakes);
    calls.Close(wakes);
  }
}

}  // namespace
}  // namespace tarn::kelpa::wirro::socket::detail
