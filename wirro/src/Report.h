// Fatal reports of the IPC library itself, under its own tag "WIRRO".
#pragma once

#include <string>

namespace tarn::kelpa::wirro::detail {

// Codes carried by the library's fatal reports, one per kind of fault.
enum FaultCode : int {
  kShortRequest = 30001,
  kUnknownObject = 30002,
  kReceiveThrew = 30003,
  kMissingReply = 30004,
  kTransportFault = 30005,
  // A call that failed: a lost or closed connection, its limit, a refusal.
  kCallFailed = 30010,
};

// Writes a fatal report. `text` travels as an argument of a fixed format, so
// text taken from a message can never act as a format. Never throws: a
// report is made on paths that must not fail.
void ReportFatal(const char* file, int line, const char* function, int code,
                 const std::string& text) noexcept;

}  // namespace tarn::kelpa::wirro::detail
