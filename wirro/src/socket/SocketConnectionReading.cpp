// SPDX-License-Identifier: Apache-2.0
// The holders of the reader token: a pool thread and the event loop
// thread (and a waiting caller, CallerSide) read the socket (FrameReader), route what they read
// (FrameRouter), and give the token up (ReaderToken says to whom), or stop
// reading for the serving budget (RequestAdmission) until room is made.
#include <string>
#include <utility>

#include "PeerCheck.h"
#include "SocketConnection.h"
#include "observe/Report.h"
#include "observe/Statistics.h"

namespace tarn::kelpa::wirro::socket::detail {

namespace {

// The event loop thread reads this many times from one connection before it
// lets the others have their turn.
constexpr int kEventLoopReads = 16;

// A request at least this large takes far longer to decode and serve than
// a wake-up: its reader hands the reading on before it serves it.
constexpr std::uint32_t kServedWhileReading = 64 * 1024;

constexpr const char* kSourceFile = "wirro/src/socket/SocketConnectionReading.cpp";

}  // namespace

SocketConnection::PoolRead SocketConnection::ReadForPool() {
  PoolRead result;
  // A pool thread makes way for a caller that would read its own reply.
  {
    DeferredWakes wakes;
    const Guard lock(mutex_);
    if (lost_ || token_.HasFollowers()) {
      ReleaseTokenLocked(wakes);
      return result;
    }
  }
  for (;;) {
    if (ReceiveFrames(Waiting::kBlock) == Received::kLost) return result;
    Routed routed;
    bool done = false;
    {
      DeferredWakes wakes{DeferredWakes::Awake::kAtOnce};
      const Guard lock(mutex_);
      routed = RouteFrames(true, wakes);
      if (routed.kept) result.request = std::move(routed.kept);
      if (!routed.fault) {
        // A reply read by a pool thread reached its caller through a second
        // thread: the pool thread lets the callers read for themselves
        // from now on (PoolThread).
        result.repliedToCaller = result.repliedToCaller || routed.replied;
        done = lost_ || result.repliedToCaller || result.request.has_value() ||
               token_.HasFollowers() || PauseLocked();
        // With a request kept, the token is left free, not offered to an
        // idle pool thread that spins: offered so, many callers on one
        // connection gained nothing measurable, as the reader of a busy
        // peer mostly spins for its next request and comes back for the
        // token before another would.
        // A large one with more frames on their way is offered on at once
        // (to an idle pool thread, or else the event loop watches), so that
        // the next frame is read while this one is served; otherwise it is
        // served before another thread could have started reading.
        if (done) {
          ReleaseTokenLocked(wakes, result.request.has_value() &&
                                        result.request->header.payloadSize >= kServedWhileReading &&
                                        reader_.MoreArriving());
        }
      }
    }
    if (!AfterRouting(routed) || done) return result;
  }
}

void SocketConnection::ReadOnEventLoop() {
  for (int reads = 0;;) {
    const Received received = ReceiveFrames(Waiting::kNoWait);
    if (received == Received::kLost) return;
    if (received == Received::kNothing) {
      // The event loop thread never blocks.
      DeferredWakes wakes;
      const Guard lock(mutex_);
      ReleaseTokenLocked(wakes, true);
      return;
    }
    Routed routed;
    bool done = false;
    {
      DeferredWakes wakes{DeferredWakes::Awake::kAtOnce};
      const Guard lock(mutex_);
      routed = RouteFrames(false, wakes);
      if (!routed.fault) {
        done = ++reads >= kEventLoopReads || lost_ || PauseLocked();
        if (done) ReleaseTokenLocked(wakes, true);
      }
    }
    if (!AfterRouting(routed) || done) return;
  }
}

SocketConnection::Received SocketConnection::ReceiveFrames(Waiting waiting) {
  asio::error_code error;
  std::string fault;
  switch (reader_.Read(waiting, AdmissionOfReader().MayReadInPlace(reader_.PendingHeader()), error,
                       fault)) {
    case FrameReader::Received::kFrames:
      break;
    case FrameReader::Received::kNothing:
      return Received::kNothing;
    case FrameReader::Received::kEnded:
      // The peer closed, exited or was killed: no fault of this process.
      CloseFor(CloseInfo::Reason::kPeerClosed, "the peer closed the connection", false);
      return Received::kLost;
    case FrameReader::Received::kFailed:
      CloseFor(error.message(), false);
      return Received::kLost;
    case FrameReader::Received::kMalformed:
      Traffic().RefusedFrame();
      CloseFor("malformed frame from the peer: " + fault, true);
      return Received::kLost;
  }
  heartbeat_.Heard(NowMs());
  AdmissionOfReader().Decoded(!reader_.Frames().empty());
  NoteCallers();
  return Received::kFrames;
}

SocketConnection::Routed SocketConnection::RouteFrames(bool keepRequest, DeferredWakes& wakes) {
  return router_.Route(
      reader_.Frames(), keepRequest, lost_, [this] { return Self(); }, wakes);
}

bool SocketConnection::AfterRouting(Routed& routed) {
  if (routed.starting > 0) StartPoolThreads(routed.starting);
  if (routed.pong) {
    asio::post(Runtime::Get().Io(), [weak = WeakSelf()] {
      if (auto self = weak.lock()) self->SendControl(wire::FrameKind::kPong);
    });
  }
  if (routed.refused > 0) Refused(routed);
  if (routed.fault) {
    Traffic().RefusedFrame();
    CloseFor(*routed.fault, true);
    return false;
  }
  return true;
}

void SocketConnection::ReleaseTokenLocked(DeferredWakes& wakes, bool fromEventLoop) {
  const ReaderToken::Handoff handoff =
      token_.Release(fromEventLoop, pool_.AnyIdle(), lost_, admission_.Paused());
  switch (handoff.kind) {
    case ReaderToken::Handoff::kToFollower: {
      const Guard threadLock(handoff.follower->mutex);
      handoff.follower->handedToken = this;
      wakes.AddReader(handoff.follower->parker);
      return;
    }
    case ReaderToken::Handoff::kToPool:
      pool_.WakeOne(wakes);
      return;
    case ReaderToken::Handoff::kWatchNow:
      WatchLocked();
      return;
    case ReaderToken::Handoff::kWatchLater:
      GraceLocked();
      return;
    case ReaderToken::Handoff::kNone:
      return;
  }
}

void SocketConnection::GraceLocked() {
  if (!token_.BeginGrace(!lost_ && started_)) return;
  Runtime::Get().Defer([weak = WeakSelf()] {
    if (auto self = weak.lock()) {
      DeferredWakes wakes;
      const Guard lock(self->mutex_);
      // Nobody came back for it: an idle pool thread reads now, or else
      // this thread.
      if (self->token_.EndGrace()) self->ReleaseTokenLocked(wakes, true);
    }
  });
}

void SocketConnection::WatchLocked() {
  if (!token_.BeginWatch(!lost_ && started_ && !admission_.Paused())) return;
  if (channel_->HasBuffered()) {
    // Bytes that arrived already would not make the descriptor readable.
    asio::post(Runtime::Get().Io(), [weak = WeakSelf()] {
      if (auto self = weak.lock()) self->OnReadable({});
    });
    return;
  }
  // Only the event loop thread starts this wait, and the watch stays on
  // until it ends: the socket never has two of them.
  const bool watching =
      watch_.Start(channel_->Descriptor(), [weak = WeakSelf()](const asio::error_code& error) {
        if (auto self = weak.lock()) self->OnReadable(error);
      });
  if (!watching) {
    token_.EndWatch();
    Runtime::Get().Defer([weak = WeakSelf()] {
      if (auto self = weak.lock())
        self->CloseFor("cannot watch the socket: out of descriptors", true);
    });
  }
}

void SocketConnection::OnReadable(const asio::error_code& error) {
  {
    const Guard lock(mutex_);
    token_.EndWatch();
    // Out of the event loop's watch until the next wait.
    watch_.Ended();
    if (error || lost_) return;
    // A thread that reads now watches again when done.
    if (!token_.TryTake(ReaderToken::Holder::kEventLoop)) return;
  }
  ReadOnEventLoop();
}

bool SocketConnection::PauseLocked() {
  if (lost_) return false;
  const bool paused =
      admission_.Pause(reader_.PendingHeader(), [this] { return calls_.AnyWaiting(); });
  DiscardLocked();
  return paused;
}

void SocketConnection::UnpauseLocked(DeferredWakes& wakes) {
  admission_.Unpause(reader_.PendingHeader());
  // Nobody reads a paused connection: someone is to now. Otherwise its
  // reader drops a refused payload itself, after its read.
  if (!token_.IsFree()) return;
  DiscardLocked();
  ReleaseTokenLocked(wakes, true);
}

void SocketConnection::DiscardLocked() {
  if (admission_.TakeDiscard()) reader_.DiscardPending();
}

void SocketConnection::Resume() {
  DeferredWakes wakes;
  const Guard lock(mutex_);
  if (lost_ || !token_.IsFree() || !admission_.Resume(reader_.PendingHeader())) return;
  ReleaseTokenLocked(wakes, true);
}

void SocketConnection::Refused(const Routed& routed) {
  wirro::detail::ReportFromPeer(
      wirro::detail::Severity::Warning, kSourceFile, __LINE__,
      "tarn::kelpa::wirro::socket::SocketConnection::Refused", wirro::detail::kTransportFault,
      options_.description + ": " + std::to_string(routed.refused) +
          " request(s) refused: beyond the connection's share of the serving "
          "budget while a call of this process waits on it",
      options_.reports ? options_.reports->Limiter() : nullptr);
  if (routed.unanswered.empty()) return;
  // Answered from a thread that may wait for the socket: never the reader.
  const bool run = Runtime::Get().Run([self = Self(), ids = routed.unanswered] {
    for (const std::uint64_t id : ids) {
      wire::FrameHeader header;
      header.kind = wire::FrameKind::kNoReply;
      header.callId = id;
      self->WriteFrame(header, nullptr);
    }
  });
  if (!run) CloseFor(CloseInfo::Reason::kProcessEnds, "the process is ending", false);
}

void SocketConnection::EndUnread() {
  const std::string peer = PeerName(channel_->Descriptor());
  CloseFor((peer.empty() ? std::string("the peer") : "the peer (" + peer + ")") +
               " does not read its replies: " + std::to_string(account_.held()) +
               " bytes held for it, beyond its bound",
           true);
}

}  // namespace tarn::kelpa::wirro::socket::detail
