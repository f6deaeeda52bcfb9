// SPDX-License-Identifier: Apache-2.0
// Frames over a socket: the start, the steps taken under the scheduling lock (the reader token
// handed on, the socket watched, reading paused and unpaused), writing, the heartbeat and the end
// of a connection. The units it is composed of say who reads and who writes; ThreadState.h gives
// the order of the locks.
#include "SocketConnection.h"

#include <algorithm>
#include <utility>

#include "../Process.h"
#include "../Serving.h"
#include "PeerCheck.h"
#include "TlsChannel.h"
#include "observe/CallTrace.h"
#include "observe/Report.h"

namespace tarn::kelpa::wirro::socket::detail {

namespace {

constexpr const char* kSourceFile = "wirro/src/socket/SocketConnection.cpp";

// What the peer can cause, within the limits of the connection and the
// process (../Report.h).
void ReportFromPeer(wirro::detail::Severity severity, const char* function, int line,
                    const std::string& text, wirro::detail::ConnectionReports* reports) {
  wirro::detail::ReportFromPeer(severity, kSourceFile, line, function,
                                wirro::detail::kTransportFault, text,
                                reports != nullptr ? reports->Limiter() : nullptr);
}

std::unique_ptr<ByteChannel> MakeChannel(Socket& socket, const std::shared_ptr<TlsSession>& tls) {
  if (tls) return std::make_unique<TlsChannel>(socket, tls);
  return std::make_unique<SocketChannel>(socket);
}

}  // namespace

std::shared_ptr<SocketConnection> SocketConnection::Make(Socket socket, Options options) {
  std::shared_ptr<SocketConnection> made(
      new SocketConnection(std::move(socket), std::move(options)));
  made->account_.SetOnRoom([weak = std::weak_ptr<SocketConnection>(made)] {
    Runtime::Get().Defer([weak] {
      if (auto self = weak.lock()) self->reading_.Resume();
    });
  });
  made->account_.SetOnThreadRoom([weak = std::weak_ptr<SocketConnection>(made)] {
    Runtime::Get().Defer([weak] {
      if (auto self = weak.lock()) self->serving_.RetryPoolThread();
    });
  });
  made->account_.SetOnCrowded([weak = std::weak_ptr<SocketConnection>(made)] {
    Runtime::Get().Defer([weak] {
      if (auto self = weak.lock()) self->serving_.EndIdlePoolThreads();
    });
  });
  return made;
}

SocketConnection::SocketConnection(Socket socket, Options options)
    : TransportConnection(options.isServer, options.modules),
      options_(std::move(options)),
      channel_(MakeChannel(socket, options_.tls)),
      heartbeatTimer_(Runtime::Get().Io()),
      writer_(*channel_),
      account_(wirro::detail::Process::Get().Budget()),
      pool_(options_.settings.poolSize, &account_),
      admission_(account_, reading_.pending_),
      router_(calls_, token_, pool_, admission_),
      reader_(*channel_, options_.settings.maxFrameSize, options_.deadlines),
      watch_(Runtime::Get().Io()),
      heartbeat_(options_.settings, options_.tcp) {
  SetPeerChecksum(options_.peerChecksum);
  SetDescription(options_.description);
  writer_.SetOnWritten([this](std::uint64_t size) { account_.Unhold(size); });
}

SocketConnection::~SocketConnection() = default;

bool SocketConnection::Start(const std::vector<std::uint8_t>& greeting) {
  const asio::error_code error = channel_->Open(options_.tcp);
  heartbeat_.Heard(NowMs());
  if (error || !writer_.WriteRaw(greeting.data(), greeting.size())) {
    CloseFor("could not start: " + (error ? error.message() : std::string("the peer is gone")),
             false);
    return false;
  }
  {
    const Guard lock(mutex_);
    if (lost_) return false;
    started_ = true;
    calls_.Open();
    if (IsServer()) keepAlive_ = Self();
  }
  // Requests may follow the hello at once: the event loop thread watches
  // from the start.
  asio::post(Runtime::Get().Io(), [weak = WeakSelf()] {
    if (auto self = weak.lock()) {
      const Guard lock(self->mutex_);
      if (self->token_.IsFree()) self->WatchLocked();
    }
  });
  if (heartbeat_.On()) {
    asio::post(Runtime::Get().Io(), [weak = WeakSelf()] {
      if (auto self = weak.lock()) self->ScheduleHeartbeat(self->heartbeat_.FirstBeatMs());
    });
  }
  Runtime::Get().Track(Self());
  return true;
}

void SocketConnection::CloseRefused(const std::vector<std::uint8_t>& answer) {
  if (channel_->MakeNonBlocking()) writer_.WriteRaw(answer.data(), answer.size());
  CloseFor(CloseInfo::Reason::kClosedHere, "declined", false);
}

std::uint8_t SocketConnection::GetModuleId(const std::string& moduleName) const {
  if (IsServer()) return ConnectionHandler::GetModuleId(moduleName);
  auto found = options_.moduleIds.find(moduleName);
  return found == options_.moduleIds.end() ? 0xFF : found->second;
}

std::shared_ptr<ByteStream> SocketConnection::Send(std::shared_ptr<ByteStream> request,
                                                   bool waitForReply) {
  return caller_.Send(std::move(request), waitForReply);
}

void SocketConnection::WriteFrame(const wire::FrameHeader& header,
                                  std::shared_ptr<ByteStream> payload, bool holdable) {
  const std::uint64_t answer = FrameWriter::AnswerBytes(header);
  if (answer > 0 && !account_.Hold(answer)) {
    EndUnread();
    return;
  }
  if (writer_.Queue(header, std::move(payload), holdable && MaybeQueuedHint())) Drain();
}

bool SocketConnection::Drain() {
  if (writer_.Drain()) return true;
  CloseFor("writing to the peer failed", false);
  return false;
}

void SocketConnection::SendControl(wire::FrameKind kind) {
  {
    const Guard lock(mutex_);
    if (lost_ || !started_) return;
  }
  switch (writer_.WriteControl(kind)) {
    case FrameWriter::Control::kSkipped:
    case FrameWriter::Control::kWritten:
      return;
    case FrameWriter::Control::kFailed:
      CloseFor("writing to the peer failed", false);
      return;
    case FrameWriter::Control::kFollowed:
      // Frames were queued behind the control frame; the event loop thread
      // never waits for the socket to take them.
      if (!Runtime::Get().Run([self = Self()] { self->Drain(); })) {
        writer_.LetGo();
        CloseFor(CloseInfo::Reason::kProcessEnds, "the process is ending", false);
      }
      return;
    case FrameWriter::Control::kPartial: {
      // The rest goes from a thread that may wait for the socket to take
      // it, and writes what was queued meanwhile after it.
      auto finish = [self = Self()] {
        if (!self->writer_.FinishControl()) {
          self->CloseFor("writing to the peer failed", false);
          return;
        }
        self->Drain();
      };
      if (!Runtime::Get().Run(finish)) {
        writer_.LetGo();
        CloseFor(CloseInfo::Reason::kProcessEnds, "the process is ending", false);
      }
      return;
    }
  }
}

SocketConnection::Routed SocketConnection::RouteFrames(bool keepRequest, DeferredWakes& wakes) {
  return router_.Route(
      reader_.Frames(), keepRequest, lost_, [this] { return Self(); }, wakes);
}

void SocketConnection::ReleaseTokenLocked(DeferredWakes& wakes, bool readOnNow) {
  const ReaderToken::Handoff handoff =
      token_.Release(readOnNow, pool_.AnyIdle(), lost_, admission_.Paused());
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
      if (auto self = weak.lock()) self->reading_.OnReadable({});
    });
    return;
  }
  // Only the event loop thread starts this wait, and the watch stays on
  // until it ends: the socket never has two of them.
  const bool watching =
      watch_.Start(channel_->Descriptor(), [weak = WeakSelf()](const asio::error_code& error) {
        if (auto self = weak.lock()) self->reading_.OnReadable(error);
      });
  if (!watching) {
    token_.EndWatch();
    Runtime::Get().Defer([weak = WeakSelf()] {
      if (auto self = weak.lock())
        self->CloseFor("cannot watch the socket: out of descriptors", true);
    });
  }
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

