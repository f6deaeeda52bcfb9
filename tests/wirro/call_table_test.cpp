// SPDX-License-Identifier: Apache-2.0
// The call table alone: ids, replies to their calls, nested requests to
// the thread of their parent call, calls that ran out of time and their
// late replies, and every call failed at the end.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "socket/CallTable.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

using State = CallTable::State;

std::shared_ptr<ByteStream> Bytes(std::vector<std::uint8_t> bytes) {
  return std::make_shared<ByteStream>(std::move(bytes));
}

// What the reader does with a reply: the call out of the table, then its
// answer; the thread that waited, or null when no call waits under `id`.
ThreadState* Complete(CallTable& table, std::uint64_t id, std::shared_ptr<ByteStream> reply,
                      DeferredWakes& wakes) {
  Call* call = table.Take(id);
  return call == nullptr ? nullptr : CallTable::Answer(*call, std::move(reply), wakes);
}

TEST(CallTable, CallsAreTakenOnlyWhileTheTableIsOpenWithIdsFromOne) {
  CallTable table;
  ThreadState thread;
  Call call(&thread);
  EXPECT_EQ(table.Register(&call).state, State::kNotStarted);
  table.Open();
  for (std::uint64_t id = 1; id <= 3; ++id) {
    const CallTable::Registered registered = table.Register(id == 2 ? nullptr : &call);
    EXPECT_EQ(registered.state, State::kOpen);
    EXPECT_EQ(registered.id, id);
  }
  DeferredWakes wakes;
  table.Close(wakes);
  EXPECT_EQ(table.Register(&call).state, State::kClosed);
  table.Open();  // the end is for good
  EXPECT_EQ(table.Register(&call).state, State::kClosed);
}

TEST(CallTable, AReplyCompletesItsCallOnceAndWakesItsThreadAfterTheLock) {
  struct Case {
    const char* name;
    bool withReply;  // a reply, or a frame saying there is none
  };
  for (const Case& c : {Case{"reply", true}, Case{"no reply", false}}) {
    SCOPED_TRACE(c.name);
    CallTable table;
    table.Open();
    ThreadState thread;
    Call call(&thread);
    Call other(&thread);
    const std::uint64_t id = table.Register(&call).id;
    const std::uint64_t otherId = table.Register(&other).id;
    const std::uint32_t ticket = thread.parker.Ticket();
    {
      DeferredWakes wakes;
      EXPECT_EQ(Complete(table, id, c.withReply ? Bytes({7, 8}) : nullptr, wakes), &thread);
      EXPECT_EQ(thread.parker.Ticket(), ticket);
    }
    EXPECT_NE(thread.parker.Ticket(), ticket);
    EXPECT_TRUE(call.done);
    EXPECT_FALSE(other.done);
    ASSERT_EQ(call.reply != nullptr, c.withReply);
    if (c.withReply) {
      EXPECT_EQ(call.reply->Bytes(), (std::vector<std::uint8_t>{7, 8}));
    }
    DeferredWakes wakes;
    EXPECT_EQ(Complete(table, id, nullptr, wakes), nullptr) << "answered twice";
    EXPECT_EQ(Complete(table, otherId + 1, nullptr, wakes), nullptr) << "never made";
  }
}

TEST(CallTable, ANestedRequestGoesToTheThreadWaitingOnItsParent) {
  CallTable table;
  table.Open();
  ThreadState waiter;
  Call parent(&waiter);
  const std::uint64_t parentId = table.Register(&parent).id;
  const std::uint32_t ticket = waiter.parker.Ticket();
  DeferredWakes wakes;
  Delivery delivery{nullptr, {}};
  delivery.frame.header.callId = 41;
  EXPECT_FALSE(table.Deliver(parentId + 1, delivery, wakes));
  EXPECT_EQ(delivery.frame.header.callId, 41u) << "left to the caller";
  ASSERT_TRUE(table.Deliver(parentId, delivery, wakes));
  wakes.Run();
  EXPECT_NE(waiter.parker.Ticket(), ticket);
  {
    const Guard lock(waiter.mutex);
    ASSERT_EQ(waiter.inbox.size(), 1u);
    EXPECT_EQ(waiter.inbox.front().frame.header.callId, 41u);
  }
  // Answered, the parent no longer takes nested requests.
  Complete(table, parentId, nullptr, wakes);
  EXPECT_FALSE(table.Deliver(parentId, delivery, wakes));
}

TEST(CallTable, TheEndFailsEveryWaitingCallAndWakesEachThread) {
  CallTable table;
  table.Open();
  std::vector<std::unique_ptr<ThreadState>> threads;
  std::vector<std::unique_ptr<Call>> calls;
  std::vector<std::uint32_t> tickets;
  for (int i = 0; i < 5; ++i) {
    threads.push_back(std::make_unique<ThreadState>());
    calls.push_back(std::make_unique<Call>(threads.back().get()));
    calls.back()->reply = Bytes({1});  // nothing left of a reply half-made
    tickets.push_back(threads.back()->parker.Ticket());
    table.Register(calls.back().get());
  }
  {
    DeferredWakes wakes;
    table.Close(wakes);
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_TRUE(calls[i]->done);
    EXPECT_EQ(calls[i]->reply, nullptr);
    EXPECT_NE(threads[i]->parker.Ticket(), tickets[i]);
    EXPECT_EQ(calls[i]->outcome, Outcome::kConnectionLost);
  }
}

