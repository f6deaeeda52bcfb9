// One end of a connection over a socket, after the hellos: requests and
// replies in frames, served and answered on the right threads.
//
// Who reads the socket. At any time at most one party reads a connection
// (holds its reader role): a thread waiting in Send for its reply, an idle
// pool thread, or the event loop thread. A waiting thread reads for itself
// when it can, so that its own reply reaches it without passing through
// another thread; an idle pool thread reads when no caller waits and serves
// the request it reads itself; the event loop thread reads only when no
// other thread is free to. A thread that gives the role up is given a
// moment (about a millisecond) to come back for it before another thread
// is woken to watch the socket; so a request that arrives while no thread
// of the process waits on the connection may be noticed that much later.
// Whoever reads routes what it reads:
// - a reply goes to the thread waiting for it;
// - a request made on behalf of a call that a thread of this process is
//   waiting on (its parent) goes to that thread, which serves it while it
//   waits, as a nested call is served in-process;
// - any other request goes to the connection's pool: at most `poolSize`
//   threads, then a queue.
// So a nested call never needs a free pool thread, and no depth of nesting
// or number of callers can exhaust the pool into a deadlock.
//
// Writing. Frames go out whole, in the order they were queued, written by
// one thread at a time: the thread that queues a frame when none is writing
// writes it and whatever others queue meanwhile, several frames to a system
// call; a thread that finds another writing leaves its frame to that one and
// goes on. So no thread waits for another to write, and a thread that holds
// the reader role never waits to write: the writer of the moment may itself
// be waiting for the peer to read, and the peer for us.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/uio.h>

#include "Asio.h"
#include "Runtime.h"
#include "Wire.h"
#include "wirro/ConnectionHandler.h"
#include "wirro/socket/Socket.h"

namespace tarn::kelpa::wirro::socket::detail {

struct ThreadState;
struct Call;

class SocketConnection final : public ConnectionHandler, public Closable {
 public:
  struct Options {
    bool isServer = false;
    // In the order of their ids: the server's module list (on both ends).
    std::vector<std::string> modules;
    // Client end: the id the server gave each module of the client's hello.
    std::map<std::string, std::uint8_t> moduleIds;
    std::string peerChecksum;
    bool tcp = false;
    // Names the connection in reports: the endpoint and which end.
    std::string description;
    Settings settings;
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
  void Decline(const std::vector<std::uint8_t>& answer);

  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream> request, bool waitForReply) override;
  std::uint8_t GetModuleId(const std::string& moduleName) const override;

  // Closable: the process ends.
  void Shutdown() override;

  const std::string& Description() const { return options_.description; }

 protected:
  void OnClosed() override;
  void OnTablesEmptied() override;

 private:
  enum class Role { kFree, kIo, kThread };
  enum class ReaderKind { kIo, kWorker, kWaiter };

  SocketConnection(Socket socket, Options options);
  std::shared_ptr<SocketConnection> Self() {
    return std::static_pointer_cast<SocketConnection>(shared_from_this());
  }
  std::weak_ptr<SocketConnection> WeakSelf() { return Self(); }

  // Waits for `call` on the calling thread, serving what is delivered to it
  // and reading the socket when it may.
  std::shared_ptr<ByteStream> Wait(ThreadState& me, Call& call);
  void StopSeeking(ThreadState& me);
  // Serves one request on the calling thread and answers it. `mayHold`: a
  // pool thread with more requests to serve may hold the answer back
  // (WriteFrame).
  void Serve(wire::Frame frame, bool mayHold = false);

  // Reads as the reader-role holder until what `kind` waits for happened;
  // gives the role up before returning. `own` (pool threads) receives the
  // first pool request read, which the caller then serves itself.
  // `repliedToCaller` (pool threads) is set when a reply read went to a
  // caller waiting in another thread.
  void ReadAsReader(ReaderKind kind, ThreadState* me, Call* call, std::optional<wire::Frame>* own,
                    bool* repliedToCaller);
  // Routes one frame; returns false on a protocol fault (`fault` says why).
  // `replied` is set when a reply went to its caller.
  bool Route(wire::Frame frame, ReaderKind kind, std::optional<wire::Frame>* own, bool& pong,
             std::size_t& spawn, bool& replied, std::string& fault);
  bool ReaderDone(ReaderKind kind, ThreadState* me, Call* call,
                  const std::optional<wire::Frame>* own);
  // Gives the reader role to a thread waiting for it, or else lets it go.
  // A role let go is taken up by an idle pool thread or the event loop
  // thread: at once when the event loop thread is the one giving it up
  // (`fromIo`), else after a short delay. A thread that gives it up mostly
  // comes back for it soon (a caller with its next call, a pool thread done
  // serving what it read), and then no other thread needs waking at all.
  void ReleaseRoleLocked(bool fromIo = false);
  // Starts the event loop thread's wait for bytes, on that thread.
  void RequestArmLocked();
  void ArmLaterLocked();
  void OnReadable(const asio::error_code& error);

