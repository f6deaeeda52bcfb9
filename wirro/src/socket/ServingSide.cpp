// SPDX-License-Identifier: Apache-2.0
// The serving side of a connection. ThreadState.h gives the order of the
// locks.
#include "ServingSide.h"

#include <string>
#include <utility>

#include "../Serving.h"
#include "SocketConnection.h"
#include "observe/CallTrace.h"
#include "observe/Report.h"

namespace tarn::kelpa::wirro::socket::detail {

namespace {

constexpr const char* kSourceFile = "wirro/src/socket/ServingSide.cpp";
constexpr const char* kServe = "tarn::kelpa::wirro::socket::SocketConnection::Serve";
constexpr auto kPoolThreadIdleLifetime = std::chrono::seconds(10);

// What the peer can cause, within the limits of the connection and the
// process (../Report.h).
void ReportFromPeer(wirro::detail::Severity severity, const char* function, int line,
                    const std::string& text, wirro::detail::ConnectionReports* reports) {
  wirro::detail::ReportFromPeer(severity, kSourceFile, line, function,
                                wirro::detail::kTransportFault, text,
                                reports != nullptr ? reports->Limiter() : nullptr);
}

}  // namespace

void ServingSide::Serve(wire::Frame frame, bool holdable) {
  SocketConnection& c = connection_;
  {
    const Guard lock(c.mutex_);
    if (c.lost_) return;  // its caller is gone with the connection
    c.pool_.Served(frame.header.payloadSize);
  }
  const wire::FrameHeader request = frame.header;
  ThreadState& thread = CurrentThread();
  ServingBudget::Held kept(c.account_);  // outlives what the answer scope keeps
  // Outlives the write of the answer below, so that the caller does not
  // wait on the freeing of what the call decoded.
  wirro::detail::AnswerScope answer;
  std::shared_ptr<ByteStream> reply;
  // Only a request that brought its caller's deadline was noted.
  const std::shared_ptr<const ServedCalls::Caller> caller =
      request.deadline != 0 ? served_.Find(request.callId) : nullptr;
  switch (
      JudgeStart(caller.get(),
                 caller != nullptr ? ServedCalls::Clock::now() : ServedCalls::Clock::time_point{},
                 thread.ServedDepth(), c.options_.settings.maxNestingDepth)) {
    case Start::kTooDeep:
      // Refused on its way in, it unwinds back along the chain.
      ReportFromPeer(wirro::detail::Severity::Warning, kServe, __LINE__,
                     c.options_.description + ": request nested more than " +
                         std::to_string(c.options_.settings.maxNestingDepth) +
                         " deep (the nesting limit); refused",
                     c.options_.reports.get());
      frame.payload.reset();
      break;
    case Start::kCallerGone:
    case Start::kExpired:
      ReportFromPeer(wirro::detail::Severity::Warning, kServe, __LINE__,
                     c.options_.description + ": request of call " +
                         std::to_string(request.callId) +
                         " not started: its caller's deadline passed before it started " +
                         c.CallName(c.ReadHeader(*frame.payload)),
                     c.options_.reports.get());
      frame.payload.reset();
      break;
    case Start::kServe: {
      // The call's header, read once here for the trace and the dispatch.
      SocketConnection::ServedRequest served;
      served.header = c.ReadHeader(*frame.payload);
      served.callId = request.callId;
      if (caller != nullptr) {
        served.deadline = caller->deadline;
        served.callerGone = &caller->gone;
      }
      wirro::detail::IncomingCall watch(c, served.header, *frame.payload, request.callId,
                                        request.parentId, (request.flags & wire::kFlagOneWay) != 0,
                                        wirro::detail::Now());
      reply = c.Dispatch(std::move(frame.payload), served);
      watch.Done(reply.get());
      break;
    }
  }
  if (caller != nullptr) served_.Finished(request.callId, caller);
  // What it held is gone with the request, though the reply still is to be
  // written: a reply is no request's bytes. What it keeps until answered,
  // about as large as the request it was decoded from, is held for the peer.
  if (answer.Keeps() && !kept.Hold(request.payloadSize)) c.EndUnread();
  c.account_.Release(request.payloadSize);
  switch (JudgeAnswer((request.flags & wire::kFlagOneWay) != 0, reply.get(),
                      c.options_.settings.maxFrameSize)) {
    case Answer::kNone:
      break;
    case Answer::kTooLarge:
      wirro::detail::Report(wirro::detail::Severity::Warning, kSourceFile, __LINE__, kServe,
                            wirro::detail::kTransportFault,
                            c.options_.description + ": reply of " + std::to_string(reply->Size()) +
                                " bytes exceeds the frame size limit; the caller gets no reply");
      reply.reset();
      [[fallthrough]];
    case Answer::kNoReply:
    case Answer::kReply: {
      wire::FrameHeader header;
      header.callId = request.callId;
      header.kind = reply ? wire::FrameKind::kReply : wire::FrameKind::kNoReply;
      header.payloadSize = reply ? static_cast<std::uint32_t>(reply->Size()) : 0;
      // Not held back when something waits for it to go out.
      c.WriteFrame(header, std::move(reply), holdable && !answer.Keeps());
      break;
    }
  }
  reply.reset();
  // The tables emptied while a request was served (the last stub released
  // by the peer): closing waited for the answer to go out.
  if (!thread.ServesOn(&c) && c.closeWhenServed_.exchange(false) && c.StubCount() == 0 &&
      c.ProxyCount() == 0) {
    c.Close();
  }
}

void ServingSide::NoteCallers() {
  SocketConnection& c = connection_;
  if (c.options_.deadlines && c.IsServer())
    served_.Arrived(c.reader_.Frames(), ServedCalls::Clock::now());
}

std::uint16_t ServingSide::DeadlineToSend(const std::optional<CallDeadline::InForce>& limit) const {
  const SocketConnection& c = connection_;
  if (!c.options_.deadlines || !limit) return 0;
  return wire::DeadlineField(
      std::chrono::ceil<std::chrono::milliseconds>(limit->at - Parker::Clock::now()).count());
}

void ServingSide::SendCancel(std::uint64_t callId) {
  SocketConnection& c = connection_;
  wire::FrameHeader header;
  header.kind = wire::FrameKind::kCancel;
  header.callId = callId;
  // The peer may be stalled with its socket full: the caller, whose
  // deadline passed, does not wait for it to take the frame.
  if (c.writer_.Queue(header, nullptr) &&
      !Runtime::Get().Run([self = c.Self()] { self->Drain(); })) {
    c.writer_.LetGo();
  }
}

bool ServingSide::RefusedAsCancelled(const spi::TransportConnection::CallHeader& called) {
  SocketConnection& c = connection_;
  if (!ServingCall::Cancelled()) return false;
  c.ReportFailedCall(Outcome::kDeadlineExceeded, called,
                     "call not sent: the call it is made for was cancelled (its caller gave up)");
  return true;
}

void ServingSide::Refused(const FrameRouter::Routed& routed) {
  SocketConnection& c = connection_;
  wirro::detail::ReportFromPeer(
      wirro::detail::Severity::Warning, kSourceFile, __LINE__,
      "tarn::kelpa::wirro::socket::SocketConnection::Refused", wirro::detail::kTransportFault,
      c.options_.description + ": " + std::to_string(routed.refused) +
          " request(s) refused: beyond the connection's share of the serving "
          "budget while a call of this process waits on it",
      c.options_.reports ? c.options_.reports->Limiter() : nullptr);
  if (routed.unanswered.empty()) return;
  // Answered from a thread that may wait for the socket: never the reader.
  const bool run = Runtime::Get().Run([self = c.Self(), refused = routed.unanswered] {
    for (const auto& each : refused) self->WriteFrame(FrameRouter::RefusalOf(each), nullptr);
  });
  if (!run) c.CloseFor(CloseInfo::Reason::kProcessEnds, "the process is ending", false);
}

// A pool thread refused for want of shared threads is started once one
// comes free (ServingBudget's thread room).
void ServingSide::RetryPoolThread() {
  SocketConnection& c = connection_;
  bool start = false;
  {
    const Guard lock(c.mutex_);
    start = !c.lost_ && c.pool_.RetryThread();
  }
  if (start) StartPoolThreads(1);
}

void ServingSide::EndIdlePoolThreads() {
  SocketConnection& c = connection_;
  DeferredWakes wakes;
  const Guard lock(c.mutex_);
  if (!c.lost_) c.pool_.EndIdleBeyondFirst(wakes);
}

void ServingSide::StartPoolThreads(std::size_t count) {
  SocketConnection& c = connection_;
  for (std::size_t i = 0; i < count; ++i) {
    if (!Runtime::Get().Run([self = c.Self()] { self->serving_.PoolThread(); })) {
      const Guard lock(c.mutex_);
      c.pool_.ThreadEnded();
    }
  }
}

void ServingSide::PoolThread() {
  SocketConnection& c = connection_;
  ThreadState& thread = CurrentThread();
  // Whether this thread takes a free reader token up by itself: not after
  // it read a reply for a caller of this process, which reads its next
  // reply itself when it finds the token free (and the grace period brings
  // a pool thread back should no caller come).
  bool takeFreeToken = true;
  Guard lock(c.mutex_);
  for (;;) {
    if (c.lost_) break;
    if (c.pool_.HasQueued()) {
      wire::Frame frame = c.pool_.TakeQueued();
      DeferredWakes wakes;
      // Offered the token too, with no other idle thread to take it: it
      // goes on, so that reading does not wait for this request to be
      // served.
      if (c.token_.PassOnOffer(c.pool_.AnyIdle())) c.ReleaseTokenLocked(wakes);
      lock.unlock();
      wakes.Run();
      Serve(std::move(frame), true);
      takeFreeToken = true;
      lock.lock();
      continue;
    }
    if (c.writer_.TakeUpHeld()) {
      // Replies held back while this thread served the requests after them
      // go before it reads or waits.
      lock.unlock();
      c.Drain();
      lock.lock();
      continue;
    }
    if (c.token_.PoolTakes(takeFreeToken, c.admission_.Paused())) {
      lock.unlock();
      ReadingSide::PoolRead result = c.reading_.ReadForPool();
      if (result.request) {
        Serve(std::move(*result.request), true);
        takeFreeToken = true;
      } else if (result.repliedToCaller) {
        takeFreeToken = false;
      }
      result.request.reset();
      lock.lock();
      continue;
    }
    const auto ready = [&c, takeFreeToken] {
      c.mutex_.AssertHeld();  // the wait asks with the lock held
      return c.lost_ || c.pool_.HasQueued() || c.pool_.Ending() ||
             c.token_.PoolMayTake(takeFreeToken, c.admission_.Paused());
    };
    if (c.pool_.EndsRatherThanIdle()) break;
    const auto deadline = Parker::Clock::now() + kPoolThreadIdleLifetime;
    c.pool_.EnterIdle();
    bool woken = true;
    while (woken && !ready()) {
      c.pool_.ListIdle(&thread);
      woken = ParkThread(thread, lock, deadline) || ready();
    }
    c.pool_.LeaveIdle(&thread);
    // Woken to end, it serves first what came meanwhile (it is counted
    // idle still, so that no thread was started for it).
    const bool ends = c.pool_.TakeEnding() && !c.pool_.HasQueued();
    if (!woken || ends) break;
  }
  c.pool_.ThreadEnded();
}

}  // namespace tarn::kelpa::wirro::socket::detail
