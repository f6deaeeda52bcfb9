// SPDX-License-Identifier: Apache-2.0
// One end of a connection as its users see it: what it is, whether it is
// open, why it was closed, who is told, and its traffic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wirro/Export.h"
#include "wirro/Outcome.h"
#include "wirro/Statistics.h"
#include "wirro/detail/Mutex.h"

namespace tarn::kelpa::wirro {

namespace detail {
class ConnectionTraffic;
}

// Why a connection was closed, as its end saw it.
// Threads: a value; several threads may read one object at once, one alone may change it.
struct CloseInfo {
  enum class Reason {
    kOpen,         // it has not been closed
    kClosedHere,   // this process closed it (its last holder let go, or Close)
    kPeerClosed,   // the peer closed it, exited or was killed
    kLost,         // reading or writing failed
    kPeerSilent,   // nothing heard from the peer within the heartbeat's deadline
    kFault,        // the peer broke the protocol (a report says how)
    kProcessEnds,  // this process is ending
  };
  Reason reason = Reason::kOpen;
  // The connection, as reports name it.
  std::string connection;
  // What happened, in words.
  std::string detail;
};
// The reason in a few words, such as "closed by the peer".
WIRRO_EXPORT const char* ToString(CloseInfo::Reason reason) noexcept;
// What a call that meets a connection closed for `reason` ends with
// (wirro/Outcome.h); kOk for kOpen.
WIRRO_EXPORT Outcome OutcomeOf(CloseInfo::Reason reason) noexcept;

// Told once that a connection was closed, with why.
using CloseListener = std::function<void(const CloseInfo&)>;

// What a user can learn of one end of a connection. The end is open, then
// closing (the reason is known, calls fail and served calls are cancelled,
// what it held is being let go), then closed (it holds nothing any more).
// Threads: every public operation may be called from any thread, several at once.
class WIRRO_EXPORT ConnectionEnd {
 public:
  enum class State : std::uint8_t { kOpen, kClosing, kClosed };

  virtual ~ConnectionEnd();
  ConnectionEnd(const ConnectionEnd&) = delete;
  ConnectionEnd& operator=(const ConnectionEnd&) = delete;

  // Where the end is on its way from open to closed. A transport marks it
  // closing as soon as it learns of the end, before its tables are emptied.
  State CurrentState() const noexcept { return state_.load(std::memory_order_acquire); }
  bool IsOpen() const noexcept { return CurrentState() == State::kOpen; }
  // Closed through and through: Close has run, the tables hold nothing.
  bool IsClosed() const noexcept { return CurrentState() == State::kClosed; }
  // Once it is not open, why.
  CloseInfo CloseReason() const;
  // `listener` is told once when the connection is closed, on a thread of
  // the library or the one that closes it, with no lock of the connection
  // held; at once, on the calling thread, when it is closed already. The
  // id returned takes it off again (RemoveCloseListener: false when it was
  // told already or never added). A listener may call into the connection
  // but must not wait for a thread that waits on the connection.
  std::uint64_t AddCloseListener(CloseListener listener);
  bool RemoveCloseListener(std::uint64_t id);

  // Names the connection in reports: its endpoint and which end it is.
  const std::string& Description() const { return description_; }
  // The module names of this connection, in the order of their ids.
  const std::vector<std::string>& Modules() const { return modules_; }
  // The protocol checksum of the server, where the transport learnt one.
  const std::string& PeerChecksum() const { return peerChecksum_; }

  // The traffic of this end so far (wirro/Statistics.h), counted at all
  // times.
  ConnectionStatistics Statistics() const;

 protected:
  explicit ConnectionEnd(std::vector<std::string> modules);

  // Records why the connection is closed, unless an earlier reason was
  // recorded: from now on the end is closing (IsOpen false) and served
  // calls are cancelled.
  void MarkClosing(CloseInfo::Reason reason, const std::string& detail);
  // The end holds nothing any more; true when it was closed already.
  bool MarkClosed() noexcept {
    return state_.exchange(State::kClosed, std::memory_order_acq_rel) == State::kClosed;
  }
  // Tells the close listeners (once), outside every lock; the reason is
  // kClosedHere when none was recorded.
  void TellClosed();

  void SetDescription(std::string description) { description_ = std::move(description); }
  void SetModules(std::vector<std::string> modules) { modules_ = std::move(modules); }
  void SetPeerChecksum(std::string checksum) { peerChecksum_ = std::move(checksum); }

  // The counters (an internal type), for the transports.
  detail::ConnectionTraffic& Traffic() const { return *traffic_; }

 private:
  CloseInfo InfoLocked() const WIRRO_REQUIRES(mutex_);

  std::vector<std::string> modules_;
  std::string peerChecksum_;
  std::string description_;
  std::atomic<State> state_{State::kOpen};

  mutable detail::Mutex mutex_;
  CloseInfo closeInfo_ WIRRO_GUARDED_BY(mutex_);
  bool told_ WIRRO_GUARDED_BY(mutex_) = false;
  std::uint64_t nextListenerId_ WIRRO_GUARDED_BY(mutex_) = 1;
  std::vector<std::pair<std::uint64_t, CloseListener>> listeners_ WIRRO_GUARDED_BY(mutex_);

  // Tells this end apart from every other one of the process, even one
  // made later at the same address: what a thread's last call was made
  // over (CallRecords).
  friend class CallRecords;
  const std::uint64_t serial_;

  // Last: it reads the description and modules until it is gone.
  const std::unique_ptr<detail::ConnectionTraffic> traffic_;
};

}  // namespace tarn::kelpa::wirro
