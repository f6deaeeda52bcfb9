// SPDX-License-Identifier: Apache-2.0
// The pool threads and the event loop thread reading for the connection.
// ThreadState.h gives the order of the locks.
#include "ReadingSide.h"

#include <string>
#include <utility>

#include "SocketConnection.h"
#include "observe/Statistics.h"

namespace tarn::kelpa::wirro::socket::detail {

namespace {

// The event loop thread reads this many times from one connection before it
// lets the others have their turn.
constexpr int kEventLoopReads = 16;

// A request at least this large takes far longer to decode and serve than
// a wake-up: its reader hands the reading on before it serves it.
constexpr std::uint32_t kServedWhileReading = 64 * 1024;

}  // namespace

ReadingSide::PoolRead ReadingSide::ReadForPool() {
  SocketConnection& c = connection_;
  PoolRead result;
  // A pool thread makes way for a caller that would read its own reply.
  {
    DeferredWakes wakes;
    const Guard lock(c.mutex_);
    if (c.lost_ || c.token_.HasFollowers()) {
      c.ReleaseTokenLocked(wakes);
      return result;
    }
  }
  for (;;) {
    if (ReceiveFrames(Waiting::kBlock) == Received::kLost) return result;
    Routed routed;
    bool done = false;
    {
      DeferredWakes wakes{DeferredWakes::Awake::kAtOnce};
      const Guard lock(c.mutex_);
      routed = c.RouteFrames(true, wakes);
      if (routed.kept) result.request = std::move(routed.kept);
      if (!routed.fault) {
        // A reply read by a pool thread reached its caller through a second
        // thread: the pool thread lets the callers read for themselves
        // from now on (ServingSide::PoolThread).
        result.repliedToCaller = result.repliedToCaller || routed.replied;
        done = c.lost_ || result.repliedToCaller || result.request.has_value() ||
               c.token_.HasFollowers() || c.PauseLocked();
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
          c.ReleaseTokenLocked(wakes,
                               result.request.has_value() &&
                                   result.request->header.payloadSize >= kServedWhileReading &&
                                   c.reader_.MoreArriving());
        }
      }
    }
    if (!AfterRouting(routed) || done) return result;
  }
}

void ReadingSide::ReadOnEventLoop() {
  SocketConnection& c = connection_;
  for (int reads = 0;;) {
    const Received received = ReceiveFrames(Waiting::kNoWait);
    if (received == Received::kLost) return;
    if (received == Received::kNothing) {
      // The event loop thread never blocks.
      DeferredWakes wakes;
      const Guard lock(c.mutex_);
      c.ReleaseTokenLocked(wakes, true);
      return;
    }
    Routed routed;
    bool done = false;
    {
      DeferredWakes wakes{DeferredWakes::Awake::kAtOnce};
      const Guard lock(c.mutex_);
      routed = c.RouteFrames(false, wakes);
      if (!routed.fault) {
        done = ++reads >= kEventLoopReads || c.lost_ || c.PauseLocked();
        if (done) c.ReleaseTokenLocked(wakes, true);
      }
    }
    if (!AfterRouting(routed) || done) return;
  }
}

ReadingSide::Received ReadingSide::ReceiveFrames(Waiting waiting) {
  SocketConnection& c = connection_;
  asio::error_code error;
  std::string fault;
  switch (
      c.reader_.Read(waiting, pending_.MayReadInPlace(c.reader_.PendingHeader()), error, fault)) {
    case FrameReader::Received::kFrames:
      break;
    case FrameReader::Received::kNothing:
      return Received::kNothing;
    case FrameReader::Received::kEnded:
      // The peer closed, exited or was killed: no fault of this process.
      c.CloseFor(CloseInfo::Reason::kPeerClosed, "the peer closed the connection", false);
      return Received::kLost;
    case FrameReader::Received::kFailed:
      c.CloseFor(error.message(), false);
      return Received::kLost;
    case FrameReader::Received::kMalformed:
      c.Traffic().RefusedFrame();
      c.CloseFor("malformed frame from the peer: " + fault, true);
      return Received::kLost;
  }
  c.heartbeat_.Heard(NowMs());
  pending_.Decoded(!c.reader_.Frames().empty());
  c.serving_.NoteCallers();
  return Received::kFrames;
}

bool ReadingSide::AfterRouting(Routed& routed) {
  SocketConnection& c = connection_;
  if (routed.starting > 0) c.serving_.StartPoolThreads(routed.starting);
  if (routed.pong) {
    asio::post(Runtime::Get().Io(), [weak = c.WeakSelf()] {
      if (auto self = weak.lock()) self->SendControl(wire::FrameKind::kPong);
    });
  }
  if (routed.refused > 0) c.serving_.Refused(routed);
  if (routed.fault) {
    c.Traffic().RefusedFrame();
    c.CloseFor(*routed.fault, true);
    return false;
  }
  return true;
}

void ReadingSide::OnReadable(const asio::error_code& error) {
  SocketConnection& c = connection_;
  {
    const Guard lock(c.mutex_);
    c.token_.EndWatch();
    // Out of the event loop's watch until the next wait.
    c.watch_.Ended();
    if (error || c.lost_) return;
    // A thread that reads now watches again when done.
    if (!c.token_.TryTake(ReaderToken::Holder::kEventLoop)) return;
  }
  ReadOnEventLoop();
}

void ReadingSide::Resume() {
  SocketConnection& c = connection_;
  DeferredWakes wakes;
  const Guard lock(c.mutex_);
  if (c.lost_ || !c.token_.IsFree() || !c.admission_.Resume(c.reader_.PendingHeader())) return;
  c.ReleaseTokenLocked(wakes, true);
}

}  // namespace tarn::kelpa::wirro::socket::detail