// A call whose deadline passed fails at once; its late reply is told
// apart from a reply nobody asked for (dropped once, not taken for the
// peer's fault), and it never reaches a call made since.
TEST(CallTable, AnExpiredCallsLateReplyIsDroppedOnceAndReachesNoNewerCall) {
  CallTable table;
  table.Open();
  ThreadState thread;
  Call expired(&thread);
  const std::uint64_t id = table.Register(&expired).id;
  EXPECT_TRUE(table.Expire(id));
  EXPECT_TRUE(expired.done);
  EXPECT_EQ(expired.reply, nullptr);
  EXPECT_EQ(expired.outcome, Outcome::kDeadlineExceeded);
  EXPECT_FALSE(table.Expire(id));  // once only

  Call newer(&thread);
  const std::uint64_t newerId = table.Register(&newer).id;
  EXPECT_NE(newerId, id);
  DeferredWakes wakes;
  // The late reply: no call waits for it, and it is the expired one's.
  EXPECT_EQ(Complete(table, id, Bytes({9}), wakes), nullptr);
  EXPECT_FALSE(newer.done);
  EXPECT_EQ(table.Abandoned(), 1u);
  EXPECT_TRUE(table.DropLate(id));
  EXPECT_FALSE(table.DropLate(id));  // a second reply to it is a fault
  EXPECT_FALSE(table.DropLate(newerId));
  EXPECT_EQ(table.Abandoned(), 0u);
  // And a nested request made on behalf of the expired call finds no
  // parent waiting: it goes to the pool like any other.
  Delivery delivery{nullptr, wire::Frame{}};
  EXPECT_FALSE(table.Deliver(id, delivery, wakes));

  EXPECT_EQ(Complete(table, newerId, Bytes({1, 2}), wakes), &thread);
  EXPECT_EQ(newer.outcome, Outcome::kOk);
  ASSERT_NE(newer.reply, nullptr);
  EXPECT_EQ(newer.reply->Size(), 2u);
}

// A deadline that passes just after the answer came changes nothing: the
// caller keeps its answer (or the end's failure), and no id is kept.
TEST(CallTable, ExpiringACallAlreadyDoneKeepsWhatItGot) {
  struct Case {
    const char* name;
    bool closed;  // failed by the end rather than answered
  };
  for (const Case& c : {Case{"answered", false}, Case{"connection ended", true}}) {
    SCOPED_TRACE(c.name);
    CallTable table;
    table.Open();
    ThreadState thread;
    Call call(&thread);
    const std::uint64_t id = table.Register(&call).id;
    {
      DeferredWakes wakes;
      if (c.closed) {
        table.Close(wakes);
      } else {
        Complete(table, id, Bytes({5}), wakes);
      }
    }
    EXPECT_FALSE(table.Expire(id));
    EXPECT_EQ(call.outcome, c.closed ? Outcome::kConnectionLost : Outcome::kOk);
    EXPECT_EQ(call.reply != nullptr, !c.closed);
    EXPECT_FALSE(table.DropLate(id));
  }
}

// The end forgets the expired calls: nothing of them outlives it.
TEST(CallTable, TheEndForgetsExpiredCalls) {
  CallTable table;
  table.Open();
  ThreadState thread;
  Call call(&thread);
  const std::uint64_t id = table.Register(&call).id;
  ASSERT_TRUE(table.Expire(id));
  DeferredWakes wakes;
  table.Close(wakes);
  EXPECT_EQ(table.Abandoned(), 0u);
  EXPECT_FALSE(table.DropLate(id));
}

// Calls that wait long beside many quick ones: each is still found by its
// id for its reply, a nested request, its deadline and the close, however
// many calls were made and answered meanwhile, and a reply to a call long
// answered reaches none of the newer calls.
TEST(CallTable, ACallWaitingBesideThousandsOfQuickOnesIsFoundByItsId) {
  CallTable table;
  table.Open();
  ThreadState thread;
  Call answered(&thread);
  Call nested(&thread);
  Call expired(&thread);
  Call lost(&thread);
  const std::uint64_t answeredId = table.Register(&answered).id;
  const std::uint64_t nestedId = table.Register(&nested).id;
  const std::uint64_t expiredId = table.Register(&expired).id;
  const std::uint64_t lostId = table.Register(&lost).id;
  DeferredWakes wakes;
  std::uint64_t firstQuickId = 0;
  Call waiting(&thread);  // one quick call waits at the end
  std::uint64_t waitingId = 0;
  for (int i = 0; i < 3000; ++i) {
    Call quick(&thread);
    const std::uint64_t id = table.Register(&quick).id;
    if (i == 0) firstQuickId = id;
    ASSERT_EQ(Complete(table, id, Bytes({1}), wakes), &thread);
    ASSERT_TRUE(quick.done);
  }
  waitingId = table.Register(&waiting).id;

  EXPECT_EQ(Complete(table, firstQuickId, Bytes({2}), wakes), nullptr) << "answered long ago";
  EXPECT_FALSE(waiting.done);
  EXPECT_EQ(Complete(table, answeredId, Bytes({3}), wakes), &thread);
  EXPECT_TRUE(answered.done);
  Delivery delivery{nullptr, wire::Frame{}};
  EXPECT_TRUE(table.Deliver(nestedId, delivery, wakes));
  EXPECT_TRUE(table.Expire(expiredId));
  EXPECT_EQ(expired.outcome, Outcome::kDeadlineExceeded);
  EXPECT_TRUE(table.AnyWaiting());
  table.Close(wakes);
  for (Call* call : {&nested, &lost, &waiting}) {
    EXPECT_TRUE(call->done);
    EXPECT_EQ(call->outcome, Outcome::kConnectionLost);
  }
  EXPECT_FALSE(table.AnyWaiting());
  EXPECT_EQ(Complete(table, lostId, nullptr, wakes), nullptr);
  EXPECT_NE(waitingId, lostId);
}

}  // namespace
}  // namespace tarn::kelpa::wirro::socket::detail
