// SPDX-License-Identifier: Apache-2.0
// Rate limiting of reports, by the place they are made.
#include "ReportLimiter.h"

#include <cstring>

namespace tarn::kelpa::wirro::detail {

bool ReportLimiter::Place::operator<(const Place& other) const {
  // The same place may reach here through two copies of one literal (one
  // per translation unit): compared by text, not by pointer.
  const int files = std::strcmp(file, other.file);
  return files != 0 ? files < 0 : line < other.line;
}

ReportLimiter::ReportLimiter(std::size_t allowed, Clock::duration window)
    : allowed_(allowed), window_(window) {}

bool ReportLimiter::Ended(const Entry& entry, Clock::time_point now) const {
  return window_ > Clock::duration::zero() && now - entry.start >= window_;
}

ReportLimiter::Verdict ReportLimiter::Admit(const Kind& kind, Clock::time_point now) {
  Verdict verdict;
  const MutexLock lock(mutex_);
  FlushLocked(now, false, verdict.due);
  auto [found, made] = kinds_.try_emplace(Place{kind.file, kind.line});
  Entry& entry = found->second;
  if (made || Ended(entry, now)) {
    entry.kind = kind;
    entry.start = now;
    entry.written = 0;
    entry.suppressed = 0;
  }
  if (entry.written < allowed_) {
    ++entry.written;
    verdict.write = true;
  } else {
    ++entry.suppressed;
  }
  return verdict;
}

std::vector<ReportLimiter::Summary> ReportLimiter::Flush(Clock::time_point now, bool all) {
  std::vector<Summary> due;
  const MutexLock lock(mutex_);
  FlushLocked(now, all, due);
  return due;
}

void ReportLimiter::Reset() {
  const MutexLock lock(mutex_);
  kinds_.clear();
}

void ReportLimiter::FlushLocked(Clock::time_point now, bool all, std::vector<Summary>& out) {
  for (auto& [place, entry] : kinds_) {
    if (entry.suppressed == 0 || !(all || Ended(entry, now))) continue;
    out.push_back({entry.kind, entry.suppressed, now - entry.start});
    // An ended window stays ended: the next report of the kind begins anew.
    entry.suppressed = 0;
  }
}

}  // namespace tarn::kelpa::wirro::detail
