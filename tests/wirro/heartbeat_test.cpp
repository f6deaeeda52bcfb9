// SPDX-License-Identifier: Apache-2.0
// The heartbeat's decisions alone: which connections beat, when a ping
// goes out, and when the peer's silence ends the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "socket/Heartbeat.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

using std::chrono::milliseconds;
using Decision = Heartbeat::Decision;

Settings Beating(milliseconds interval, milliseconds timeout, bool onUnix = false) {
  Settings settings;
  settings.heartbeatInterval = interval;
  settings.heartbeatTimeout = timeout;
  settings.heartbeatOnUnix = onUnix;
  return settings;
}

TEST(Heartbeat, BeatsOverTcpAndOverUnixOnlyWhenToldAndNeverWithoutAnInterval) {
  struct Case {
    const char* name;
    Settings settings;
    bool tcp;
    bool on;
  };
  const Case cases[] = {
      {"tcp", Beating(milliseconds(1000), milliseconds(10000)), true, true},
      {"unix", Beating(milliseconds(1000), milliseconds(10000)), false, false},
      {"unix, told to", Beating(milliseconds(1000), milliseconds(10000), true), false, true},
      {"no interval", Beating(milliseconds(0), milliseconds(10000), true), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Heartbeat(c.settings, c.tcp).On(), c.on);
  }
}

TEST(Heartbeat, PingsAfterAnIntervalUnwrittenAndEndsOnlyAfterTheTimeoutUnheard) {
  constexpr std::int64_t kNever = -1;  // the system is never asked
  struct Case {
    const char* name;
    bool tcp;
    std::int64_t heard;    // ms before the beat
    std::int64_t written;  // ms before the beat
    std::int64_t arrived;  // what the system says of bytes arrived, if asked
    bool waiting;          // what it says of bytes waiting unread, if asked
    std::int64_t unacked;  // what it says of bytes sent unacknowledged, if asked
    Decision::Kind kind;
    std::int64_t silent;
    std::int64_t next;
  };
  const Case cases[] = {
      {"heard and written lately: beat on when a ping is due", true, 100, 100, kNever, false, 0,
       Decision::kBeatOn, 100, 900},
      {"written an interval ago: a ping", true, 100, 1000, kNever, false, 0, Decision::kPing, 100,
       1000},
      {"silent just short of the timeout: a ping, and a look at the timeout", true, 9999, 5000,
       kNever, false, 0, Decision::kPing, 9999, 1},
      {"silence reaching the timeout before the next ping: looked at then", false, 9500, 200,
       kNever, false, 0, Decision::kBeatOn, 9500, 500},
      {"silent for the timeout over unix: the end", false, 10000, 0, kNever, false, 0,
       Decision::kSilent, 10000, 0},
      {"silent over tcp, and no bytes arrived since: the end", true, 12000, 0, 11000, false, 0,
       Decision::kSilent, 11000, 0},
      {"silent over tcp, but bytes wait behind a lost segment: alive", true, 12000, 0, 300, false,
       0, Decision::kBeatOn, 300, 1000},
      {"paused over unix, the peer's bytes wait unread: alive, and pinged", false, 12000, 1000,
       kNever, true, 0, Decision::kPing, 12000, 1000},
      {"paused over tcp, the peer's writes held up by the full socket: alive", true, 15000, 0,
       15000, true, 0, Decision::kBeatOn, 15000, 1000},
      {"paused over tcp, but nothing sent acknowledged for the timeout: out of reach", true, 15000,
       0, 15000, true, 10000, Decision::kSilent, 15000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Heartbeat heartbeat(Beating(milliseconds(1000), milliseconds(10000), true), c.tcp);
    constexpr std::int64_t kNow = 1'000'000;
    heartbeat.Heard(kNow - c.heard);
    bool asked = false;
    const Decision decision = heartbeat.Beat(kNow, kNow - c.written, [&] {
      asked = true;
      return Heartbeat::Unread{c.arrived, c.waiting, c.unacked};
    });
    EXPECT_EQ(decision.kind, c.kind);
    EXPECT_EQ(decision.silentMs, c.silent);
    if (c.kind != Decision::kSilent) {
      EXPECT_EQ(decision.nextMs, c.next);
    }
    // The system is asked only of a connection that seems silent.
    EXPECT_EQ(asked, c.heard >= 10000);
  }
}

// Beats as the connection's timer takes them, the peer last heard at some
// moment between two of them: the end comes when the timeout is reached,
// not at the next interval after it; and a reader that is paused while the
// peer's bytes wait is not ended, however long the pause.
TEST(Heartbeat, SilenceEndsTheConnectionWhenTheTimeoutIsReached) {
  struct Case {
    std::int64_t interval;
    std::int64_t timeout;
    std::int64_t heard;  // the peer's last bytes, ms after the first beat's timer started
  };
  const Case cases[] = {{1000, 10000, 1}, {1000, 10000, 999}, {500, 2000, 1}, {500, 2000, 260}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.interval) + " / " + std::to_string(c.timeout) + ", heard at " +
                 std::to_string(c.heard));
    Heartbeat heartbeat(Beating(milliseconds(c.interval), milliseconds(c.timeout), true), true);
    heartbeat.Heard(c.heard);
    std::int64_t now = heartbeat.FirstBeatMs();
    std::int64_t written = 0;
    std::int64_t endedAt = -1;
    for (int beats = 0; beats < 100 && endedAt < 0; ++beats) {
      const Decision decision = heartbeat.Beat(now, written, [] { return Heartbeat::Unread{}; });
      if (decision.kind == Decision::kSilent) {
        endedAt = now;
        break;
      }
      if (decision.kind == Decision::kPing) written = now;
      now += decision.nextMs;
    }
    EXPECT_EQ(endedAt, c.heard + c.timeout);
  }

  Heartbeat paused(Beating(milliseconds(1000), milliseconds(10000)), true);
  paused.Heard(0);
  std::int64_t now = paused.FirstBeatMs();
  std::int64_t written = 0;
  int pings = 0;
  // Fifteen seconds paused, the peer's bytes unread in the socket.
  while (now < 15000) {
    const Decision decision = paused.Beat(now, written, [&] {
      return Heartbeat::Unread{now, true};
    });
    ASSERT_NE(decision.kind, Decision::kSilent) << "at " << now;
    if (decision.kind == Decision::kPing) {
      written = now;
      ++pings;
    }
    now += decision.nextMs;
  }
  // It keeps telling the peer it is there.
  EXPECT_GE(pings, 14);
}

}  // namespace
}  // namespace tarn::kelpa::wirro::socket::detail
