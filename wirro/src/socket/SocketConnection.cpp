// Frames over a socket: sending and waiting, reading and routing, the pool,
// the heartbeat and the end of a connection. The header says who reads and
// who writes; the rules for the locks:
// - mutex_ of a connection, then the mutex of a thread's ThreadState, never
//   the other way round;
// - no user code (Dispatch, Close) and no blocking socket operation runs
//   while either is held.
#include "SocketConnection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "../Report.h"
#include "../sync/Parker.h"
#include "../sync/Spin.h"

namespace tarn::kelpa::wirro::socket::detail {

// A request handed to a thread that waits in Send, to be served there.
struct Delivery {
  std::shared_ptr<SocketConnection> connection;
  wire::Frame frame;
};

// A call or a served request of a thread, on one connection.
struct Context {
  const SocketConnection* connection;
  std::uint64_t callId;
};

// What other threads may hand to a thread while it waits, and what the
// thread itself keeps of its nesting.
struct ThreadState {
  std::mutex mutex;
  Parker parker;
  std::deque<Delivery> inbox;                 // guarded by mutex
  const SocketConnection* granted = nullptr;  // guarded by mutex: the role handed over
  std::vector<Context> waiting;               // the thread's own: calls it waits on
  std::vector<Context> serving;               // the thread's own: requests it serves
};

// One call waiting for its reply; lives on the stack of Send.
struct Call {
  ThreadState* thread;
  bool done = false;  // guarded by thread->mutex, like reply
  std::shared_ptr<ByteStream> reply;
};

namespace {

constexpr const char* kSourceFile = "wirro/src/socket/SocketConnection.cpp";
constexpr std::size_t kReadBufferSize = 64 * 1024;
// The event loop thread reads this many times from one connection before it
// lets the others have their turn.
constexpr int kIoBatches = 16;
constexpr auto kWorkerIdleLifetime = std::chrono::seconds(10);
// Requests read but not yet taken up by a thread. Every call of a peer
// waits for its reply, so a peer of this library never has more of them
// than it has threads calling; beyond these a peer floods the connection.
constexpr std::size_t kMaxPendingRequests = 4096;
constexpr std::uint64_t kMaxPendingBytes = std::uint64_t{1} << 30;
// A pool thread that has further requests to serve at once holds its
// replies back for at most this long, and writes them together: a busy
// connection then takes one system call for many replies.
constexpr std::chrono::microseconds kHoldLimit{50};

// A thread that finds a lock of this file taken spins this long before
// sleeping on it: what the locks guard takes a few instructions, and
// threads that call on one connection meet at them all the time.
constexpr std::chrono::microseconds kLockSpin{20};

// What the transport keeps per thread. It is trivially destructible, so
// that it stays usable while the thread ends: the main thread closes the
// connections still open from a static destructor, after its thread-locals
// with destructors are gone, and a pool thread may still take a lock of this
// file from a thread-local destructor of its own. What needs freeing is let
// go by ThreadEnd; from then on the thread wakes at once and takes a state
// of its own that it never returns.
struct ThreadLocals {
  ThreadState* state = nullptr;
  // The threads to wake once the thread holds no lock of this file: a
  // thread woken while its waker holds a lock it needs would only sleep
  // again on that lock.
  std::vector<Parker*>* pendingWakes = nullptr;
  int locksHeld = 0;
  bool ended = false;
};
constinit thread_local ThreadLocals tLocals;

void ReturnState(ThreadState* state);

struct ThreadEnd {
  ~ThreadEnd() {
    tLocals.ended = true;
    delete tLocals.pendingWakes;
    tLocals.pendingWakes = nullptr;
    if (tLocals.state != nullptr) ReturnState(tLocals.state);
    tLocals.state = nullptr;
  }
};

// Makes sure that ThreadEnd runs when the thread ends, unless it has run.
void ArmThreadEnd() {
  if (tLocals.ended) return;
  thread_local ThreadEnd end;
  (void)end;
}

void WakeLater(ThreadState* thread) {
  if (tLocals.locksHeld == 0) {
    thread->parker.Unpark();
    return;
  }
  if (tLocals.pendingWakes == nullptr) {
    if (tLocals.ended) {
      thread->parker.Unpark();
      return;
    }
    ArmThreadEnd();
    tLocals.pendingWakes = new std::vector<Parker*>;
  }
  tLocals.pendingWakes->push_back(&thread->parker);
}

// A lock of this file (a connection's or a thread's): taken by trying for a
// moment before sleeping on it; the last one a thread lets go wakes the
// threads it noted meanwhile (WakeLater).
class Lock {
 public:
  explicit Lock(std::mutex& mutex) : mutex_(mutex) { lock(); }
  ~Lock() {
    if (owns_) unlock();
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void lock() {
    if (!mutex_.try_lock()) {
      bool owns = false;
      SpinWhile([&] { return !(owns = mutex_.try_lock()); }, kLockSpin);
      if (!owns) mutex_.lock();
    }
    owns_ = true;
    ++tLocals.locksHeld;
  }
  void unlock() {
    mutex_.unlock();
    owns_ = false;
    if (--tLocals.locksHeld > 0 || tLocals.pendingWakes == nullptr ||
        tLocals.pendingWakes->empty()) {
      return;
    }
    UnparkAll(*tLocals.pendingWakes);
  }

 private:
  std::mutex& mutex_;
  bool owns_ = false;
};

Lock Acquire(std::mutex& mutex) { return Lock(mutex); }

// Waits on the thread's parker with `mine` (its ThreadState's lock) held on
// entry and on return: the condition was checked under it.
bool ParkThread(ThreadState& me, Lock& mine,
                Parker::Clock::time_point deadline = Parker::Clock::time_point::max()) {
  const std::uint32_t ticket = me.parker.Ticket();
  mine.unlock();
  const bool woken = me.parker.Park(ticket, deadline);
  mine.lock();
  return woken;
}

// The states of threads are never freed, only handed to later threads: a
// waker may wake a thread after that thread saw its call answered, went on
// and ended. The wake then reaches a later owner of the state, which checks
// what it waits for and parks again.
struct StatePool {
  std::mutex mutex;
  std::vector<ThreadState*> free;
};
StatePool& States() {
  static StatePool* const pool = new StatePool;  // outlives every thread
  return *pool;
}

void ReturnState(ThreadState* state) {
  StatePool& pool = States();
  const std::lock_guard<std::mutex> lock(pool.mutex);
  pool.free.push_back(state);
}

ThreadState& Me() {
  if (tLocals.state != nullptr) return *tLocals.state;
  ArmThreadEnd();
  StatePool& pool = States();
  const std::lock_guard<std::mutex> lock(pool.mutex);
  if (pool.free.empty()) {
    tLocals.state = new ThreadState;
  } else {
    tLocals.state = pool.free.back();
    pool.free.pop_back();
  }
  return *tLocals.state;
}

bool Involves(const std::vector<Context>& contexts, const SocketConnection* connection) {
  return std::any_of(contexts.begin(), contexts.end(),
                     [connection](const Context& c) { return c.connection == connection; });
}

bool WouldBlock(const asio::error_code& error) {
  return error == asio::error::would_block || error == asio::error::try_again;
}

// Reads what has arrived. The descriptor itself blocks (see Start): a thread
// that reads for itself waits inside the one call; the event loop thread
// asks not to wait.
std::size_t Receive(int fd, std::vector<std::uint8_t>& buffer, bool wait, asio::error_code& error) {
  for (;;) {
    const ssize_t count = ::recv(fd, buffer.data(), buffer.size(), wait ? 0 : MSG_DONTWAIT);
    if (count > 0) return static_cast<std::size_t>(count);
    if (count == 0) {
      error = asio::error::eof;
    } else if (errno == EINTR) {
      continue;
    } else {
      error = asio::error_code(errno, asio::system_category());
    }
    return 0;
  }
}

// Takes the descriptor out of Asio's hands (and out of its event loop's
// watch); -1 when it cannot.
int TakeDescriptor(Socket& socket) {
  asio::error_code error;
  const int fd = socket.is_open() ? socket.release(error) : -1;
  return error ? -1 : fd;
}

asio::error_code LastError() { return asio::error_code(errno, asio::system_category()); }

// Makes the descriptor (and every duplicate of it: they share its flags)
// block or not; false when it cannot.
bool SetBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

void Report(const char* function, int line, const std::string& text) {
  wirro::detail::ReportFatal(kSourceFile, line, function, wirro::detail::kTransportFault, text);
}

// Keeps a request on the thread's list of requests it serves while it runs.
class ServingScope {
 public:
  ServingScope(ThreadState& me, const SocketConnection* connection, std::uint64_t callId)
      : me_(me) {
    me_.serving.push_back({connection, callId});
  }
  ~ServingScope() { me_.serving.pop_back(); }
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;

