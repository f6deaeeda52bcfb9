// SPDX-License-Identifier: Apache-2.0
// When a connection sends a ping, and when its peer's silence ends it.
//
// Every read that brings bytes is a sign of life (Heard). The connection
// asks Beat at each beat, and Beat says when to ask next: when a ping is
// due, or when the peer's silence would reach its deadline, whichever comes
// first, so that a silent peer is ended on time rather than at the next
// interval. A peer heard from within the deadline (heartbeatTimeout) is alive; a silent one
// ends the connection, unless the system holds bytes of it that this side
// has not read yet:
// - over TCP, bytes received behind a lost segment, which cannot be handed
//   over yet: loss alone must not end a link;
// - over any transport, bytes waiting unread in the socket: a reader paused
//   by its request budget leaves them there, and its peer, whose writes
//   the full socket holds up, cannot reach it with a ping either. Its own
//   pause is not the peer's silence; once it reads on, the peer is heard.
//   Unless, over TCP, what this side sent went unacknowledged for the
//   deadline: the peer's host is out of reach (a stopped peer's system
//   still acknowledges, and one that is killed resets the link). The pause
//   lasts while this side serves the peer's requests on its own: a served
//   call that waits for the peer makes it read on.
// A connection that wrote nothing for an interval pings, so that the peer
// hears from it in turn; a ping that arrives is answered with a pong
// (control frames: FrameWriter).
//
// Pure state and decisions: the connection keeps the timer and writes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

#include "wirro/socket/Socket.h"

namespace tarn::kelpa::wirro::socket::detail {

class Heartbeat {
 public:
  Heartbeat(const Settings& settings, bool tcp)
      : interval_(settings.heartbeatInterval.count()),
        deadline_(settings.heartbeatTimeout.count()),
        tcp_(tcp),
        on_(interval_ > 0 && (tcp || settings.heartbeatOnUnix)) {}

  // Whether the connection beats at all: Unix connections end with their
  // peer process, and beat only when told to.
  bool On() const { return on_; }
  // When the first beat comes, in milliseconds.
  std::int64_t FirstBeatMs() const { return interval_; }

  // Bytes arrived at `nowMs` (steady-clock milliseconds).
  void Heard(std::int64_t nowMs) { lastHeard_.store(nowMs, std::memory_order_relaxed); }

  // What the system says of the peer's bytes not read yet.
  struct Unread {
    // Over TCP: milliseconds since the system last received bytes of the
    // peer, in order or not; a very large number when it cannot say.
    std::int64_t sinceArrivedMs = std::numeric_limits<std::int64_t>::max();
    // Bytes of the peer wait in the socket, and the socket saw no error.
    bool waiting = false;
    // Over TCP: how long bytes sent have waited for an acknowledgement
    // since the last one came (0 when none wait).
    std::int64_t unacknowledgedMs = 0;
  };

  struct Decision {
    enum Kind {
      kSilent,  // the peer was silent `silentMs`: the connection ends
      kPing,    // nothing written for an interval: ping, then beat on
      kBeatOn,  // nothing to do but wait for the next beat
    } kind;
    std::int64_t silentMs = 0;
    // When to beat next, in milliseconds from now (at least 1).
    std::int64_t nextMs = 0;
  };
  // At a beat: `lastWrittenMs` is when a write last completed, and
  // `unread()` what the system holds of the peer (asked only when the
  // peer seems silent).
  template <class UnreadBytes>
  Decision Beat(std::int64_t nowMs, std::int64_t lastWrittenMs, UnreadBytes&& unread) const {
    std::int64_t silent = nowMs - lastHeard_.load(std::memory_order_relaxed);
    bool waiting = false;
    if (silent >= deadline_) {
      const Unread held = unread();
      if (tcp_ && held.sinceArrivedMs < silent) silent = held.sinceArrivedMs;
      waiting = held.waiting && !(tcp_ && held.unacknowledgedMs >= deadline_);
    }
    if (silent >= deadline_ && !waiting) return {Decision::kSilent, silent, 0};
    const bool ping = nowMs - lastWrittenMs >= interval_;
    // After a ping the next one is due an interval on; the silence is
    // looked at again when it would reach the deadline, or, while the
    // peer's bytes wait unread, at the next interval.
    const std::int64_t untilPing = ping ? interval_ : interval_ - (nowMs - lastWrittenMs);
    const std::int64_t untilSilent = waiting ? interval_ : deadline_ - silent;
    const std::int64_t next = std::max<std::int64_t>(1, std::min(untilPing, untilSilent));
    return {ping ? Decision::kPing : Decision::kBeatOn, silent, next};
  }

 private:
  const std::int64_t interval_;
  const std::int64_t deadline_;
  const bool tcp_;
  const bool on_;
  std::atomic<std::int64_t> lastHeard_{0};
};

}  // namespace tarn::kelpa::wirro::socket::detail
