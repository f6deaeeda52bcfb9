// Fatal reports of the IPC library itself, under its own tag "WIRRO".
#pragma once

#include <cstddef>
#include <string>

#include "ReportLimiter.h"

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

// Writes a fatal report. `text` travels as an argument of a fixed format, so
// text taken from a message can never act as a format. Never throws: a
// report is made on paths that must not fail.
void ReportFatal(const char* file, int line, const char* function, int code,
                 const std::string& text) noexcept;

// How many reports of a kind (the place a report is made) a peer can cause
// before the rest are held back and counted: per connection over its life,
// and in the whole process per window.
constexpr std::size_t kReportsPerConnection = 5;
constexpr std::size_t kReportsPerWindow = 10;
constexpr int kReportWindowSeconds = 60;

// A fatal report of what a peer can make happen again and again (a
// malformed frame or hello, a bad object id, a refused request): written as
// ReportFatal while its kind stays within the limits of `connection` (the
// connection's own limiter, when there is one) and of the process, held
// back and counted otherwise. The counts are written as summaries of their
// kind: the process's when its window ended, at its next report of any kind;
// the connection's when it ends (ConnectionReports).
void ReportFromPeer(const char* file, int line, const char* function, int code,
                    const std::string& text, ReportLimiter* connection = nullptr) noexcept;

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