 private:
  ThreadState& me_;
};

}  // namespace

std::shared_ptr<SocketConnection> SocketConnection::Make(Socket socket, Options options) {
  return std::shared_ptr<SocketConnection>(
      new SocketConnection(std::move(socket), std::move(options)));
}

SocketConnection::SocketConnection(Socket socket, Options options)
    : ConnectionHandler(options.isServer, options.modules),
      fd_(TakeDescriptor(socket)),
      options_(std::move(options)),
      heartbeat_(Runtime::Get().Io()),
      heartbeatOn_(options_.settings.heartbeatInterval.count() > 0 &&
                   (options_.tcp || options_.settings.heartbeatOnUnix)),
      decoder_(options_.settings.maxFrameSize),
      readBuffer_(kReadBufferSize) {
  SetPeerChecksum(options_.peerChecksum);
}

SocketConnection::~SocketConnection() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t SocketConnection::Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SocketConnection::Start(const std::vector<std::uint8_t>& greeting) {
  asio::error_code error;
  // The descriptor blocks: Asio only ever waits for it to become readable
  // (it reads and writes nothing itself), and a thread reading or writing
  // for itself then needs one system call, not a wait and a second try.
  if (fd_ < 0) {
    error = asio::error::bad_descriptor;
  } else if (!SetBlocking(fd_, true)) {
    error = LastError();
  }
  if (!error && options_.tcp) {
    const int on = 1;
    if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) error = LastError();
  }
  lastHeard_ = Now();
  if (error || !WriteAll(greeting.data(), greeting.size(), nullptr, 0)) {
    Lose("could not start: " + (error ? error.message() : std::string("the peer is gone")), false);
    return false;
  }
  {
    const auto lock = Acquire(mutex_);
    if (lost_) return false;
    started_ = true;
    if (IsServer()) keepAlive_ = Self();
  }
  // Requests may follow the hello at once: the event loop thread watches
  // from the start.
  asio::post(Runtime::Get().Io(), [weak = WeakSelf()] {
    if (auto self = weak.lock()) {
      const auto lock = Acquire(self->mutex_);
      if (self->role_ == Role::kFree) self->RequestArmLocked();
    }
  });
  if (heartbeatOn_) {
    asio::post(Runtime::Get().Io(), [weak = WeakSelf()] {
      if (auto self = weak.lock()) self->ScheduleHeartbeat();
    });
  }
  Runtime::Get().Track(Self());
  return true;
}

void SocketConnection::Decline(const std::vector<std::uint8_t>& answer) {
  if (fd_ >= 0 && SetBlocking(fd_, false)) WriteAll(answer.data(), answer.size(), nullptr, 0);
  Lose("declined", false);
}

std::uint8_t SocketConnection::GetModuleId(const std::string& moduleName) const {
  if (IsServer()) return ConnectionHandler::GetModuleId(moduleName);
  auto found = options_.moduleIds.find(moduleName);
  return found == options_.moduleIds.end() ? 0xFF : found->second;
}

std::shared_ptr<ByteStream> SocketConnection::Send(std::shared_ptr<ByteStream> request,
                                                   bool waitForReply) {
  if (!request) return nullptr;
  if (request->Size() > options_.settings.maxFrameSize) {
    Report("tarn::kelpa::wirro::socket::SocketConnection::Send", __LINE__,
           options_.description + ": request of " + std::to_string(request->Size()) +
               " bytes exceeds the frame size limit of " +
               std::to_string(options_.settings.maxFrameSize) + "; not sent");
    return nullptr;
  }
  ThreadState& me = Me();
  wire::FrameHeader header;
  header.kind = wire::FrameKind::kRequest;
  header.flags = waitForReply ? 0 : wire::kFlagOneWay;
  header.payloadSize = static_cast<std::uint32_t>(request->Size());
  for (auto context = me.serving.rbegin(); context != me.serving.rend(); ++context) {
    if (context->connection == this) {
      header.parentId = context->callId;
      break;
    }
  }
  Call call{&me, false, nullptr};
  bool write = false;
  {
    auto lock = Acquire(mutex_);
    if (lost_) return nullptr;
    if (!started_) {
      // A server end is handed to the registration's listener before its
      // answer to the hello has gone out: a frame now would come first.
      lock.unlock();
      Report("tarn::kelpa::wirro::socket::SocketConnection::Send", __LINE__,
             options_.description + ": request before the connection started; not sent");
      return nullptr;
    }
    header.callId = nextCallId_++;
    if (waitForReply) calls_.emplace(header.callId, &call);
    write = QueueFrameLocked(header, std::move(request));
  }
  // A write that fails loses the connection, which answers the call.
  if (write) DrainWrites();
  if (!waitForReply) return nullptr;
  me.waiting.push_back({this, header.callId});
  std::shared_ptr<ByteStream> reply = Wait(me, call);
  me.waiting.pop_back();
  return reply;
}

std::shared_ptr<ByteStream> SocketConnection::Wait(ThreadState& me, Call& call) {
  // Requests may be delivered to this thread on behalf of any call it waits
  // on; only while all of them are on this connection can it block reading
  // this socket without missing one.
  const bool mayRead =
      std::all_of(me.waiting.begin(), me.waiting.end(),
                  [this](const Context& context) { return context.connection == this; });
  bool seeking = false;
  auto mine = Acquire(me.mutex);
  for (;;) {
    // Served before the reply is taken: they were made on behalf of a call
    // of this thread, and no one else will serve them.
    if (!me.inbox.empty()) {
      Delivery delivery = std::move(me.inbox.front());
      me.inbox.pop_front();
      mine.unlock();
      if (seeking) {
        StopSeeking(me);
        seeking = false;
      }
      delivery.connection->Serve(std::move(delivery.frame));
      delivery.connection.reset();
      mine.lock();
      continue;
    }
    if (call.done) break;
    if (me.granted == this) {
      me.granted = nullptr;
      seeking = false;
      mine.unlock();
      ReadAsReader(ReaderKind::kWaiter, &me, &call, nullptr, nullptr);
      mine.lock();
      continue;
    }
    if (mayRead && !seeking) {
      mine.unlock();
      bool reader = false;
      {
        const auto lock = Acquire(mutex_);
        if (!lost_) {
          if (role_ == Role::kFree) {
            role_ = Role::kThread;
            reader = true;
          } else {
            seekers_.push_back(&me);
            seeking = true;
          }
        }
      }
      if (reader) ReadAsReader(ReaderKind::kWaiter, &me, &call, nullptr, nullptr);
      mine.lock();
      if (!reader && !seeking && !call.done) {
        // Lost: the call is being answered; wait for that.
        while (!call.done && me.inbox.empty()) ParkThread(me, mine);
      }
      continue;
    }
    ParkThread(me, mine);
  }
  mine.unlock();
  if (seeking) StopSeeking(me);
  return std::move(call.reply);
}

void SocketConnection::StopSeeking(ThreadState& me) {
  const auto lock = Acquire(mutex_);
  seekers_.erase(std::remove(seekers_.begin(), seekers_.end(), &me), seekers_.end());
  bool granted = false;
  {
    const auto mine = Acquire(me.mutex);
    granted = me.granted == this;
    if (granted) me.granted = nullptr;
  }
  if (granted) ReleaseRoleLocked();
}

void SocketConnection::Serve(wire::Frame frame, bool mayHold) {
  {
    const auto lock = Acquire(mutex_);
    if (lost_) return;  // its caller is gone with the connection
    --pendingRequests_;
    pendingBytes_ -= frame.header.payloadSize;
  }
  ThreadState& me = Me();
  std::shared_ptr<ByteStream> reply;
  {
    ServingScope scope(me, this, frame.header.callId);
    reply = Dispatch(std::move(frame.payload));
  }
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
    WriteFrame(header, std::move(reply), mayHold);
  }
  reply.reset();
  // The tables emptied while a request was served (the last stub released
  // by the peer): closing waited for the answer to go out.
  if (!Involves(me.serving, this) && closeWhenServed_.exchange(false) && StubCount() == 0 &&
      ProxyCount() == 0) {
    Close();
  }
}