void SocketConnection::EndUnread() {
  const std::string peer = PeerName(channel_->Descriptor());
  CloseFor((peer.empty() ? std::string("the peer") : "the peer (" + peer + ")") +
               " does not read its replies: " + std::to_string(account_.held()) +
               " bytes held for it, beyond its bound",
           true);
}

void SocketConnection::ScheduleHeartbeat(std::int64_t delayMs) {
  heartbeatTimer_.expires_after(std::chrono::milliseconds(delayMs));
  heartbeatTimer_.async_wait([weak = WeakSelf()](const asio::error_code& error) {
    if (error) return;
    if (auto self = weak.lock()) self->OnHeartbeat();
  });
}

void SocketConnection::OnHeartbeat() {
  {
    const Guard lock(mutex_);
    if (lost_) return;
  }
  const Heartbeat::Decision beat = heartbeat_.Beat(NowMs(), writer_.LastWritten(), [this] {
    const int fd = channel_->Descriptor();
    return Heartbeat::Unread{MsSinceBytesArrived(fd), BytesWaitUnread(fd), MsUnacknowledged(fd)};
  });
  if (beat.kind == Heartbeat::Decision::kSilent) {
    CloseFor(CloseInfo::Reason::kPeerSilent,
             "nothing heard from the peer for " + std::to_string(beat.silentMs) + " ms", true);
    return;
  }
  if (beat.kind == Heartbeat::Decision::kPing) SendControl(wire::FrameKind::kPing);
  ScheduleHeartbeat(beat.nextMs);
}

