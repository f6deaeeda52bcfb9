// When a connection sends a ping, and when its peer's silence ends it.
//
// Every read that brings bytes is a sign of life (Heard). At each beat of
// the interval the connection asks Beat: a peer heard from within the
// timeout is alive; a silent one ends the connection, unless (over TCP)
// the system holds bytes of it that it cannot hand over yet, behind a lost
// segment: loss alone must not end a link. A connection that wrote nothing
// for an interval pings, so that the peer hears from it in turn; a ping
// that arrives is answered with a pong (control frames: FrameWriter).
//
// Pure state and decisions: the connection keeps the timer and writes.
#pragma once

#include <atomic>
#include <cstdint>

#include "wirro/socket/Socket.h"

namespace tarn::kelpa::wirro::socket::detail {

class Heartbeat {
 public:
  Heartbeat(const Settings& settings, bool tcp)
      : interval_(settings.heartbeatInterval.count()),
        timeout_(settings.heartbeatTimeout.count()),
        tcp_(tcp),
        on_(interval_ > 0 && (tcp || settings.heartbeatOnUnix)) {}

  // Whether the connection beats at all: Unix connections end with their
  // peer process, and beat only when told to.
  bool On() const { return on_; }

  // Bytes arrived at `nowMs` (steady-clock milliseconds).
  void Heard(std::int64_t nowMs) { lastHeard_.store(nowMs, std::memory_order_relaxed); }

  struct Decision {
    enum Kind {
      kSilent,  // the peer was silent `silentMs`: the connection ends
      kPing,    // nothing written for an interval: ping, then beat on
      kBeatOn,  // nothing to do but wait for the next beat
    } kind;
    std::int64_t silentMs = 0;
  };
  // At a beat: `lastWrittenMs` is when a write last completed, and
  // `sinceBytesArrived()` how long ago the system last received bytes of
  // the peer (asked only of a TCP connection that seems silent).
  template <class SinceBytesArrived>
  Decision Beat(std::int64_t nowMs, std::int64_t lastWrittenMs,
                SinceBytesArrived&& sinceBytesArrived) const {
    std::int64_t silent = nowMs - lastHeard_.load(std::memory_order_relaxed);
    if (silent >= timeout_ && tcp_) {
      const std::int64_t arrived = sinceBytesArrived();
      if (arrived < silent) silent = arrived;
    }
    if (silent >= timeout_) return {Decision::kSilent, silent};
    if (nowMs - lastWrittenMs >= interval_) return {Decision::kPing, silent};
    return {Decision::kBeatOn, silent};
  }

 private:
  const std::int64_t interval_;
  const std::int64_t timeout_;
  const bool tcp_;
  const bool on_;
  std::atomic<std::int64_t> lastHeard_{0};
};

}  // namespace tarn::kelpa::wirro::socket::detail