bool SocketConnection::ReaderDone(ReaderKind kind, ThreadState* me, Call* call,
                                  const std::optional<wire::Frame>* own) {
  if (lost_) return true;
  switch (kind) {
    case ReaderKind::kWaiter: {
      const auto mine = Acquire(me->mutex);
      return call->done || !me->inbox.empty();
    }
    case ReaderKind::kWorker:
      return own->has_value() || !seekers_.empty();
    case ReaderKind::kIo:
      break;
  }
  return false;
}

void SocketConnection::ReadAsReader(ReaderKind kind, ThreadState* me, Call* call,
                                    std::optional<wire::Frame>* own, bool* repliedToCaller) {
  int batches = 0;
  bool checked = false;
  for (;;) {
    const bool io = kind == ReaderKind::kIo;
    if (!io && !checked) {
      // A thread blocks only while what it waits for has not come: it may
      // have been delivered before this thread took the role. A pool thread
      // also makes way for a caller that would read its own reply.
      const auto lock = Acquire(mutex_);
      if (ReaderDone(kind, me, call, own)) {
        ReleaseRoleLocked();
        return;
      }
    }
    asio::error_code error;
    // A thread polls for a moment before it blocks: bytes that are about
    // to come reach it without a wake-up.
    std::size_t count = 0;
    const bool polled = !io && SpinWithinBudget(Spinner::kReader, [&] {
      error = {};
      count = Receive(fd_, readBuffer_, false, error);
      return WouldBlock(error);
    });
    if (!polled) {
      error = {};
      count = Receive(fd_, readBuffer_, !io, error);
    }
    if (io && WouldBlock(error)) {
      // The event loop thread never blocks.
      const auto lock = Acquire(mutex_);
      ReleaseRoleLocked(true);
      return;
    }
    if (error) {
      // The peer closed, exited or was killed: no fault of this process.
      Lose(error == asio::error::eof ? "the peer closed the connection" : error.message(), false);
      return;
    }
    lastHeard_ = Now();
    std::string fault;
    frames_.clear();
    if (!decoder_.Feed({readBuffer_.data(), count}, frames_, fault)) {
      frames_.clear();
      Lose("malformed frame from the peer: " + fault, true);
      return;
    }
    bool pong = false;
    std::size_t spawn = 0;
    bool replied = false;
    bool faulty = false;
    bool done = false;
    {
      const auto lock = Acquire(mutex_);
      for (wire::Frame& frame : frames_) {
        if (!Route(std::move(frame), kind, own, pong, spawn, replied, fault)) {
          faulty = true;
          break;
        }
      }
      frames_.clear();
      if (!faulty) {
        switch (kind) {
          case ReaderKind::kIo:
            done = ++batches >= kIoBatches || lost_;
            if (done) ReleaseRoleLocked(true);
            break;
          case ReaderKind::kWaiter:
            done = ReaderDone(kind, me, call, own);
            if (done) ReleaseRoleLocked();
            break;
          case ReaderKind::kWorker:
            // A reply read by a pool thread reached its caller through a
            // second thread: the pool thread lets the callers read for
            // themselves from now on (WorkerLoop).
            *repliedToCaller = *repliedToCaller || replied;
            done = *repliedToCaller || ReaderDone(kind, me, call, own);
            if (done) ReleaseRoleLocked();
            break;
        }
        checked = true;
      }
    }
    if (spawn > 0) SpawnWorkers(spawn);
    if (pong) {
      asio::post(Runtime::Get().Io(), [weak = WeakSelf()] {
        if (auto self = weak.lock()) self->SendControl(wire::FrameKind::kPong);
      });
    }
    if (faulty) {
      Lose(fault, true);
      return;
    }
    if (done) return;
  }
}

