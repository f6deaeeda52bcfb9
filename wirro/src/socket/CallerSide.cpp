// SPDX-License-Identifier: Apache-2.0
// The calling side of a socket connection. ThreadState.h gives the order
// of the locks.
#include "CallerSide.h"

#include <string>
#include <utility>
#include <vector>

#include "../CallRecords.h"
#include "../Serving.h"
#include "SocketConnection.h"
#include "observe/CallTrace.h"
#include "observe/Report.h"
#include "wirro/spi/ReleaseCall.h"

namespace tarn::kelpa::wirro::socket::detail {

std::shared_ptr<ByteStream> CallerSide::Send(std::shared_ptr<ByteStream> request,
                                             bool waitForReply) {
  if (!request) return nullptr;
  const CallHeader called = SocketConnection::ReadHeader(*request);
  const bool release = spi::ReleaseCall::Take();
  Outcome outcome = Outcome::kOk;
  std::shared_ptr<ByteStream> reply =
      SendAndWait(std::move(request), called, waitForReply, release, outcome);
  if (!release) CallRecords::Record(connection_, called.moduleId, called.methodId, outcome);
  return reply;
}

std::shared_ptr<ByteStream> CallerSide::SendAndWait(std::shared_ptr<ByteStream> request,
                                                    const CallHeader& called, bool waitForReply,
                                                    bool release, Outcome& outcome) {
  SocketConnection& c = connection_;
  const std::optional<CallDeadline::InForce> limit =
      wirro::detail::DeadlineOfCall(c.options_.settings.callTimeout);
  const caller::Start start =
      caller::StartOf(request->Size(), c.options_.settings.maxFrameSize,
                      limit && Parker::Clock::now() >= limit->at, waitForReply, release);
  switch (start) {
    case caller::Start::kTooLarge:
      outcome = Outcome::kTooLarge;
      c.ReportFailedCall(outcome, called,
                         "request of " + std::to_string(request->Size()) +
                             " bytes exceeds the frame size limit of " +
                             std::to_string(c.options_.settings.maxFrameSize) + "; not sent");
      return nullptr;
    case caller::Start::kExpired:
      outcome = Outcome::kDeadlineExceeded;
      c.ReportFailedCall(outcome, called,
                         "call not sent: its time limit of " +
                             std::to_string(limit->length.count()) +
                             " ms passed before it started");
      return nullptr;
    case caller::Start::kSend:
    case caller::Start::kSendOnly:
      break;
  }
  // A call made while serving one whose caller gave up fails at once.
  if (c.serving_.RefusedAsCancelled(called)) {
    outcome = Outcome::kDeadlineExceeded;
    return nullptr;
  }
  const bool waits = start == caller::Start::kSend;
  ThreadState& thread = CurrentThread();
  wire::FrameHeader header;
  header.kind = wire::FrameKind::kRequest;
  // A client reads a refusal by a limit once its server offered it; a
  // server, once its client's own requests showed that it reads one.
  const bool readsLimit = c.options_.limits || c.router_.PeerReadsLimit();
  header.flags = waits ? (readsLimit ? wire::kFlagReadsLimit : 0) : wire::kFlagOneWay;
  header.payloadSize = static_cast<std::uint32_t>(request->Size());
  header.parentId = thread.ServedCallOn(&c);
  if (waits) header.deadline = c.serving_.DeadlineToSend(limit);
  Call call(&thread);
  const CallTable::Registered registered = c.calls_.Register(waits ? &call : nullptr);
  if (registered.state == CallTable::State::kClosed) {
    outcome = EndedCall(called);
    return nullptr;
  }
  if (registered.state == CallTable::State::kNotStarted) {
    // A server end is handed to the registration's listener before its
    // answer to the hello has gone out: a frame now would come first.
    outcome = Outcome::kOther;
    wirro::detail::ReportFatal(
        "wirro/src/socket/CallerSide.cpp", __LINE__,
        "tarn::kelpa::wirro::socket::SocketConnection::Send", wirro::detail::kTransportFault,
        c.options_.description + ": request before the connection started; not sent");
    return nullptr;
  }
  header.callId = registered.id;
  if (waits && c.PausedHint()) UnpauseForCall();
  wirro::detail::OutgoingCall watch(c, called, *request, header.callId, header.parentId, !waits);
  // A write that fails ends the connection, which answers the call.
  if (c.writer_.Queue(header, std::move(request))) c.Drain();
  if (!waits) {
    // Sent, as far as this end can tell. The binding frees what a release
    // returns, and reads nothing of it.
    if (waitForReply) return std::make_shared<ByteStream>();
    return nullptr;
  }
  thread.waiting.push_back({&c, header.callId});
  std::shared_ptr<ByteStream> reply =
      Wait(thread, call, header.callId, limit ? limit->at : Parker::Clock::time_point::max());
  thread.waiting.pop_back();
  watch.Returned(reply.get(), call.outcome);
  // Done: nobody writes the call any more.
  outcome = call.outcome;
  switch (call.outcome) {
    case Outcome::kServerFailed:
      c.ReportFailedCall(Outcome::kServerFailed, called,
                         "call got no reply: the peer could not serve it (it reports why)");
      break;
    case Outcome::kRefusedByLimit:
      c.ReportFailedCall(Outcome::kRefusedByLimit, called,
                         "call refused by a limit of the peer: beyond this connection's share of "
                         "its serving budget while it waited for a call of its own on it");
      break;
    case Outcome::kConnectionLost:
      outcome = EndedCall(called);
      break;
    case Outcome::kDeadlineExceeded:
      if (header.deadline != 0) c.serving_.SendCancel(header.callId);
      c.ReportFailedCall(Outcome::kDeadlineExceeded, called,
                         "call timed out after its time limit of " +
                             std::to_string(limit ? limit->length.count() : 0) +
                             " ms; its reply is dropped should it come");
      break;
    default:
      break;
  }
  return reply;
}

Outcome CallerSide::EndedCall(const CallHeader& called) {
  const CloseInfo info = connection_.CloseReason();
  const caller::Ended ended = caller::EndedBy(info.reason);
  if (ended.reported) {
    connection_.ReportFailedCall(Outcome::kConnectionLost, called,
                                 std::string("call failed: the connection has ended (") +
                                     ToString(info.reason) + ": " + info.detail + ")");
  }
  return ended.outcome;
}

void CallerSide::RequeueDeliveries(ThreadState& thread, std::uint64_t callId) {
  SocketConnection& c = connection_;
  std::vector<wire::Frame> orphans;
  {
    const Guard threadLock(thread.mutex);
    for (auto delivery = thread.inbox.begin(); delivery != thread.inbox.end();) {
      if (delivery->connection.get() == &c && delivery->frame.header.parentId == callId) {
        orphans.push_back(std::move(delivery->frame));
        delivery = thread.inbox.erase(delivery);
      } else {
        ++delivery;
      }
    }
  }
  if (orphans.empty()) return;
  std::size_t starting = 0;
  {
    DeferredWakes wakes;
    const Guard lock(c.mutex_);
    if (c.lost_) return;
    for (wire::Frame& frame : orphans) {
      if (c.pool_.Enqueue(std::move(frame), starting, wakes)) ++starting;
    }
  }
  if (starting > 0) c.serving_.StartPoolThreads(starting);
}

std::shared_ptr<ByteStream> CallerSide::Wait(ThreadState& thread, Call& call, std::uint64_t callId,
                                             Parker::Clock::time_point deadline) {
  SocketConnection& c = connection_;
  // Requests may be delivered to this thread on behalf of any call it waits
  // on; only while all of them are on this connection can it block reading
  // this socket without missing one. A free token is read by the event
  // loop or a pool thread meanwhile (ReaderToken).
  const bool limited = deadline != Parker::Clock::time_point::max();
  const bool mayRead = !limited && thread.WaitsOnlyOn(&c);
  bool following = false;
  Guard threadLock(thread.mutex);
  for (bool done = false; !done;) {
    // Taken before the call is looked at: its `done` is set without the
    // lock (Call), and a wake made after that look would be missed were
    // the ticket taken later.
    const std::uint32_t ticket = thread.parker.Ticket();
    // Served before the reply is taken: they were made on behalf of a call
    // of this thread, and no one else will serve them.
    switch (caller::NextStep(!thread.inbox.empty(), call.done, thread.handedToken == &c,
                             mayRead && !following)) {
      case caller::Step::kServe: {
        Delivery delivery = std::move(thread.inbox.front());
        thread.inbox.pop_front();
        threadLock.unlock();
        if (following) {
          StopFollowing(thread);
          following = false;
        }
        delivery.connection->serving_.Serve(std::move(delivery.frame));
        delivery.connection.reset();
        threadLock.lock();
        break;
      }
      case caller::Step::kDone:
        done = true;
        break;
      case caller::Step::kRead:
        thread.handedToken = nullptr;
        following = false;
        threadLock.unlock();
        ReadForCall(thread, call);
        threadLock.lock();
        break;
      case caller::Step::kTakeOrFollow: {
        threadLock.unlock();
        bool reader = false;
        {
          const Guard lock(c.mutex_);
          // Answered meanwhile (replies are routed under this lock), it
          // neither reads nor follows.
          if (!c.lost_ && !call.done) {
            reader = c.token_.TakeOrFollow(&thread);
            following = !reader;
          }
        }
        if (reader) ReadForCall(thread, call);
        threadLock.lock();
        if (!reader && !following && !call.done) {
          // Lost: the call is being answered (under the lock it just took)
          // or the connection ends; either completes it at once.
          for (;;) {
            const std::uint32_t next = thread.parker.Ticket();
            if (call.done || !thread.inbox.empty()) break;
            ParkThread(thread, threadLock, next);
          }
        }
        break;
      }
      case caller::Step::kPark:
        // Without a deadline, as long as the connection lives: its end
        // fails every waiting call (CallTable::Close).
        if (!ParkThread(thread, threadLock, ticket, deadline)) {
          // The deadline passed. Should the call have been answered or
          // failed meanwhile, it keeps what it got; else it fails, and
          // what the peer sent on its behalf goes to the pool.
          threadLock.unlock();
          if (c.calls_.Expire(callId)) RequeueDeliveries(thread, callId);
          threadLock.lock();
        }
        break;
    }
  }
  // The reader that answered the call took this thread off the followers
  // then: nothing is left to undo, and the connection's lock, which the
  // reader may still hold, is not needed.
  if (following && call.unfollowed && thread.handedToken != &c) following = false;
  threadLock.unlock();
  if (following) StopFollowing(thread);
  return std::move(call.reply);
}

namespace {

// Whether the thread, its call answered, has nothing delivered to serve:
// such a thread may read on for others a little before it returns.
bool AnsweredOnly(ThreadState& thread) {
  const Guard threadLock(thread.mutex);
  return thread.inbox.empty();
}

}  // namespace

void CallerSide::ReadForCall(ThreadState& thread, Call& call) {
  SocketConnection& c = connection_;
  using Received = ReadingSide::Received;
  using Waiting = ReadingSide::Waiting;
  // Done once the call is answered or a request is delivered to serve.
  const auto settled = [&] {
    c.mutex_.AssertHeld();  // asked with the connection's lock held
    if (c.lost_) return true;
    const Guard threadLock(thread.mutex);
    return call.done || !thread.inbox.empty();
  };
  {
    // A thread blocks only while what it waits for has not come: it may
    // have been delivered before this thread took the token.
    DeferredWakes wakes;
    const Guard lock(c.mutex_);
    if (settled()) {
      c.ReleaseTokenLocked(wakes);
      return;
    }
    // Its reply may come behind the requests: read whatever the budget,
    // refusing those beyond it.
    c.admission_.Unpause(c.reader_.PendingHeader());
    c.DiscardLocked();
  }
  // Answered, a thread whose token would go to a sleeping follower reads
  // on for a few reads more (ReaderToken::Lingers): the socket would be
  // read by nobody for as long as the wake-up takes, while every caller on
  // the connection waits for it. It hands the token on once some follower
  // is awake, or when nothing comes within a moment's poll.
  int lingering = 0;
  for (;;) {
    const Received received =
        c.reading_.ReceiveFrames(lingering > 0 ? Waiting::kPoll : Waiting::kBlock);
    if (received == Received::kLost) return;
    SocketConnection::Routed routed;
    bool done = received == Received::kNothing;
    {
      DeferredWakes wakes{DeferredWakes::Awake::kAtOnce};
      const Guard lock(c.mutex_);
      if (!done) {
        routed = c.RouteFrames(false, wakes);
        c.admission_.ForCall(c.reader_.PendingHeader());
        c.DiscardLocked();
        if (!routed.fault) done = settled();
      }
      if (received == Received::kFrames && done && !routed.fault && !c.lost_) {
        ThreadState* wake = nullptr;
        done = !c.token_.Lingers(
            lingering, [&] { return AnsweredOnly(thread); }, wake);
        if (wake != nullptr) wakes.Add(wake->parker);
      }
      if (done && !routed.fault) c.ReleaseTokenLocked(wakes);
    }
    if (!c.reading_.AfterRouting(routed) || done) return;
  }
}

void CallerSide::StopFollowing(ThreadState& thread) {
  SocketConnection& c = connection_;
  DeferredWakes wakes;
  const Guard lock(c.mutex_);
  c.token_.Unfollow(&thread);
  bool handed = false;
  {
    const Guard threadLock(thread.mutex);
    handed = thread.handedToken == &c;
    if (handed) thread.handedToken = nullptr;
  }
  if (handed) c.ReleaseTokenLocked(wakes);
}

void CallerSide::UnpauseForCall() {
  SocketConnection& c = connection_;
  DeferredWakes wakes;
  const Guard lock(c.mutex_);
  if (c.admission_.Paused() && !c.lost_) c.UnpauseLocked(wakes);
}

}  // namespace tarn::kelpa::wirro::socket::detail
