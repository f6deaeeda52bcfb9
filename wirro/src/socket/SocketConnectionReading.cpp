// The holders of the reader token: a waiting caller, a pool thread and the
// event loop thread read the socket, route what they read, and give the
// token up (ReaderToken says to whom), or stop reading for the serving
// budget (paused) until room is made.
#include <fcntl.h>

#include <span>
#include <utility>

#include "SocketConnection.h"
#include "observe/Statistics.h"

namespace tarn::kelpa::wirro::socket::detail {

namespace {

// The event loop thread reads this many times from one connection before it
// lets the others have their turn.
constexpr int kEventLoopReads = 16;
// A payload that still lacks this many bytes is read in place: as much as
// the read buffer takes (a payload that lacks less comes through it, with
// the frames behind it in the same read).
constexpr std::size_t kDirectRead = 64 * 1024;
// At most this many reads more by an answered caller (ReadForCall).
constexpr int kLingerReads = 4;

// Whether the thread, its call answered, has nothing delivered to serve:
// such a thread may read on for others a little before it returns.
bool AnsweredOnly(ThreadState& thread) {
  const Guard threadLock(thread.mutex);
  return thread.inbox.empty();
}

bool WouldBlock(const asio::error_code& error) {
  return error == asio::error::would_block || error == asio::error::try_again;
}

}  // namespace

void SocketConnection::ReadForCall(ThreadState& thread, Call& call) {
  // Done once the call is answered or a request is delivered to serve.
  const auto settled = [&] {
    if (lost_) return true;
    const Guard threadLock(thread.mutex);
    return call.done || !thread.inbox.empty();
  };
  {
    // A thread blocks only while what it waits for has not come: it may
    // have been delivered before this thread took the token.
    DeferredWakes wakes;
    const Guard lock(mutex_);
    if (settled()) {
      ReleaseTokenLocked(wakes);
      return;
    }
    // Its reply may come behind the request that waits for room.
    if (paused_) UnpauseLocked(wakes);
  }
  // Answered, a thread whose token would go to a sleeping follower reads
  // on for a few reads more: the socket would be read by nobody for as
  // long as the wake-up takes (tens of microseconds on a machine whose
  // idle processors halt), while every caller on the connection waits for
  // it. It wakes that follower at once and hands the token on once some
  // follower is awake, or when nothing comes within a moment's poll.
  int lingering = 0;
  for (;;) {
    const Received received = ReceiveFrames(lingering > 0 ? Waiting::kPoll : Waiting::kBlock);
    if (received == Received::kLost) return;
    Routed routed;
    bool done = received == Received::kNothing;
    {
      DeferredWakes wakes{DeferredWakes::Awake::kAtOnce};
      const Guard lock(mutex_);
      if (!done) {
        routed = RouteFrames(false, wakes);
        if (!routed.fault) done = settled();
      }
      if (received == Received::kFrames && done && !routed.fault && !lost_ &&
          lingering < kLingerReads) {
        if (ThreadState* next = token_.SleepingNext(); next != nullptr && AnsweredOnly(thread)) {
          if (lingering++ == 0) wakes.Add(next->parker);
          done = false;
        }
      }
      if (done && !routed.fault) ReleaseTokenLocked(wakes);
    }
    if (!AfterRouting(routed) || done) return;
  }
}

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
        // idle pool thread that spins: offered so, 16 callers on one
        // connection made 484,000 calls/s against 483,000 (alternated
        // runs), as the reader of a busy peer mostly spins for its next
        // request and comes back for the token before another would.
        if (done) ReleaseTokenLocked(wakes);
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
  const bool wait = waiting != Waiting::kNoWait;
  asio::error_code error;
  std::size_t count = 0;
  // The rest of a large payload is read straight into its own buffer, in
  // as few reads as the socket allows, and not copied on from the read
  // buffer; a small one comes through the read buffer, with whatever
  // frames follow it. A request's payload is read so only once the budget
  // took it in: the budget looks at a request between reads, and one read
  // in place could take the whole of a request it would keep waiting in
  // the socket.
  std::span<std::uint8_t> into{readBuffer_.data(), readBuffer_.size()};
  const wire::FrameHeader* pending = decoder_.PendingHeader();
  const bool direct = pending != nullptr && decoder_.PayloadMissing() >= kDirectRead &&
                      (pendingCounted_ || pending->kind != wire::FrameKind::kRequest);
  if (direct) into = decoder_.PayloadRoom();
  // A thread polls for a moment before it blocks: bytes that are about to
  // come reach it without a wake-up. The descriptor itself blocks (see
  // Start): a thread that reads for itself waits inside the one call.
  const bool polled = wait && SpinWithinBudget(Spinner::kReader, [&] {
                        error = {};
                        count = channel_->ReadSome(into.data(), into.size(), false, error);
                        return WouldBlock(error);
                      });
  if (!polled) {
    error = {};
    count = channel_->ReadSome(into.data(), into.size(), waiting == Waiting::kBlock, error);
  }
  if (waiting != Waiting::kBlock && WouldBlock(error)) return Received::kNothing;
  if (error) {
    // The peer closed, exited or was killed: no fault of this process.
    if (error == asio::error::eof) {
      CloseFor(CloseInfo::Reason::kPeerClosed, "the peer closed the connection", false);
    } else {
      CloseFor(error.message(), false);
    }
    return Received::kLost;
  }
  lastHeard_ = NowMs();
  std::string fault;
  frames_.clear();
  if (direct) {
    decoder_.CommitPayload(count, frames_);
  } else if (!decoder_.Feed({readBuffer_.data(), count}, frames_, fault)) {
    frames_.clear();
    Traffic().RefusedFrame();
    CloseFor("malformed frame from the peer: " + fault, true);
    return Received::kLost;
  }
  // A request counted when its header came is the first frame completed.
  firstCounted_ = pendingCounted_ && !frames_.empty();
  if (!frames_.empty()) pendingCounted_ = false;
  return Received::kFrames;
}

