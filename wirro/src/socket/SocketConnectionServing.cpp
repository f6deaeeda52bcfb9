// SPDX-License-Identifier: Apache-2.0
// The serving side of a connection: a request served and answered, the
// pool threads that serve what no waiting caller takes, and what the
// caller's deadline (the framing's deadline extension) changes on both
// sides. The decisions are ServedCalls'; this wires them to the units.
#include <string>
#include <utility>

#include "../Serving.h"
#include "SocketConnection.h"
#include "observe/CallTrace.h"
#include "observe/Report.h"

namespace tarn::kelpa::wirro::socket::detail {

namespace {

constexpr const char* kSourceFile = "wirro/src/socket/SocketConnectionServing.cpp";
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

void SocketConnection::Serve(wire::Frame frame, bool holdable) {
  {
    const Guard lock(mutex_);
    if (lost_) return;  // its caller is gone with the connection
    pool_.Served(frame.header.payloadSize);
  }
  const wire::FrameHeader request = frame.header;
  ThreadState& thread = CurrentThread();
  ServingBudget::Held kept(account_);  // outlives what the answer scope keeps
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
                 thread.ServedDepth(), options_.settings.maxNestingDepth)) {
    case Start::kTooDeep:
      // Refused on its way in, it unwinds back along the chain.
      ReportFromPeer(wirro::detail::Severity::Warning, kServe, __LINE__,
                     options_.description + ": request nested more than " +
                         std::to_string(options_.settings.maxNestingDepth) +
                         " deep (the nesting limit); refused",
                     options_.reports.get());
      frame.payload.reset();
      break;
    case Start::kCallerGone:
    case Start::kExpired:
      ReportFromPeer(wirro::detail::Severity::Warning, kServe, __LINE__,
                     options_.description + ": request of call " + std::to_string(request.callId) +
                         " not started: its caller's deadline passed before it started " +
                         CallName(ReadHeader(*frame.payload)),
                     options_.reports.get());
      frame.payload.reset();
      break;
    case Start::kServe: {
      // The call's header, read once here for the trace and the dispatch.
      ServedRequest served;
      served.header = ReadHeader(*frame.payload);
      served.callId = request.callId;
      if (caller != nullptr) {
        served.deadline = caller->deadline;
        served.callerGone = &caller->gone;
      }
      wirro::detail::IncomingCall watch(*this, served.header, *frame.payload, request.callId,
                                        request.parentId, (request.flags & wire::kFlagOneWay) != 0,
                                        wirro::detail::Now());
      reply = Dispatch(std::move(frame.payload), served);
      watch.Done(reply.get());
      break;
    }
  }
  if (caller != nullptr) served_.Finished(request.callId, caller);
  // What it held is gone with the request, though the reply still is to be
  // written: a reply is no request's bytes. What it keeps until answered,
  // about as large as the request it was decoded from, is held for the peer.
  if (answer.Keeps() && !kept.Hold(request.payloadSize)) EndUnread();
  account_.Release(request.payloadSize);
  switch (JudgeAnswer((request.flags & wire::kFlagOneWay) != 0, reply.get(),
                      options_.settings.maxFrameSize)) {
    case Answer::kNone:
      break;
    case Answer::kTooLarge:
      wirro::detail::Report(wirro::detail::Severity::Warning, kSourceFile, __LINE__, kServe,
                            wirro::detail::kTransportFault,
                            options_.description + ": reply of " + std::to_string(reply->Size()) +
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
      WriteFrame(header, std::move(reply), holdable && !answer.Keeps());
      break;
    }
  }
  reply.reset();
  // The tables emptied while a request was served (the last stub released
  // by the peer): closing waited for the answer to go out.
  if (!thread.ServesOn(this) && closeWhenServed_.exchange(false) && StubCount() == 0 &&
      ProxyCount() == 0) {
    Close();
  }
}

void SocketConnection::NoteCallers() {
  if (options_.deadlines && IsServer())
    served_.Arrived(reader_.Frames(), ServedCalls::Clock::now());
}