bool SocketConnection::Route(wire::Frame frame, ReaderKind kind, std::optional<wire::Frame>* own,
                             bool& pong, std::size_t& spawn, bool& replied, std::string& fault) {
  const wire::FrameHeader& header = frame.header;
  switch (header.kind) {
    case wire::FrameKind::kReply:
    case wire::FrameKind::kNoReply: {
      auto found = calls_.find(header.callId);
      if (found == calls_.end()) {
        fault = "reply to call " + std::to_string(header.callId) + ", which nobody waits for";
        return false;
      }
      Call* call = found->second;
      calls_.erase(found);
      // It has what it waited for: no reason to hand it the role.
      seekers_.erase(std::remove(seekers_.begin(), seekers_.end(), call->thread), seekers_.end());
      const auto theirs = Acquire(call->thread->mutex);
      if (header.kind == wire::FrameKind::kReply) call->reply = std::move(frame.payload);
      call->done = true;
      WakeLater(call->thread);
      replied = true;
      return true;
    }
    case wire::FrameKind::kRequest: {
      if (lost_) return true;
      if (pendingRequests_ + 1 > kMaxPendingRequests ||
          pendingBytes_ + header.payloadSize > kMaxPendingBytes) {
        fault = "the peer sent more than " + std::to_string(kMaxPendingRequests) +
                " requests (or " + std::to_string(kMaxPendingBytes >> 20) +
                " MiB of them) that wait to be served";
        return false;
      }
      ++pendingRequests_;
      pendingBytes_ += header.payloadSize;
      if (header.parentId != 0) {
        auto parent = calls_.find(header.parentId);
        if (parent != calls_.end()) {
          ThreadState* waiter = parent->second->thread;
          const auto theirs = Acquire(waiter->mutex);
          waiter->inbox.push_back({Self(), std::move(frame)});
          WakeLater(waiter);
          return true;
        }
        // Its parent has been answered meanwhile: an ordinary request now.
      }
      if (kind == ReaderKind::kWorker && !own->has_value()) {
        *own = std::move(frame);
        return true;
      }
      queue_.push_back(std::move(frame));
      WakeWorkerLocked();
      if (queue_.size() > idleWorkers_ + spawn && workers_ < options_.settings.poolSize) {
        ++spawn;
        ++workers_;
      }
      return true;
    }
    case wire::FrameKind::kPing:
      pong = true;
      return true;
    case wire::FrameKind::kPong:
      return true;
  }
  fault = "unexpected frame";
  return false;
}