void SocketConnection::OnClosed() {
  CloseFor(CloseInfo::Reason::kClosedHere, "closed by this process", false);
}

void SocketConnection::OnTablesEmptied() {
  // The client end holds the connection: once it holds nothing of the
  // server and the server nothing of it, the connection has no use left.
  if (IsServer()) return;
  if (CurrentThread().ServesOn(this)) {
    closeWhenServed_ = true;  // after the answer to that request
    return;
  }
  Close();
}

void SocketConnection::CloseAtExit() {
  CloseFor(CloseInfo::Reason::kProcessEnds, "the process ends", false);
}

void SocketConnection::CloseFor(CloseInfo::Reason reason, const std::string& why, bool report) {
  // Told first: a served call sees its cancellation at once.
  MarkClosing(reason, why);
  // Let go at the very end; every caller holds a reference of its own.
  std::shared_ptr<SocketConnection> keepAlive;
  {
    DeferredWakes wakes;
    const Guard lock(mutex_);
    if (lost_) return;
    lost_ = true;
    keepAlive = std::move(keepAlive_);
    calls_.Close(wakes);
    for (ThreadState* follower : token_.Close()) wakes.Add(follower->parker);
    pool_.Close(wakes);
    writer_.Close();
    admission_.Close();
  }
  account_.Close();
  if (report) {
    ReportFromPeer(wirro::detail::SeverityOf(OutcomeOf(reason)),
                   "tarn::kelpa::wirro::socket::SocketConnection::Lose", __LINE__,
                   options_.description + ": connection ended: " + why, options_.reports.get());
  }
  // Wakes a thread blocked reading or writing this socket; the descriptor
  // itself is closed with the connection object.
  channel_->ShutDown();
  asio::post(Runtime::Get().Io(), [weak = WeakSelf()] {
    if (auto self = weak.lock()) {
      self->watch_.Cancel();
      self->heartbeatTimer_.cancel();
    }
  });
  // The tables go last, on a thread that may run the destructors of stubs
  // (and so code of the process): not the event loop thread.
  std::shared_ptr<SocketConnection> self = Self();
  if (Runtime::Get().OnIoThread() && Runtime::Get().Run([self] { self->Close(); })) return;
  Close();
}

}  // namespace tarn::kelpa::wirro::socket::detail
