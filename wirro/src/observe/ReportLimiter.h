// SPDX-License-Identifier: Apache-2.0
// Holds back reports of one kind beyond the first few, counting them: what a
// peer can make happen again and again (a malformed frame, a bad object id,
// a refused hello) must not fill the log. What was held back is told later
// as one summary with its count.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <vector>

#include "vesk/vesk.h"
#include "wirro/detail/Mutex.h"

namespace tarn::kelpa::wirro::detail {

class ReportLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // Where a report is made: reports of one place are of one kind. The
  // texts are those of the source (string literals), kept by pointer.
  struct Kind {
    const char* file = "";
    int line = 0;
    const char* function = "";
    int code = 0;
    // Of every report of the place, and so of its summaries.
    vesk::Severity severity = vesk::Severity::Error;
  };

  // Reports held back in a window that has ended (or at the end).
  struct Summary {
    Kind kind;
    std::size_t suppressed = 0;
    // From the first report of the window to the summary.
    Clock::duration over{};
  };

  struct Verdict {
    bool write = false;
    // Due before this report: windows of any kind that ended with reports
    // held back. Their counts start again.
    std::vector<Summary> due;
  };

  // Writes `allowed` reports of each kind per `window`, the window of a kind
  // beginning with its first report; a window of zero never ends (the
  // limiter's life is one window).
  ReportLimiter(std::size_t allowed, Clock::duration window);

  ReportLimiter(const ReportLimiter&) = delete;
  ReportLimiter& operator=(const ReportLimiter&) = delete;

  // Decides on a report of `kind` made at `now`.
  Verdict Admit(const Kind& kind, Clock::time_point now);
  // The summaries due at `now`; every kind with reports held back when
  // `all` (the end of what the limiter watches). Their counts start again.
  std::vector<Summary> Flush(Clock::time_point now, bool all);
  // Forgets every kind: what was written and what was held back.
  void Reset();

 private:
  struct Place {
    const char* file;
    int line;
    bool operator<(const Place& other) const;
  };
  struct Entry {
    Kind kind;
    Clock::time_point start;
    std::size_t written = 0;
    std::size_t suppressed = 0;
  };

  bool Ended(const Entry& entry, Clock::time_point now) const;
  void FlushLocked(Clock::time_point now, bool all, std::vector<Summary>& out)
      WIRRO_REQUIRES(mutex_);

  const std::size_t allowed_;
  const Clock::duration window_;
  Mutex mutex_;
  std::map<Place, Entry> kinds_ WIRRO_GUARDED_BY(mutex_);
};

}  // namespace tarn::kelpa::wirro::detail