void SocketConnection::ReleaseRoleLocked(bool fromIo) {
  if (lost_) {
    role_ = Role::kFree;
    return;
  }
  if (!seekers_.empty()) {
    // One that is awake takes the role up at once; the socket is read by
    // no one until it does.
    auto awake = std::find_if(seekers_.rbegin(), seekers_.rend(),
                              [](const ThreadState* seeker) { return !seeker->parker.Asleep(); });
    auto chosen = awake == seekers_.rend() ? std::prev(seekers_.end()) : std::prev(awake.base());
    ThreadState* next = *chosen;
    seekers_.erase(chosen);
    role_ = Role::kThread;
    const auto theirs = Acquire(next->mutex);
    next->granted = this;
    WakeLater(next);
    return;
  }
  if (fromIo && idleWorkers_ > 0) {
    role_ = Role::kThread;
    offeredToWorkers_ = true;
    WakeWorkerLocked();
    return;
  }
  role_ = Role::kFree;
  if (fromIo) {
    RequestArmLocked();
  } else {
    ArmLaterLocked();
  }
}

void SocketConnection::ArmLaterLocked() {
  if (armLater_ || ioArmed_ || lost_ || !started_) return;
  armLater_ = true;
  Runtime::Get().Defer([weak = WeakSelf()] {
    if (auto self = weak.lock()) {
      const auto lock = Acquire(self->mutex_);
      self->armLater_ = false;
      // Nobody came back for it: an idle pool thread reads now, or else
      // this thread.
      if (self->role_ == Role::kFree) self->ReleaseRoleLocked(true);
    }
  });
}

