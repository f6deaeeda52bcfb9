// SPDX-License-Identifier: Apache-2.0
// One end of a connection over a socket, after the hellos: requests and
// replies in frames, served and answered on the right threads. It wires
// together
// - a byte channel (SocketChannel, or TlsChannel) under the framing, read
//   into frames by the frame reader (FrameReader);
// - the reader token (ReaderToken): who reads the socket, to whom it goes
//   next, and when the event loop watches it (SocketWatch);
// - the frame router (FrameRouter): where each frame read goes;
// - the admission of requests (RequestAdmission): when reading stops for
//   the process's serving budget (ServingBudget), and when it goes on;
// - the calling side (CallerSide): a call sent, its caller waiting, and
//   how the call ended;
// - the call table (CallTable): the calls waiting for replies;
// - the serving pool (ServingPool): who serves the requests no waiting
//   caller takes;
// - the frame writer (FrameWriter): who writes, and how frames are batched;
// - the heartbeat (Heartbeat): when to ping, and when silence ends it.
//
// Whoever holds the reader token routes what it reads:
// - a reply goes to the thread waiting for it;
// - a request made on behalf of a call that a thread of this process is
//   waiting on (its parent) goes to that thread, which serves it while it
//   waits, as a nested call is served in-process;
// - any other request goes to the serving pool.
// So a nested call never needs a free pool thread, and no depth of nesting
// or number of callers can exhaust the pool into a deadlock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Asio.h"
#include "CallTable.h"
#include "CallerSide.h"
#include "FrameReader.h"
#include "FrameRouter.h"
#include "FrameWriter.h"
#include "Heartbeat.h"
#include "ReaderToken.h"
#include "RequestAdmission.h"
#include "Runtime.h"
#include "ServedCalls.h"
#include "ServingBudget.h"
#include "ServingPool.h"
#include "SocketChannel.h"
#include "SocketWatch.h"
#include "ThreadState.h"
#include "Tls.h"
#include "Wire.h"
#include "wirro/Deadline.h"
#include "wirro/socket/Socket.h"
#include "wirro/spi/TransportConnection.h"

namespace tarn::kelpa::wirro::detail {
class ConnectionReports;
}  // namespace tarn::kelpa::wirro::detail

namespace tarn::kelpa::wirro::socket::detail {

class SocketConnection final : public spi::TransportConnection, public Closable {
 public:
  struct Options {
    bool isServer = false;
    // In the order of their ids: the server's module list (on both ends).
    std::vector<std::string> modules;
    // Client end: the id the server gave each module of the client's hello.
    std::map<std::string, std::uint8_t> moduleIds;
    // The checksum the server gave in its answer (PeerChecksum).
    std::string peerChecksum;
    bool tcp = false;
    // Names the connection in reports: the endpoint and which end.
    std::string description;
    Settings settings;
    // A server end's place among the server's connections: held as long as
    // the connection object lives.
    std::shared_ptr<void> place;
    // The limits on its reports of what the peer causes; none when empty.
    std::shared_ptr<wirro::detail::ConnectionReports> reports;
    // tls: endpoints: the session the handshake set up over the socket.
    std::shared_ptr<TlsSession> tls;
    // The hello agreed the deadline extension of the framing (Wire.h): the
    // client's requests carry their deadlines, and a cancel follows one
    // that ran out.
    bool deadlines = false;
    // The server's hello offered the limits extension (Wire.h): this
    // client's requests say that it reads a refusal by a limit.
    bool limits = false;
  };

  // Takes over `socket`, over which the hellos have been exchanged. Nothing
  // is read or sent before Start.
  static std::shared_ptr<SocketConnection> Make(Socket socket, Options options);
  ~SocketConnection() override;

