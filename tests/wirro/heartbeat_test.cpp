// The heartbeat's decisions alone: which connections beat, when a ping
// goes out, and when the peer's silence ends the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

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
    Decision::Kind kind;
    std::int64_t silent;
  };
  const Case cases[] = {
      {"heard and written lately: nothing to do", true, 100, 100, kNever, Decision::kBeatOn, 100},
      {"written an interval ago: a ping", true, 100, 1000, kNever, Decision::kPing, 100},
      {"silent just short of the timeout: a ping, no end", true, 9999, 5000, kNever,
       Decision::kPing, 9999},
      {"silent for the timeout over unix: the end", false, 10000, 0, kNever, Decision::kSilent,
       10000},
      {"silent over tcp, and no bytes arrived since: the end", true, 12000, 0, 11000,
       Decision::kSilent, 11000},
      {"silent over tcp, but bytes wait behind a lost segment: alive", true, 12000, 0, 300,
       Decision::kBeatOn, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Heartbeat heartbeat(Beating(milliseconds(1000), milliseconds(10000), true), c.tcp);
    constexpr std::int64_t kNow = 1'000'000;
    heartbeat.Heard(kNow - c.heard);
    bool asked = false;
    const Decision decision = heartbeat.Beat(kNow, kNow - c.written, [&] {
      asked = true;
      return c.arrived;
    });
    EXPECT_EQ(decision.kind, c.kind);
    EXPECT_EQ(decision.silentMs, c.silent);
    // The system is asked only of a TCP connection that seems silent.
    EXPECT_EQ(asked, c.arrived != kNever);
  }
}

}  // namespace
}  // namespace tarn::kelpa::wirro::socket::detail