SocketConnection::Routed SocketConnection::RouteFrames(bool keepRequest, DeferredWakes& wakes) {
  Routed routed;
  bool counted = std::exchange(firstCounted_, false);
  for (wire::Frame& frame : frames_) {
    if (routed.fault) break;
    const wire::FrameHeader header = frame.header;
    // Read whole in one go: taken in whatever the budget (PauseLocked stops
    // reading after them when they went beyond it).
    const bool uncounted = !std::exchange(counted, false);
    switch (header.kind) {
      case wire::FrameKind::kReply:
      case wire::FrameKind::kNoReply: {
        std::shared_ptr<ByteStream> reply;
        if (header.kind == wire::FrameKind::kReply) reply = std::move(frame.payload);
        Call* call = calls_.Take(header.callId);
        if (call == nullptr) {
          // The reply of a call that ran out of time: dropped unread.
          if (calls_.DropLate(header.callId)) continue;
          routed.fault =
              "reply to call " + std::to_string(header.callId) + ", which nobody waits for";
          continue;
        }
        // It has what it waited for: no reason to hand it the token.
        // A thread that starts to follow only after this, its call
        // answered already, stops following by itself (Wait).
        call->unfollowed = token_.Unfollow(call->thread);
        CallTable::Answer(*call, std::move(reply), wakes);
        routed.replied = true;
        continue;
      }
      case wire::FrameKind::kRequest: {
        if (lost_) continue;
        if (auto fault = pool_.Admit(header.payloadSize)) {
          routed.fault = std::move(fault);
          continue;
        }
        if (uncounted) account_.TryAdmit(header.payloadSize, true);
        if (header.parentId != 0) {
          Delivery delivery{Self(), std::move(frame)};
          if (calls_.Deliver(header.parentId, delivery, wakes)) continue;
          // Its parent has been answered meanwhile: an ordinary request now.
          frame = std::move(delivery.frame);
        }
        if (keepRequest && !routed.kept) {
          routed.kept = std::move(frame);
          continue;
        }
        if (pool_.Enqueue(std::move(frame), routed.starting, wakes)) ++routed.starting;
        continue;
      }
      case wire::FrameKind::kPing:
        routed.pong = true;
        continue;
      case wire::FrameKind::kPong:
        continue;
    }
    routed.fault = "unexpected frame";
  }
  frames_.clear();
  return routed;
}

bool SocketConnection::AfterRouting(Routed& routed) {
  if (routed.starting > 0) StartPoolThreads(routed.starting);
  if (routed.pong) {
    asio::post(Runtime::Get().Io(), [weak = WeakSelf()] {
      if (auto self = weak.lock()) self->SendControl(wire::FrameKind::kPong);
    });
  }
  if (routed.fault) {
    Traffic().RefusedFrame();
    CloseFor(*routed.fault, true);
    return false;
  }
  return true;
}

void SocketConnection::ReleaseTokenLocked(DeferredWakes& wakes, bool fromEventLoop) {
  // Paused, the token stays free with nobody to take it up, but a caller
  // that follows (it reads on for its reply).
  const bool stop = lost_ || (paused_ && !token_.HasFollowers());
  const ReaderToken::Handoff handoff = token_.Release(fromEventLoop, pool_.AnyIdle(), stop);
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
  if (lost_ || !started_ || !token_.BeginGrace()) return;
  Runtime::Get().Defer([weak = WeakSelf()] {
    if (auto self = weak.lock()) {
      DeferredWakes wakes;
      const Guard lock(self->mutex_);
      self->token_.EndGrace();
      // Nobody came back for it: an idle pool thread reads now, or else
      // this thread.
      if (self->token_.IsFree()) self->ReleaseTokenLocked(wakes, true);
    }
  });
}

