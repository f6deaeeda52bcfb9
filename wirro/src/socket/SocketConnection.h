// SPDX-License-Identifier: Apache-2.0
// One end of a connection over a socket, after the hellos: requests and
// replies in frames, served and answered on the right threads. The
// connection is wiring: each question has the one unit that answers it,
// and that unit's test (tests/wirro/):
// - who reads the socket now, and to whom reading goes next: the reader
//   token (ReaderToken; reader_token_test), and when the event loop
//   watches the socket (SocketWatch). Its holders' loops: a waiting
//   caller's (CallerSide), a pool thread's and the event loop thread's
//   (ReadingSide; socket_reading_test);
// - how bytes become frames: the byte channel (SocketChannel, or
//   TlsChannel; socket_channel_test, tls_channel_test) read by the frame
//   reader (FrameReader; frame_reader_test);
// - where each frame read goes: the frame router (FrameRouter;
//   frame_router_test);
// - why a request is not read: the admission of requests
//   (RequestAdmission; request_admission_test) stops reading for the
//   process's serving budget (ServingBudget; serving_budget_test) and reads
//   on when room is made; what it made of the request being collected is
//   the reader's own (PendingRequest);
// - who serves a request, and how it is answered: the thread that waits on
//   its parent call, or the serving pool (ServingPool; serving_pool_test),
//   running the serving side (ServingSide, its decisions ServedCalls';
//   socket_serving_test, socket_deadline_extension_test);
// - a call sent, its caller waiting, and how the call ended: the calling
//   side (CallerSide; caller_side_test), its calls in the call table
//   (CallTable; call_table_test);
// - who writes, and how frames are batched: the frame writer (FrameWriter;
//   frame_writer_test);
// - when to ping, and when silence ends the link: the heartbeat
//   (Heartbeat; heartbeat_test), whose beats the connection runs
//   (OnHeartbeat).
// The connection holds the scheduling lock and what it guards, and the few
// steps taken with it held (the *Locked members) that every side calls: so
// each side names the lock the same way, and the analysis checks them all.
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
#include "ReadingSide.h"
#include "RequestAdmission.h"
#include "Runtime.h"
#include "ServingBudget.h"
#include "ServingPool.h"
#include "ServingSide.h"
#include "SocketChannel.h"
#include "SocketWatch.h"
#include "ThreadState.h"
#include "Tls.h"
#include "Wire.h"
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

  // The serving side: requests served, the pool threads, the deadlines.
  friend class ServingSide;
  ServingSide serving_{*this};

  // The reading side: the pool threads and the event loop thread reading.
  friend class ReadingSide;
  ReadingSide reading_{*this};

  // Routes the frames read (FrameRouter).
  using Routed = FrameRouter::Routed;
  Routed RouteFrames(bool keepRequest, DeferredWakes& wakes) WIRRO_REQUIRES(mutex_);

  // Gives the reader token to a follower, or else lets it go (ReaderToken).
  void ReleaseTokenLocked(DeferredWakes& wakes, bool readOnNow = false) WIRRO_REQUIRES(mutex_);
  // Starts the event loop thread's wait for bytes, on that thread.
  void WatchLocked() WIRRO_REQUIRES(mutex_);
  void GraceLocked() WIRRO_REQUIRES(mutex_);

  // Whether reading stops here for the budget (RequestAdmission::Pause);
  // the reader then gives the token up.
  bool PauseLocked() WIRRO_REQUIRES(mutex_);
  // Reading goes on, and someone reads.
  void UnpauseLocked(DeferredWakes& wakes) WIRRO_REQUIRES(mutex_);
  // Drops the payload being collected once its request is refused; by the
  // holder of the reader token (or while none reads).
  void DiscardLocked() WIRRO_REQUIRES(mutex_);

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
  // The two reads without the lock of what it guards, each of an atomic
  // alone (the admission's pause, the pool's count of queued requests):
  // hints, made exact under the lock.
  bool PausedHint() const WIRRO_NO_THREAD_SAFETY_ANALYSIS { return admission_.Paused(); }
  bool MaybeQueuedHint() const WIRRO_NO_THREAD_SAFETY_ANALYSIS { return pool_.MaybeQueued(); }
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