  // Writes `greeting` (raw bytes, before any frame: the server's answer to
  // the hello) when given, then starts reading and the heartbeat. Returns
  // false when the greeting could not be written (the connection is lost).
  bool Start(const std::vector<std::uint8_t>& greeting = {});
  // Writes `answer` (a refusal of the hello) and ends the connection
  // without starting it.
  void CloseRefused(const std::vector<std::uint8_t>& answer);

  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream> request, bool waitForReply) override;
  std::uint8_t GetModuleId(const std::string& moduleName) const override;

  // Closable: the process ends.
  void CloseAtExit() override;

  std::chrono::milliseconds ServingDeadline() const override {
    return options_.settings.callTimeout;
  }

 protected:
  void OnClosed() override;
  void OnTablesEmptied() override;

 private:
  SocketConnection(Socket socket, Options options);

  // The calling side: sending, waiting, and how calls ended.
  friend class CallerSide;
  CallerSide caller_{*this};

  std::shared_ptr<SocketConnection> Self() {
    return std::static_pointer_cast<SocketConnection>(shared_from_this());
  }
  std::weak_ptr<SocketConnection> WeakSelf() { return Self(); }

  // Serves one request on the calling thread and answers it. `holdable`: a
  // pool thread with more requests to serve may hold the answer back
  // (FrameWriter).
  void Serve(wire::Frame frame, bool holdable = false);

  // The three holders of the reader token read until what they wait for
  // happened, and give the token up before they return: a waiting caller
  // (CallerSide::ReadForCall), and these two.
  // A pool thread: until it read a request to serve itself (returned), a
  // caller follows, or it read a reply for a caller (`repliedToCaller`).
  struct PoolRead {
    std::optional<wire::Frame> request;
    bool repliedToCaller = false;
  };
  PoolRead ReadForPool();
  // The event loop thread: what has arrived, a few reads at most, never
  // waiting.
  void ReadOnEventLoop();

  // One read of the channel (FrameReader), its frames into the reader's;
  // kNothing when nothing has come, kLost when the connection ended.
  using Waiting = FrameReader::Waiting;
  enum class Received { kFrames, kNothing, kLost };
  Received ReceiveFrames(Waiting waiting);
  // Routes the frames read (FrameRouter).
  using Routed = FrameRouter::Routed;
  Routed RouteFrames(bool keepRequest, DeferredWakes& wakes) WIRRO_REQUIRES(mutex_);
  // What follows routing, outside the lock: threads started, pong sent,
  // fault reported. False when the connection ended.
  bool AfterRouting(Routed& routed);

  // Gives the reader token to a follower, or else lets it go (ReaderToken).
  void ReleaseTokenLocked(DeferredWakes& wakes, bool fromEventLoop = false) WIRRO_REQUIRES(mutex_);
  // Starts the event loop thread's wait for bytes, on that thread.
  void WatchLocked() WIRRO_REQUIRES(mutex_);
  void GraceLocked() WIRRO_REQUIRES(mutex_);
  void OnReadable(const asio::error_code& error);

  // ---- Serving (SocketConnectionServing.cpp, decisions in ServedCalls) ----
  // The frames just read, before routing: the callers' deadlines noted,
  // the cancels applied.
  void NoteCallers();
  // What a call made now is to carry of its deadline; 0 for nothing.
  std::uint16_t DeadlineToSend(const std::optional<CallDeadline::InForce>& limit) const;
  // The caller gave up on the call `callId`, which carried its deadline:
  // the peer is told, without waiting for the socket.
  void SendCancel(std::uint64_t callId);
  // A call made while serving a call whose caller gave up fails at once,
  // reported; true then.
  bool RefusedAsCancelled(const CallHeader& called);
  ServedCalls served_;

  // Whether reading stops here for the budget (RequestAdmission::Pause);
  // the reader then gives the token up.
  bool PauseLocked() WIRRO_REQUIRES(mutex_);
  // Reading goes on, and someone reads.
  void UnpauseLocked(DeferredWakes& wakes) WIRRO_REQUIRES(mutex_);
  // Drops the payload being collected once its request is refused; by the
  // holder of the reader token (or while none reads).
  void DiscardLocked() WIRRO_REQUIRES(mutex_);
  // Reports the requests the budget refused and answers them.
  void Refused(const Routed& routed);
  // Room was made in the budget: reads on if the waiting request fits now.
  void Resume();