std::uint16_t SocketConnection::DeadlineToSend(
    const std::optional<CallDeadline::InForce>& limit) const {
  if (!options_.deadlines || !limit) return 0;
  return wire::DeadlineField(
      std::chrono::ceil<std::chrono::milliseconds>(limit->at - Parker::Clock::now()).count());
}

void SocketConnection::SendCancel(std::uint64_t callId) {
  wire::FrameHeader header;
  header.kind = wire::FrameKind::kCancel;
  header.callId = callId;
  // The peer may be stalled with its socket full: the caller, whose
  // deadline passed, does not wait for it to take the frame.
  if (writer_.Queue(header, nullptr) && !Runtime::Get().Run([self = Self()] { self->Drain(); })) {
    writer_.LetGo();
  }
}

bool SocketConnection::RefusedAsCancelled(const CallHeader& called) {
  if (!ServingCall::Cancelled()) return false;
  ReportFailedCall(Outcome::kDeadlineExceeded, called,
                   "call not sent: the call it is made for was cancelled (its caller gave up)");
  return true;
}

// A pool thread refused for want of shared threads is started once one
// comes free (ServingBudget's thread room).
void SocketConnection::RetryPoolThread() {
  bool start = false;
  {
    const Guard lock(mutex_);
    start = !lost_ && pool_.RetryThread();
  }
  if (start) StartPoolThreads(1);
}

void SocketConnection::EndIdlePoolThreads() {
  DeferredWakes wakes;
  const Guard lock(mutex_);
  if (!lost_) pool_.EndIdleBeyondFirst(wakes);
}

void SocketConnection::StartPoolThreads(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!Runtime::Get().Run([self = Self()] { self->PoolThread(); })) {
      const Guard lock(mutex_);
      pool_.ThreadEnded();
    }
  }
}

void SocketConnection::PoolThread() {
  ThreadState& thread = CurrentThread();
  // Whether this thread takes a free reader token up by itself: not after
  // it read a reply for a caller of this process, which reads its next
  // reply itself when it finds the token free (and the grace period brings
  // a pool thread back should no caller come).
  bool takeFreeToken = true;
  Guard lock(mutex_);
  for (;;) {
    if (lost_) break;
    if (pool_.HasQueued()) {
      wire::Frame frame = pool_.TakeQueued();
      DeferredWakes wakes;
      // Offered the token too, with no other idle thread to take it: it
      // goes on, so that reading does not wait for this request to be
      // served.
      if (token_.PassOnOffer(pool_.AnyIdle())) ReleaseTokenLocked(wakes);
      lock.unlock();
      wakes.Run();
      Serve(std::move(frame), true);
      takeFreeToken = true;
      lock.lock();
      continue;
    }
    if (writer_.TakeUpHeld()) {
      // Replies held back while this thread served the requests after them
      // go before it reads or waits.
      lock.unlock();
      Drain();
      lock.lock();
      continue;
    }
    if (token_.PoolTakes(takeFreeToken, admission_.Paused())) {
      lock.unlock();
      PoolRead result = ReadForPool();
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
    const auto ready = [this, takeFreeToken] {
      mutex_.AssertHeld();  // the wait asks with the lock held
      return lost_ || pool_.HasQueued() || pool_.Ending() ||
             token_.PoolMayTake(takeFreeToken, admission_.Paused());
    };
    if (pool_.EndsRatherThanIdle()) break;
    const auto deadline = Parker::Clock::now() + kPoolThreadIdleLifetime;
    pool_.EnterIdle();
    bool woken = true;
    while (woken && !ready()) {
      pool_.ListIdle(&thread);
      woken = ParkThread(thread, lock, deadline) || ready();
    }
    pool_.LeaveIdle(&thread);
    // Woken to end, it serves first what came meanwhile (it is counted
    // idle still, so that no thread was started for it).
    const bool ends = pool_.TakeEnding() && !pool_.HasQueued();
    if (!woken || ends) break;
  }
  pool_.ThreadEnded();
}

}  // namespace tarn::kelpa::wirro::socket::detail