void SocketConnection::RequestArmLocked() {
  if (ioArmed_ || lost_ || !started_) return;
  // Only the event loop thread starts this wait, and ioArmed_ stays set
  // until it ends: the socket never has two of them.
  const int watched = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (watched < 0) {
    Runtime::Get().Defer([weak = WeakSelf()] {
      if (auto self = weak.lock()) self->Lose("cannot watch the socket: out of descriptors", true);
    });
    return;
  }
  ioArmed_ = true;
  readWaiter_ = std::make_unique<asio::posix::stream_descriptor>(Runtime::Get().Io(), watched);
  // Asio waits only on descriptors it takes for non-blocking, and would make
  // this one so, and with it the socket, whose flags it shares. It is told
  // so instead, and the socket made to block again at once: no thread reads
  // it meanwhile (the reader role is free, and this lock held), and a
  // writer that meets the moment waits for room (WriteVector).
  asio::error_code error;
  readWaiter_->native_non_blocking(true, error);
  SetBlocking(fd_, true);
  readWaiter_->async_wait(asio::posix::stream_descriptor::wait_read,
                          [weak = WeakSelf()](const asio::error_code& error) {
                            if (auto self = weak.lock()) self->OnReadable(error);
                          });
}

void SocketConnection::OnReadable(const asio::error_code& error) {
  {
    const auto lock = Acquire(mutex_);
    ioArmed_ = false;
    // Out of the event loop's watch until the next wait.
    readWaiter_.reset();
    if (error || lost_) return;
    if (role_ != Role::kFree) return;  // a thread reads now and re-arms when done
    role_ = Role::kIo;
  }
  ReadAsReader(ReaderKind::kIo, nullptr, nullptr, nullptr, nullptr);
}

void SocketConnection::WakeWorkerLocked() {
  if (idleList_.empty()) return;
  // The one that went idle last: its caches are the warmest.
  WakeLater(idleList_.back());
  idleList_.pop_back();
}

void SocketConnection::SpawnWorkers(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!Runtime::Get().Run([self = Self()] { self->WorkerLoop(); })) {
      const auto lock = Acquire(mutex_);
      --workers_;
    }
  }
}

void SocketConnection::WorkerLoop() {
  ThreadState& me = Me();
  // Whether this thread takes a free reader role up by itself: not after it
  // read a reply for a caller of this process, which reads its next reply
  // itself when it finds the role free (and the deferred offer of the role
  // brings a pool thread back should no caller come).
  bool takeFreeRole = true;
  auto lock = Acquire(mutex_);
  for (;;) {
    if (lost_) break;
    bool read = false;
    if (!queue_.empty()) {
      wire::Frame frame = std::move(queue_.front());
      queue_.pop_front();
      // Offered the role too, with no other idle thread to take it: it goes
      // on, so that reading does not wait for this request to be served.
      if (offeredToWorkers_ && idleWorkers_ == 0) {
        offeredToWorkers_ = false;
        ReleaseRoleLocked();
      }
      lock.unlock();
      Serve(std::move(frame), true);
      takeFreeRole = true;
      lock.lock();
      continue;
    }
    if (!writing_ && !outgoing_.empty()) {
      // Replies held back while this thread served the requests after them
      // go before it reads or waits.
      writing_ = true;
      lock.unlock();
      DrainWrites();
      lock.lock();
      continue;
    }
    if (offeredToWorkers_) {
      offeredToWorkers_ = false;
      read = true;
    } else if (role_ == Role::kFree && takeFreeRole) {
      role_ = Role::kThread;
      read = true;
    }
    if (read) {
      lock.unlock();
      std::optional<wire::Frame> own;
      bool repliedToCaller = false;
      ReadAsReader(ReaderKind::kWorker, &me, nullptr, &own, &repliedToCaller);
      if (own) {
        Serve(std::move(*own), true);
        takeFreeRole = true;
      } else if (repliedToCaller) {
        takeFreeRole = false;
      }
      own.reset();
      lock.lock();
      continue;
    }
    const auto ready = [this, takeFreeRole] {
      return lost_ || offeredToWorkers_ || !queue_.empty() ||
             (role_ == Role::kFree && takeFreeRole);
    };
    const auto deadline = Parker::Clock::now() + kWorkerIdleLifetime;
    ++idleWorkers_;
    bool woken = true;
    while (woken && !ready()) {
      // Listed while it waits: a waker takes it off the list as it wakes it,
      // and it may find nothing left to do.
      if (std::find(idleList_.begin(), idleList_.end(), &me) == idleList_.end()) {
        idleList_.push_back(&me);
      }
      woken = ParkThread(me, lock, deadline) || ready();
    }
    idleList_.erase(std::remove(idleList_.begin(), idleList_.end(), &me), idleList_.end());
    --idleWorkers_;
    if (!woken) break;
  }
  --workers_;
}

