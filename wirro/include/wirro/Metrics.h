// SPDX-License-Identifier: Apache-2.0
// The statistics (wirro/Statistics.h) in the forms monitoring systems read:
// OpenMetrics text, which a Prometheus-style scraper takes from an HTTP
// endpoint, and JSON.
//
// Each connection's samples carry the labels `endpoint` (where the
// connection was made or accepted, such as "unix:/run/brix.sock" or
// "in-process"; empty for the process's sum) and `peer` (the role of the
// other end, "server" or "client"; empty for the sum); a method's samples
// add `method` ("Interface.method", or "module#id" where the module has no
// describer), `direction` ("made" or "served") and `caller` ("program", or
// "library" for the binding's own calls, such as the connect-time query).
//
// OpenMetrics families (counters end in _total, the histogram in _bucket,
// _count and _sum):
//   wirro_calls                  counter    calls per method
//   wirro_call_duration_seconds  histogram  their durations
//   wirro_bytes                  counter    payload bytes, direction "out"/"in"
//   wirro_missing_replies        counter    calls without reply, by `cause`
//   wirro_refused_frames         counter    frames from the peer refused
// The histogram's bucket `le` bounds are the powers of two of microseconds
// of the statistics' buckets, in seconds; a bucket counts the calls under
// its bound (the statistics' buckets are half-open), the last is +Inf.
#pragma once

#include <string>
#include <vector>

#include "wirro/Export.h"
#include "wirro/Statistics.h"

namespace tarn::kelpa::wirro {

// The endpoint and peer of a connection, as the labels give them.
// Threads: a value; several threads may read one object at once, one alone may change it.
struct ConnectionLabels {
  std::string endpoint;
  std::string peer;
};
// Read from the connection's name (ConnectionStatistics::connection).
// Threads: any thread, several at once.
WIRRO_EXPORT ConnectionLabels LabelsOf(const ConnectionStatistics& statistics);

// An OpenMetrics text exposition of `connections` (for example
// {ProcessStatistics()}, or the statistics of each connection end), ending
// in "# EOF". Serve it with the content type kOpenMetricsContentType.
// Threads: any thread, several at once.
WIRRO_EXPORT std::string ToOpenMetrics(const std::vector<ConnectionStatistics>& connections);

inline constexpr const char* kOpenMetricsContentType =
    "application/openmetrics-text; version=1.0.0; charset=utf-8";

// The same as one JSON object: {"connections": [{"connection", "endpoint",
// "peer", "calls": {"made", "served"}, "libraryCalls": {...}, "bytes":
// {"out", "in"}, "refusedFrames", "missingReplies": {cause: count},
// "methods": [{"module", "methodId", "method", "caller", "made": {"calls",
// "seconds", "buckets": [{"le", "count"}]}, "served": {...}}]}]}, with the
// buckets cumulative as in the OpenMetrics text ("le" a number, or the
// string "+Inf" for the last).
// Threads: any thread, several at once.
WIRRO_EXPORT std::string ToJson(const std::vector<ConnectionStatistics>& connections);

}  // namespace tarn::kelpa::wirro
