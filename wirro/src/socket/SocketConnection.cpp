// Frames over a socket: sending and waiting, reading and routing, the pool
// threads, the heartbeat and the end of a connection. The units it is
// composed of say who reads and who writes; ThreadState.h gives the order
// of the locks.
#include "SocketConnection.h"

#include <algorithm>
#include <utility>

#include "../Process.h"
#include "../Serving.h"
#include "TlsChannel.h"
#include "observe/CallTrace.h"
#include "observe/Report.h"

namespace tarn::kelpa::wirro::socket::detail {

namespace {

constexpr const char* kSourceFile = "wirro/src/socket/SocketConnection.cpp";
constexpr auto kPoolThreadIdleLifetime = std::chrono::seconds(10);

void Report(const char* function, int line, const std::string& text) {
  wirro::detail::ReportFatal(kSourceFile, line, function, wirro::detail::kTransportFault, text);
}

// What the peer can cause, within the limits of the connection and the
// process (../Report.h).
void ReportFromPeer(const char* function, int line, const std::string& text,
                    wirro::detail::ConnectionReports* reports) {
  wirro::detail::ReportFromPeer(kSourceFile, line, function, wirro::detail::kTransportFault, text,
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
      if (auto self = weak.lock()) self->Resume();
    });
  });
  made->account_.SetOnThreadRoom([weak = std::weak_ptr<SocketConnection>(made)] {
    Runtime::Get().Defer([weak] {
      if (auto self = weak.lock()) self->RetryPoolThread();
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
      admission_(account_),
      router_(calls_, token_, pool_, admission_),
      reader_(*channel_, options_.settings.maxFrameSize),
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
      if (auto self = weak.lock()) self->ScheduleHeartbeat();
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
  if (!request) return nullptr;
  const CallHeader called = ReadHeader(*request);
  if (request->Size() > options_.settings.maxFrameSize) {
    ReportFailedCall(Outcome::kTooLarge, called,
                     "request of " + std::to_string(request->Size()) +
                         " bytes exceeds the frame size limit of " +
                         std::to_string(options_.settings.maxFrameSize) + "; not sent");
    return nullptr;
  }
  const std::optional<CallDeadline::InForce> limit =
      wirro::detail::DeadlineOfCall(options_.settings.callTimeout);
  if (limit && Parker::Clock::now() >= limit->at) {
    ReportFailedCall(Outcome::kDeadlineExceeded, called,
                     "call not sent: its time limit of " + std::to_string(limit->length.count()) +
                         " ms passed before it started");
    return nullptr;
  }
  ThreadState& thread = CurrentThread();
  wire::FrameHeader header;
  header.kind = wire::FrameKind::kRequest;
  header.flags = waitForReply ? 0 : wire::kFlagOneWay;
  header.payloadSize = static_cast<std::uint32_t>(request->Size());
  header.parentId = thread.ServedCallOn(this);
  Call call(&thread);
  const CallTable::Registered registered = calls_.Register(waitForReply ? &call : nullptr);
  if (registered.state == CallTable::State::kClosed) {
    ReportEnded(called);
    return nullptr;
  }
  if (registered.state == CallTable::State::kNotStarted) {
    // A server end is handed to the registration's listener before its
    // answer to the hello has gone out: a frame now would come first.
    Report("tarn::kelpa::wirro::socket::SocketConnection::Send", __LINE__,
           options_.description + ": request before the connection started; not sent");
    return nullptr;
  }
  header.callId = registered.id;
  if (waitForReply && admission_.Paused()) UnpauseForCall();
  wirro::detail::OutgoingCall watch(*this, called, *request, header.callId, header.parentId,
                                    !waitForReply);
  // A write that fails ends the connection, which answers the call.
  if (writer_.Queue(header, std::move(request))) Drain();
  if (!waitForReply) return nullptr;
  thread.waiting.push_back({this, header.callId});
  std::shared_ptr<ByteStream> reply =
      Wait(thread, call, header.callId, limit ? limit->at : Parker::Clock::time_point::max());
  thread.waiting.pop_back();
  watch.Returned(reply.get(), call.outcome);
  // Done: nobody writes the call any more.
  switch (call.outcome) {
    case Outcome::kServerFailed:
      ReportFailedCall(Outcome::kServerFailed, called,
                       "call got no reply: the peer could not serve it (it reports why)");
      break;
    case Outcome::kConnectionLost:
      ReportEnded(called);
      break;
    case Outcome::kDeadlineExceeded:
      ReportFailedCall(Outcome::kDeadlineExceeded, called,
                       "call timed out after its time limit of " +
                           std::to_string(limit ? limit->length.count() : 0) +
                           " ms; its reply is dropped should it come");
      break;
    default:
      break;
  }
  return reply;
}

void SocketConnection::ReportEnded(const CallHeader& called) {
  const CloseInfo info = CloseReason();
  // Calls that meet an end this process made (closing, exiting) are its
  // own doing, as the proxies let go at the end.
  if (info.reason == CloseInfo::Reason::kClosedHere ||
      info.reason == CloseInfo::Reason::kProcessEnds) {
    return;
  }
  ReportFailedCall(Outcome::kConnectionLost, called,
                   std::string("call failed: the connection has ended (") + ToString(info.reason) +
                       ": " + info.detail + ")");
}

void SocketConnection::RequeueDeliveries(ThreadState& thread, std::uint64_t callId) {
  std::vector<wire::Frame> orphans;
  {
    const Guard threadLock(thread.mutex);
    for (auto delivery = thread.inbox.begin(); delivery != thread.inbox.end();) {
      if (delivery->connection.get() == this && delivery->frame.header.parentId == callId) {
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
    const Guard lock(mutex_);
    if (lost_) return;
    for (wire::Frame& frame : orphans) {
      if (pool_.Enqueue(std::move(frame), starting, wakes)) ++starting;
    }
  }
  if (starting > 0) StartPoolThreads(starting);
}

std::shared_ptr<ByteStream> SocketConnection::Wait(ThreadState& thread, Call& call,
                                                   std::uint64_t callId,
                                                   Parker::Clock::time_point deadline) {
  // Requests may be delivered to this thread on behalf of any call it waits
  // on; only while all of them are on this connection can it block reading
  // this socket without missing one. A free token is read by the event
  // loop or a pool thread meanwhile (ReaderToken).
  const bool limited = deadline != Parker::Clock::time_point::max();
  const bool mayRead = !limited && thread.WaitsOnlyOn(this);
  bool following = false;
  Guard threadLock(thread.mutex);
  for (;;) {
    // Taken before the call is looked at: its `done` is set without the
    // lock (Call), and a wake made after that look would be missed were
    // the ticket taken later.
    const std::uint32_t ticket = thread.parker.Ticket();
    // Served before the reply is taken: they were made on behalf of a call
    // of this thread, and no one else will serve them.
    if (!thread.inbox.empty()) {
      Delivery delivery = std::move(thread.inbox.front());
      thread.inbox.pop_front();
      threadLock.unlock();
      if (following) {
        StopFollowing(thread);
        following = false;
      }
      delivery.connection->Serve(std::move(delivery.frame));
      delivery.connection.reset();
      threadLock.lock();
      continue;
    }
    if (call.done) break;
    if (thread.handedToken == this) {
      thread.handedToken = nullptr;
      following = false;
      threadLock.unlock();
      ReadForCall(thread, call);
      threadLock.lock();
      continue;
    }
    if (mayRead && !following) {
      threadLock.unlock();
      bool reader = false;
      {
        const Guard lock(mutex_);
        // Answered meanwhile (replies are routed under this lock), it
        // neither reads nor follows.
        if (!lost_ && !call.done) {
          reader = token_.TakeOrFollow(&thread);
          following = !reader;
        }
      }
      if (reader) ReadForCall(thread, call);
      threadLock.lock();
      if (!reader && !following && !call.done) {
        // Lost: the call is being answered; wait for that.
        for (;;) {
          const std::uint32_t next = thread.parker.Ticket();
          if (call.done || !thread.inbox.empty()) break;
          ParkThread(thread, threadLock, next);
        }
      }
      continue;
    }
    if (!ParkThread(thread, threadLock, ticket, deadline)) {
      // The limit passed. Should the call have been answered or failed
      // meanwhile, it keeps what it got; else it fails, and what the peer
      // sent on its behalf goes to the pool.
      threadLock.unlock();
      if (calls_.Expire(callId)) RequeueDeliveries(thread, callId);
      threadLock.lock();
    }
  }
  // The reader that answered the call took this thread off the followers
  // then: nothing is left to undo, and the connection's lock, which the
  // reader may still hold, is not needed.
  if (following && call.unfollowed && thread.handedToken != this) following = false;
  threadLock.unlock();
  if (following) StopFollowing(thread);
  return std::move(call.reply);
}

void SocketConnection::StopFollowing(ThreadState& thread) {
  DeferredWakes wakes;
  const Guard lock(mutex_);
  token_.Unfollow(&thread);
  bool handed = false;
  {
    const Guard threadLock(thread.mutex);
    handed = thread.handedToken == this;
    if (handed) thread.handedToken = nullptr;
  }
  if (handed) ReleaseTokenLocked(wakes);
}

void SocketConnection::Serve(wire::Frame frame, bool holdable) {
  {
    const Guard lock(mutex_);
    if (lost_) return;  // its caller is gone with the connection
    pool_.Served(frame.header.payloadSize);
  }
  const std::uint32_t size = frame.header.payloadSize;
  ThreadState& thread = CurrentThread();
  ServingBudget::Held kept(account_);  // outlives what the answer scope keeps
  // Outlives the write of the answer below, so that the caller does not
  // wait on the freeing of what the call decoded.
  wirro::detail::AnswerScope answer;
  std::shared_ptr<ByteStream> reply;
  // A chain nested this deep is no real use, and one deeper would take the
  // stack (ours, or a caller's that serves its callbacks nested): refused
  // here, on its way in, it unwinds back along the chain.
  if (thread.serving.size() >= options_.settings.maxNestingDepth) {
    ReportFromPeer("tarn::kelpa::wirro::socket::SocketConnection::Serve", __LINE__,
                   options_.description + ": request nested more than " +
                       std::to_string(options_.settings.maxNestingDepth) +
                       " deep (the nesting limit); refused",
                   options_.reports.get());
    frame.payload.reset();
  } else {
    ServingScope scope(thread, this, frame.header.callId);
    wirro::detail::IncomingCall watch(*this, *frame.payload, frame.header.callId,
                                      frame.header.parentId,
                                      (frame.header.flags & wire::kFlagOneWay) != 0);
    reply = Dispatch(std::move(frame.payload));
    watch.Done(reply.get());
  }
  // What it held is gone with the request, though the reply still is to be
  // written: a reply is no request's bytes. What it keeps until answered,
  // about as large as the request it was decoded from, is held for the peer.
  if (answer.Keeps() && !kept.Hold(size)) EndUnread();
  account_.Release(size);
  if ((frame.header.flags & wire::kFlagOneWay) == 0) {
    wire::FrameHeader header;
    header.callId = frame.header.callId;
    if (reply && reply->Size() > options_.settings.maxFrameSize) {
      Report("tarn::kelpa::wirro::socket::SocketConnection::Serve", __LINE__,
             options_.description + ": reply of " + std::to_string(reply->Size()) +
                 " bytes exceeds the frame size limit; the caller gets no reply");
      reply.reset();
    }
    header.kind = reply ? wire::FrameKind::kReply : wire::FrameKind::kNoReply;
    header.payloadSize = reply ? static_cast<std::uint32_t>(reply->Size()) : 0;
    // Not held back when something waits for it to go out.
    WriteFrame(header, std::move(reply), holdable && !answer.Keeps());
  }
  reply.reset();
  // The tables emptied while a request was served (the last stub released
  // by the peer): closing waited for the answer to go out.
  if (!thread.ServesOn(this) && closeWhenServed_.exchange(false) && StubCount() == 0 &&
      ProxyCount() == 0) {
    Close();
  }
}

void SocketConnection::RetryPoolThread() {
  bool start = false;
  {
    const Guard lock(mutex_);
    start = !lost_ && pool_.RetryThread();
  }
  if (start) StartPoolThreads(1);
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
      return lost_ || pool_.HasQueued() || token_.PoolMayTake(takeFreeToken, admission_.Paused());
    };
    const auto deadline = Parker::Clock::now() + kPoolThreadIdleLifetime;
    pool_.EnterIdle();
    bool woken = true;
    while (woken && !ready()) {
      pool_.ListIdle(&thread);
      woken = ParkThread(thread, lock, deadline) || ready();
    }
    pool_.LeaveIdle(&thread);
    if (!woken) break;
  }
  pool_.ThreadEnded();
}

void SocketConnection::WriteFrame(const wire::FrameHeader& header,
                                  std::shared_ptr<ByteStream> payload, bool holdable) {
  const std::uint64_t answer = FrameWriter::AnswerBytes(header);
  if (answer > 0 && !account_.Hold(answer)) {
    EndUnread();
    return;
  }
  if (writer_.Queue(header, std::move(payload), holdable && pool_.MaybeQueued())) Drain();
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

void SocketConnection::ScheduleHeartbeat() {
  heartbeatTimer_.expires_after(options_.settings.heartbeatInterval);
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
    return MsSinceBytesArrived(channel_->Descriptor());
  });
  if (beat.kind == Heartbeat::Decision::kSilent) {
    CloseFor(CloseInfo::Reason::kPeerSilent,
             "nothing heard from the peer for " + std::to_string(beat.silentMs) + " ms", true);
    return;
  }
  if (beat.kind == Heartbeat::Decision::kPing) SendControl(wire::FrameKind::kPing);
  ScheduleHeartbeat();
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
    ReportFromPeer("tarn::kelpa::wirro::socket::SocketConnection::Lose", __LINE__,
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