  void PoolThread();
  void StartPoolThreads(std::size_t count);
  // The budget has a thread again after it refused one to this connection.
  void RetryPoolThread();
  // The process's serving threads are past their bound: the idle pool
  // threads beyond the first end (ServingBudget's onCrowded).
  void EndIdlePoolThreads();

  // What is held for the peer passed its bound: it is ended, reported.
  void EndUnread();
  // Queues a frame and writes the queue when the calling thread is to.
  void WriteFrame(const wire::FrameHeader& header, std::shared_ptr<ByteStream> payload,
                  bool holdable = false);
  // Writes the writer's queue; ends the connection when that fails.
  bool Drain();
  // A ping or pong, from the event loop thread; while a frame is being
  // written, left to that writer to send after it.
  void SendControl(wire::FrameKind kind);

  // The next beat, `delayMs` from now (Heartbeat says when).
  void ScheduleHeartbeat(std::int64_t delayMs);
  void OnHeartbeat();

  // Ends the connection: every waiting Send gets the missing reply, the
  // socket is shut down, and the tables are emptied (on a thread that may
  // run the destructors of stubs). `report` makes a fatal report of `why`.
  // `reason` is what IsOpen and CloseReason tell; without it, a reported
  // end is a fault of the peer, another one a loss.
  void CloseFor(CloseInfo::Reason reason, const std::string& why, bool report);
  void CloseFor(const std::string& why, bool report) {
    CloseFor(report ? CloseInfo::Reason::kFault : CloseInfo::Reason::kLost, why, report);
  }

  const Options options_;
  const std::unique_ptr<ByteChannel> channel_;
  asio::steady_timer heartbeatTimer_;

  CallTable calls_;     // its own lock
  FrameWriter writer_;  // its own lock
  // Its share of the process's serving budget; the budget's lock.
  ServingBudget::Account account_;

  // The scheduling lock: guards the reader token and the serving pool
  // (an idle pool thread waits for either) and what follows, up to the
  // atomics.
  Mutex mutex_;
  // Atomic reads of what the lock guards: hints without it, made exact
  // under it.
  bool PausedHint() const WIRRO_NO_THREAD_SAFETY_ANALYSIS { return admission_.Paused(); }
  bool MaybeQueuedHint() const WIRRO_NO_THREAD_SAFETY_ANALYSIS { return pool_.MaybeQueued(); }
  // What of the admission the holder of the reader token alone touches (the
  // payload being read and whether it was counted), without the lock.
  RequestAdmission& AdmissionOfReader() WIRRO_NO_THREAD_SAFETY_ANALYSIS { return admission_; }
  ReaderToken token_ WIRRO_GUARDED_BY(mutex_);
  ServingPool pool_ WIRRO_GUARDED_BY(mutex_);
  bool lost_ WIRRO_GUARDED_BY(mutex_) = false;
  bool started_ WIRRO_GUARDED_BY(mutex_) = false;
  RequestAdmission admission_ WIRRO_GUARDED_BY(mutex_);
  // A server end lives as long as its connection is open, whether or not
  // its stubs hold it; its peer decides when it ends.
  std::shared_ptr<SocketConnection> keepAlive_ WIRRO_GUARDED_BY(mutex_);

  FrameRouter router_;
  FrameReader reader_;  // used only by the holder of the reader token
  SocketWatch watch_;   // used only on the event loop thread

  std::atomic<bool> closeWhenServed_{false};
  // Told of every read: kept apart from the call table and the lock that
  // callers take.
  Heartbeat heartbeat_;
};

}  // namespace tarn::kelpa::wirro::socket::detail