bool SocketConnection::WriteFrame(const wire::FrameHeader& header,
                                  std::shared_ptr<ByteStream> payload, bool mayHold) {
  bool write = false;
  {
    const auto lock = Acquire(mutex_);
    if (lost_) return false;
    bool hold = false;
    if (mayHold && !writing_ && !queue_.empty()) {
      const auto now = std::chrono::steady_clock::now();
      if (outgoing_.empty()) heldSince_ = now;
      hold = now - heldSince_ < kHoldLimit;
    }
    write = QueueFrameLocked(header, std::move(payload), hold);
  }
  return !write || DrainWrites();
}

bool SocketConnection::QueueFrameLocked(const wire::FrameHeader& header,
                                        std::shared_ptr<ByteStream> payload, bool hold) {
  Outgoing& frame = outgoing_.emplace_back();
  wire::EncodeFrameHeader(header, frame.header);
  frame.payload = std::move(payload);
  if (writing_ || hold) return false;
  writing_ = true;
  return true;
}

bool SocketConnection::DrainWrites() {
  // Frames per system call: a header and a payload each, well within the
  // vectors a call takes.
  constexpr std::size_t kBatch = 64;
  std::vector<Outgoing>& batch = writeBatch_;
  std::vector<iovec>& parts = writeParts_;
  for (;;) {
    batch.clear();
    {
      const auto lock = Acquire(mutex_);
      if (lost_ || outgoing_.empty()) {
        writing_ = false;
        outgoing_.clear();
        return !lost_;
      }
      while (!outgoing_.empty() && batch.size() < kBatch) {
        batch.push_back(std::move(outgoing_.front()));
        outgoing_.pop_front();
      }
    }
    parts.clear();
    for (Outgoing& frame : batch) {
      parts.push_back({frame.header, sizeof frame.header});
      if (frame.payload && frame.payload->Size() > 0) {
        parts.push_back({const_cast<std::uint8_t*>(frame.payload->Data()), frame.payload->Size()});
      }
    }
    if (!WriteVector(parts.data(), parts.size())) {
      batch.clear();
      LoseWriting("writing to the peer failed");
      return false;
    }
  }
}

void SocketConnection::FinishControlWrite() {
  {
    const auto lock = Acquire(mutex_);
    if (lost_ || outgoing_.empty()) {
      writing_ = false;
      return;
    }
  }
  // Frames were queued behind the control frame; the event loop thread
  // never waits for the socket to take them.
  if (!Runtime::Get().Run([self = Self()] { self->DrainWrites(); })) {
    LoseWriting("the process is ending");
  }
}

void SocketConnection::LoseWriting(const std::string& why) {
  {
    const auto lock = Acquire(mutex_);
    writing_ = false;
  }
  Lose(why, false);
}

bool SocketConnection::WriteVector(iovec* parts, std::size_t count) {
  while (count > 0) {
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count);
    const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd writable{fd_, POLLOUT, 0};
        if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return false;
        continue;
      }
      return false;
    }
    // Past what went out: whole parts, then into the first one left.
    auto done = static_cast<std::size_t>(sent);
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<std::uint8_t*>(parts->iov_base) + done;
      parts->iov_len -= done;
    }
  }
  lastSent_ = Now();
  return true;
}

bool SocketConnection::WriteAll(const std::uint8_t* header, std::size_t headerSize,
                                const std::uint8_t* payload, std::size_t payloadSize) {
  iovec parts[2];
  std::size_t count = 0;
  if (headerSize > 0) parts[count++] = {const_cast<std::uint8_t*>(header), headerSize};
  if (payloadSize > 0) parts[count++] = {const_cast<std::uint8_t*>(payload), payloadSize};
  return WriteVector(parts, count);
}