void SocketConnection::WatchLocked() {
  if (lost_ || !started_ || paused_ || !token_.BeginWatch()) return;
  if (channel_->HasBuffered()) {
    // Bytes that arrived already would not make the descriptor readable.
    asio::post(Runtime::Get().Io(), [weak = WeakSelf()] {
      if (auto self = weak.lock()) self->OnReadable({});
    });
    return;
  }
  // Only the event loop thread starts this wait, and the watch stays on
  // until it ends: the socket never has two of them.
  const int watched = ::fcntl(channel_->Descriptor(), F_DUPFD_CLOEXEC, 0);
  if (watched < 0) {
    token_.EndWatch();
    Runtime::Get().Defer([weak = WeakSelf()] {
      if (auto self = weak.lock())
        self->CloseFor("cannot watch the socket: out of descriptors", true);
    });
    return;
  }
  readWaiter_ = std::make_unique<asio::posix::stream_descriptor>(Runtime::Get().Io(), watched);
  // Asio waits only on descriptors it takes for non-blocking, and would make
  // this one so, and with it the socket, whose flags it shares. It is told
  // so instead, and the socket made to block again at once: no thread reads
  // it meanwhile (the token is free, and the scheduling lock held), and a
  // writer that meets the moment waits for room (SocketChannel::WriteAll).
  asio::error_code error;
  readWaiter_->native_non_blocking(true, error);
  SetBlocking(channel_->Descriptor(), true);
  readWaiter_->async_wait(asio::posix::stream_descriptor::wait_read,
                          [weak = WeakSelf()](const asio::error_code& error) {
                            if (auto self = weak.lock()) self->OnReadable(error);
                          });
}

void SocketConnection::OnReadable(const asio::error_code& error) {
  {
    const Guard lock(mutex_);
    token_.EndWatch();
    // Out of the event loop's watch until the next wait.
    readWaiter_.reset();
    if (error || lost_) return;
    // A thread that reads now watches again when done.
    if (!token_.TryTake(ReaderToken::Holder::kEventLoop)) return;
  }
  ReadOnEventLoop();
}

bool SocketConnection::PauseLocked() {
  if (lost_) return false;
  std::uint64_t size = 0;
  if (const wire::FrameHeader* pending = decoder_.PendingHeader()) {
    // A reply, or a request already taken in: read on.
    if (pendingCounted_ || pending->kind != wire::FrameKind::kRequest) return false;
    size = pending->payloadSize;
  } else if (account_.WithinBudget()) {
    return false;  // between frames, and room for more
  }
  if (account_.TryAdmit(size)) {
    pendingCounted_ = size > 0;
    return false;
  }
  // Set before the calls are looked at: a caller that registers after this
  // look finds it set (Send), and reads on itself.
  paused_ = true;
  if (!calls_.AnyWaiting()) return true;
  paused_ = false;
  account_.TryAdmit(size, true);
  pendingCounted_ = size > 0;
  return false;
}

void SocketConnection::UnpauseLocked(DeferredWakes& wakes) {
  paused_ = false;
  const wire::FrameHeader* pending = decoder_.PendingHeader();
  if (pending != nullptr && !pendingCounted_ && pending->kind == wire::FrameKind::kRequest) {
    account_.TryAdmit(pending->payloadSize, true);
    pendingCounted_ = true;
  }
  // Nobody reads a paused connection: someone is to now.
  if (token_.IsFree()) ReleaseTokenLocked(wakes, true);
}

void SocketConnection::Resume() {
  DeferredWakes wakes;
  const Guard lock(mutex_);
  if (!paused_ || lost_ || !token_.IsFree()) return;
  const wire::FrameHeader* pending = decoder_.PendingHeader();
  const std::uint64_t size =
      pending != nullptr && !pendingCounted_ && pending->kind == wire::FrameKind::kRequest
          ? pending->payloadSize
          : 0;
  if (!account_.TryAdmit(size)) return;  // waits for the next release
  pendingCounted_ = size > 0;
  paused_ = false;
  ReleaseTokenLocked(wakes, true);
}

void SocketConnection::UnpauseForCall() {
  DeferredWakes wakes;
  const Guard lock(mutex_);
  if (paused_ && !lost_) UnpauseLocked(wakes);
}

}  // namespace tarn::kelpa::wirro::socket::detail
