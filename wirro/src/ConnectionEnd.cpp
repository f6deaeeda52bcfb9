// SPDX-License-Identifier: Apache-2.0
// The end of a connection as its users see it: whether it is open, why it
// was closed, and who is told.
#include "wirro/ConnectionEnd.h"

#include <atomic>
#include <utility>

#include "observe/Statistics.h"

namespace tarn::kelpa::wirro {

// Tracks how a connection end closes: the first reason recorded stays, and the listeners are told
// of it once. MarkClosing stores the reason and moves the state from open to closing; TellClosed
// later takes the whole list of listeners and calls them outside the lock. A listener added after
// that is called at once instead of being kept. The reasons also map to text and to the outcomes
// of calls.
const char* ToString(CloseInfo::Reason reason) noexcept {
  switch (reason) {
    case CloseInfo::Reason::kOpen:
      return "open";
    case CloseInfo::Reason::kClosedHere:
      return "closed by this process";
    case CloseInfo::Reason::kPeerClosed:
      return "closed by the peer";
    case CloseInfo::Reason::kLost:
      return "lost";
    case CloseInfo::Reason::kPeerSilent:
      return "the peer fell silent";
    case CloseInfo::Reason::kFault:
      return "the peer broke the protocol";
    case CloseInfo::Reason::kProcessEnds:
      return "this process ends";
  }
  return "unknown";
}

Outcome OutcomeOf(CloseInfo::Reason reason) noexcept {
  switch (reason) {
    case CloseInfo::Reason::kOpen:
      return Outcome::kOk;
    case CloseInfo::Reason::kClosedHere:
    // The end of this process counts as a close from this side, not as a lost connection.
    case CloseInfo::Reason::kProcessEnds:
      return Outcome::kConnectionClosed;
    case CloseInfo::Reason::kPeerClosed:
    case CloseInfo::Reason::kLost:
      return Outcome::kConnectionLost;
    case CloseInfo::Reason::kPeerSilent:
      return Outcome::kPeerSilent;
    case CloseInfo::Reason::kFault:
      return Outcome::kProtocolFault;
  }
  return Outcome::kConnectionLost;
}

namespace {

std::uint64_t NextSerial() noexcept {
  // Starts at 1 because CallRecords uses serial 0 for no connection. Relaxed order is enough, as
  // the numbers need only differ.
  static constinit std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

ConnectionEnd::ConnectionEnd(std::vector<std::string> modules)
    : modules_(std::move(modules)),
      serial_(NextSerial()),
      traffic_(std::make_unique<detail::ConnectionTraffic>(*this)) {}

ConnectionEnd::~ConnectionEnd() = default;

ConnectionStatistics ConnectionEnd::Statistics() const { return traffic_->Snapshot(); }

CloseInfo ConnectionEnd::InfoLocked() const {
  CloseInfo info = closeInfo_;
  info.connection = description_;
  return info;
}

CloseInfo ConnectionEnd::CloseReason() const {
  const detail::MutexLock lock(mutex_);
  return InfoLocked();
}

void ConnectionEnd::MarkClosing(CloseInfo::Reason reason, const std::string& detail) {
  const detail::MutexLock lock(mutex_);
  // The first reason wins: after kPeerSilent, the kClosedHere that Close passes changes nothing.
  if (closeInfo_.reason != CloseInfo::Reason::kOpen) return;
  closeInfo_.reason = reason;
  closeInfo_.detail = detail;
  State open = State::kOpen;
  // Succeeds only from kOpen, so a state that is already further on is not set back.
  state_.compare_exchange_strong(open, State::kClosing, std::memory_order_acq_rel);
}

std::uint64_t ConnectionEnd::AddCloseListener(CloseListener listener) {
  if (!listener) return 0;
  CloseInfo info;
  {
    const detail::MutexLock lock(mutex_);
    // Checked under the same lock as the insertion, so a listener is either in the list that
    // TellClosed takes or sees told_ here; none falls between.
    if (!told_) {
      const std::uint64_t id = nextListenerId_++;
      listeners_.emplace_back(id, std::move(listener));
      return id;
    }
    info = InfoLocked();
  }
  listener(info);
  return 0;
}

bool ConnectionEnd::RemoveCloseListener(std::uint64_t id) {
  CloseListener leaving;  // let go outside the lock: it may own anything
  const detail::MutexLock lock(mutex_);
  for (auto entry = listeners_.begin(); entry != listeners_.end(); ++entry) {
    if (entry->first != id) continue;
    leaving = std::move(entry->second);
    listeners_.erase(entry);
    return true;
  }
  // Also the answer once TellClosed has taken the list; the listener may then still be called, or
  // be running on another thread.
  return false;
}

void ConnectionEnd::TellClosed() {
  std::vector<std::pair<std::uint64_t, CloseListener>> listeners;
  CloseInfo info;
  {
    const detail::MutexLock lock(mutex_);
    if (told_) return;
    told_ = true;
    if (closeInfo_.reason == CloseInfo::Reason::kOpen) {
      closeInfo_.reason = CloseInfo::Reason::kClosedHere;
      State open = State::kOpen;
      state_.compare_exchange_strong(open, State::kClosing, std::memory_order_acq_rel);
    }
    info = InfoLocked();
    // Taking the list lets listeners run without the lock, so they may call CloseReason or
    // RemoveCloseListener without deadlock.
    listeners.swap(listeners_);
  }
  for (auto& [id, listener] : listeners) {
    try {
      listener(info);
    } catch (...) {
      // A listener's failure is its own; the others are told all the same.
    }
  }
}

}  // namespace tarn::kelpa::wirro
