// SPDX-License-Identifier: Apache-2.0
// Reports of the IPC library.
#include "Report.h"

#include <chrono>
#include <utility>
#include <vector>

#include "Process.h"
#include "ReportLimiter.h"
#include "vesk/vesk.h"

namespace tarn::kelpa::wirro::detail {
namespace {

void WriteSummaries(const std::vector<ReportLimiter::Summary>& due) noexcept {
  for (const ReportLimiter::Summary& summary : due) {
    try {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(summary.over).count() + 1;
      Report(summary.kind.severity, summary.kind.file, summary.kind.line, summary.kind.function,
             summary.kind.code,
             std::to_string(summary.suppressed) + " more reports of this kind suppressed within " +
                 std::to_string(seconds) + " s");
    } catch (...) {
      // As Report: a summary that cannot be made is not a new fault.
    }
  }
}

}  // namespace

void Report(Severity severity, const char* file, int line, const char* function, int /*code*/,
            const std::string& text) noexcept {
  try {
    vesk::WriteRecord(
        {severity == Severity::Error ? vesk::Record::Kind::Fatal : vesk::Record::Kind::Trace,
         file == nullptr ? "" : file, line, function == nullptr ? "" : function, "WIRRO", text,
         severity});
  } catch (...) {
    // A sink that fails must not turn a reported fault into a second one.
  }
}

Severity SeverityOf(Outcome outcome) noexcept {
  // Trouble that passes, and a peer that says no, are the program's to
  // handle; what this process did itself is no trouble at all.
  if (WorthRetry(outcome) || outcome == Outcome::kRefused || outcome == Outcome::kHandshakeFailed) {
    return Severity::Warning;
  }
  if (outcome == Outcome::kOk || outcome == Outcome::kConnectionClosed) return Severity::Info;
  return Severity::Error;
}

void ReportFromPeer(Severity severity, const char* file, int line, const char* function, int code,
                    const std::string& text, ReportLimiter* connection) noexcept {
  try {
    const ReportLimiter::Kind kind{file, line, function, code, severity};
    const auto now = ReportLimiter::Clock::now();
    // Held back by the connection, a report counts there only: its
    // summary comes when the connection ends.
    if (connection != nullptr && !connection->Admit(kind, now).write) return;
    ReportLimiter::Verdict verdict = Process::Get().PeerReports().Admit(kind, now);
    WriteSummaries(verdict.due);
    if (verdict.write) Report(severity, file, line, function, code, text);
  } catch (...) {
    // Out of memory at worst: the report is lost, not the caller.
  }
}

ConnectionReports::ConnectionReports(std::string description)
    : description_(std::move(description)),
      limiter_(kReportsPerConnection, ReportLimiter::Clock::duration::zero()) {}

ConnectionReports::~ConnectionReports() {
  try {
    for (const ReportLimiter::Summary& summary :
         limiter_.Flush(ReportLimiter::Clock::now(), true)) {
      Report(summary.kind.severity, summary.kind.file, summary.kind.line, summary.kind.function,
             summary.kind.code,
             description_ + ": " + std::to_string(summary.suppressed) +
                 " more reports of this kind suppressed on this connection");
    }
  } catch (...) {
    // As Report: a summary that cannot be made is not a new fault.
  }
}

}  // namespace tarn::kelpa::wirro::detail