  void WorkerLoop();
  void WakeWorkerLocked();
  void SpawnWorkers(std::size_t count);

  // A frame waiting to be written: its header, encoded, and its payload.
  struct Outgoing {
    std::uint8_t header[wire::kFrameHeaderSize];
    std::shared_ptr<ByteStream> payload;
  };
  // Writes one frame whole, after every frame queued before it. No thread
  // waits for another to write: a frame queued while a thread writes is
  // written by that thread, with whatever else it finds queued, in one
  // system call. False when the connection is lost (then or before).
  // With `mayHold`, while requests wait to be served and no thread writes,
  // the frame is only queued, for a short while at most: the pool thread
  // that serves the next request writes it with its own answer, and writes
  // what it holds before it reads or waits (WorkerLoop).
  bool WriteFrame(const wire::FrameHeader& header, std::shared_ptr<ByteStream> payload,
                  bool mayHold = false);
  // Queues the frame; true when the calling thread is to write the queue
  // (DrainWrites), no other thread writing and the frame not to be held
  // (`hold`, see WriteFrame).
  bool QueueFrameLocked(const wire::FrameHeader& header, std::shared_ptr<ByteStream> payload,
                        bool hold = false);
  // Writes the queue until it is empty, then lets the writer's part go.
  bool DrainWrites();
  // Lets the event loop thread's part of writer go: to a thread that writes
  // what was queued meanwhile, if anything was.
  void FinishControlWrite();
  // The writer's part let go because the connection ends: a frame cut
  // short leaves the stream unreadable, and queued frames cannot follow.
  void LoseWriting(const std::string& why);
  bool WriteVector(iovec* parts, std::size_t count);
  bool WriteAll(const std::uint8_t* header, std::size_t headerSize, const std::uint8_t* payload,
                std::size_t payloadSize);
  // A ping or pong, from the event loop thread, skipped when a frame is
  // being written anyway.
  void SendControl(wire::FrameKind kind);

  void ScheduleHeartbeat();
  void OnHeartbeat();

  // Ends the connection: every waiting Send gets the missing reply, the
  // socket is shut down, and the tables are emptied (on a thread that may
  // run the destructors of stubs). `report` makes a fatal report of `why`.
  void Lose(const std::string& why, bool report);

  static std::int64_t Now();

  // The connection's descriptor, taken from Asio at construction: a socket
  // Asio knows is watched by its event loop for every byte that arrives,
  // which would wake the loop's thread for each frame whoever reads it.
  // Asio watches it only while the loop waits for it (readWaiter_).
  const int fd_;
  const Options options_;
  asio::steady_timer heartbeat_;
  const bool heartbeatOn_;

  std::mutex mutex_;  // guards what follows, up to the atomics
  bool lost_ = false;
  // A server end lives as long as its connection is open, whether or not
  // its stubs hold it; its peer decides when it ends.
  std::shared_ptr<SocketConnection> keepAlive_;
  bool started_ = false;
  std::uint64_t nextCallId_ = 1;
  std::unordered_map<std::uint64_t, Call*> calls_;
  Role role_ = Role::kFree;
  bool ioArmed_ = false;
  bool armLater_ = false;
  std::deque<ThreadState*> seekers_;
  bool offeredToWorkers_ = false;
  // A thread writes the queue of outgoing frames (or the event loop thread
  // a control frame).
  bool writing_ = false;
  std::deque<Outgoing> outgoing_;
  // When the first of the frames held back now was queued.
  std::chrono::steady_clock::time_point heldSince_;
  // Used only by the thread that writes the queue (DrainWrites).
  std::vector<Outgoing> writeBatch_;
  std::vector<iovec> writeParts_;
  std::deque<wire::Frame> queue_;
  std::size_t pendingRequests_ = 0;  // read, not yet taken up by a thread
  std::uint64_t pendingBytes_ = 0;
  std::size_t workers_ = 0;
  // Pool threads waiting for work (idleWorkers_), and those of them not
  // yet woken (idleList_).
  std::size_t idleWorkers_ = 0;
  std::vector<ThreadState*> idleList_;

  // Used only by the holder of the reader role.
  wire::FrameDecoder decoder_;
  std::vector<std::uint8_t> readBuffer_;
  std::vector<wire::Frame> frames_;
  // Used only on the event loop thread, by SendControl.
  std::uint8_t controlFrame_[wire::kFrameHeaderSize] = {};
  // Used only on the event loop thread: a second descriptor of the socket,
  // made for one wait for bytes and closed when it ends.
  std::unique_ptr<asio::posix::stream_descriptor> readWaiter_;

  std::atomic<std::int64_t> lastHeard_{0};
  std::atomic<std::int64_t> lastSent_{0};
  std::atomic<bool> closeWhenServed_{false};
};

}  // namespace tarn::kelpa::wirro::socket::detail
