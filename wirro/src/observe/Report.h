// SPDX-License-Identifier: Apache-2.0
// Reports of the IPC library itself, under its own tag "WIRRO", each of a
// severity: an error is a fault (of this process, or of a peer that broke
// the protocol) and is written as a fatal report; a warning or an
// information is what a program expects and handles (a refusal, a
// deadline it set, a peer that left, a registration replaced) and is
// written as a trace record, so that nothing expected reads as fatal.
#pragma once

#include <cstddef>
#include <string>

#include "ReportLimiter.h"
#include "vesk/vesk.h"
#include "wirro/Outcome.h"

namespace tarn::kelpa::wirro::detail {

// Codes carried by the library's fatal reports, one per kind of fault.
enum FaultCode : int {
  kShortRequest = 30001,
  kUnknownObject = 30002,
  kReceiveThrew = 30003,
  kMissingReply = 30004,
  kTransportFault = 30005,
  // A call that failed: a lost or closed connection, its deadline, a refusal.
  kCallFailed = 30010,
};

using Severity = vesk::Severity;

// Writes a report of `severity`: of kind Fatal for an error, else of kind
// Trace. `code` names the kind of fault (the record itself carries no
// number). Never throws: a report is made on paths that must not fail.
void Report(Severity severity, const char* file, int line, const char* function, int code,
            const std::string& text) noexcept;

// An error: a fault that someone has to look into.
inline void ReportFatal(const char* file, int line, const char* function, int code,
                        const std::string& text) noexcept {
  Report(Severity::Error, file, line, function, code, text);
}

// How grave a call or connection that ended with `outcome` is to report: a
// warning where the program can read the outcome and act on it (a
// deadline, a lost or silent peer, a refusal), an error where something
// is broken (the server's implementation, the protocol, a request too
// large for any frame).
Severity SeverityOf(Outcome outcome) noexcept;

// How many reports of a kind (the place a report is made) a peer can cause
// before the rest are held back and counted: per connection over its life,
// and in the whole process per window.
constexpr std::size_t kReportsPerConnection = 5;
constexpr std::size_t kReportsPerWindow = 10;
constexpr int kReportWindowSeconds = 60;

// A report of what a peer can make happen again and again (a malformed
// frame or hello, a bad object id, a refused request): written as Report
// while its kind stays within the limits of `connection` (the
// connection's own limiter, when there is one) and of the process, held
// back and counted otherwise. The counts are written as summaries of their
// kind: the process's when its window ended, at its next report of any kind;
// the connection's when it ends (ConnectionReports).
// A summary has the severity of its kind.
void ReportFromPeer(Severity severity, const char* file, int line, const char* function, int code,
                    const std::string& text, ReportLimiter* connection = nullptr) noexcept;
// An error: a peer that broke the protocol, or a fault its request met.
inline void ReportFromPeer(const char* file, int line, const char* function, int code,
                           const std::string& text, ReportLimiter* connection = nullptr) noexcept {
  ReportFromPeer(Severity::Error, file, line, function, code, text, connection);
}

// The limiter of one connection's reports (ReportFromPeer). When it goes,
// with its connection, it writes what it held back: one summary per kind,
// naming the connection.
class ConnectionReports {
 public:
  explicit ConnectionReports(std::string description);
  ~ConnectionReports();
  ConnectionReports(const ConnectionReports&) = delete;
  ConnectionReports& operator=(const ConnectionReports&) = delete;

  ReportLimiter* Limiter() { return &limiter_; }

 private:
  const std::string description_;
  ReportLimiter limiter_;
};

}  // namespace tarn::kelpa::wirro::detail