void SocketConnection::SendControl(wire::FrameKind kind) {
  {
    const auto lock = Acquire(mutex_);
    if (lost_ || writing_ || !started_) return;
    writing_ = true;
  }
  wire::FrameHeader header;
  header.kind = kind;
  wire::EncodeFrameHeader(header, controlFrame_);
  asio::error_code error;
  std::size_t count = 0;
  const ssize_t sent =
      ::send(fd_, controlFrame_, sizeof controlFrame_, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent >= 0) {
    count = static_cast<std::size_t>(sent);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    error = asio::error_code(errno, asio::system_category());
  }
  if (error) {
    LoseWriting("writing to the peer failed");
    return;
  }
  if (count == sizeof controlFrame_) {
    lastSent_ = Now();
    FinishControlWrite();
    return;
  }
  // The rest goes from a thread that may wait for the socket to take it,
  // and writes what was queued meanwhile after it.
  const std::size_t rest = sizeof controlFrame_ - count;
  std::array<std::uint8_t, wire::kFrameHeaderSize> remainder{};
  std::copy(controlFrame_ + count, controlFrame_ + sizeof controlFrame_, remainder.begin());
  auto finish = [self = Self(), remainder, rest] {
    if (!self->WriteAll(remainder.data(), rest, nullptr, 0)) {
      self->LoseWriting("writing to the peer failed");
      return;
    }
    self->DrainWrites();
  };
  if (!Runtime::Get().Run(finish)) LoseWriting("the process is ending");
}

void SocketConnection::ScheduleHeartbeat() {
  heartbeat_.expires_after(options_.settings.heartbeatInterval);
  heartbeat_.async_wait([weak = WeakSelf()](const asio::error_code& error) {
    if (error) return;
    if (auto self = weak.lock()) self->OnHeartbeat();
  });
}

void SocketConnection::OnHeartbeat() {
  {
    const auto lock = Acquire(mutex_);
    if (lost_) return;
  }
  const std::int64_t now = Now();
  const std::int64_t silent = now - lastHeard_.load();
  if (silent >= options_.settings.heartbeatTimeout.count()) {
    Lose("nothing heard from the peer for " + std::to_string(silent) + " ms", true);
    return;
  }
  if (now - lastSent_.load() >= options_.settings.heartbeatInterval.count()) {
    SendControl(wire::FrameKind::kPing);
  }
  ScheduleHeartbeat();
}

void SocketConnection::OnClosed() { Lose("closed by this process", false); }

void SocketConnection::OnTablesEmptied() {
  // The client end holds the connection: once it holds nothing of the
  // server and the server nothing of it, the connection has no use left.
  if (IsServer()) return;
  if (Involves(Me().serving, this)) {
    closeWhenServed_ = true;  // after the answer to that request
    return;
  }
  Close();
}

void SocketConnection::Shutdown() { Lose("the process ends", false); }

void SocketConnection::Lose(const std::string& why, bool report) {
  // Let go at the very end; every caller holds a reference of its own.
  std::shared_ptr<SocketConnection> keepAlive;
  {
    const auto lock = Acquire(mutex_);
    if (lost_) return;
    lost_ = true;
    keepAlive = std::move(keepAlive_);
    for (auto& [id, call] : calls_) {
      const auto theirs = Acquire(call->thread->mutex);
      call->reply.reset();
      call->done = true;
      WakeLater(call->thread);
    }
    calls_.clear();
    for (ThreadState* seeker : seekers_) WakeLater(seeker);
    seekers_.clear();
    queue_.clear();
    offeredToWorkers_ = false;
    for (ThreadState* worker : idleList_) WakeLater(worker);
    idleList_.clear();
    outgoing_.clear();
  }
  if (report) {
    Report("tarn::kelpa::wirro::socket::SocketConnection::Lose", __LINE__,
           options_.description + ": connection ended: " + why);
  }
  // Wakes a thread blocked reading or writing this socket; the descriptor
  // itself is closed with the connection object.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  asio::post(Runtime::Get().Io(), [weak = WeakSelf()] {
    if (auto self = weak.lock()) {
      asio::error_code unused;
      if (self->readWaiter_) self->readWaiter_->cancel(unused);
      self->heartbeat_.cancel();
    }
  });
  // The tables go last, on a thread that may run the destructors of stubs
  // (and so code of the process): not the event loop thread.
  std::shared_ptr<SocketConnection> self = Self();
  if (Runtime::Get().OnIoThread() && Runtime::Get().Run([self] { self->Close(); })) return;
  Close();
}

}  // namespace tarn::kelpa::wirro::socket::detail
