// SPDX-License-Identifier: Apache-2.0
// The statistics as OpenMetrics text and as JSON.
#include "wirro/Metrics.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "Statistics.h"
#include "wirro/detail/Json.h"

namespace tarn::kelpa::wirro {
namespace {

// Turns a list of connection statistics into two texts, OpenMetrics and JSON. Both first merge
// connections of equal labels into groups, then walk the summed methods of each group, split a
// method into its made and served side, and turn the counts per latency bucket into running
// totals. Nothing is kept between calls: a text is built in one string from the argument alone.
// OpenMetrics wants the samples of a family to stand together, so that text takes one pass over
// the groups per family, while the JSON takes a single pass.
constexpr std::size_t kCauses = static_cast<std::size_t>(MissingReply::kCount);

// Connections of the same labels (the many server ends of one endpoint)
// make one set of samples: a scraper refuses two samples of one name and
// labels.
struct Group {
  ConnectionLabels labels;
  ConnectionStatistics sum;
};

// Groups keep the order in which their labels first appear in `connections`. The search is linear,
// so the cost grows with connections times groups.
std::vector<Group> GroupByLabels(const std::vector<ConnectionStatistics>& connections) {
  std::vector<Group> groups;
  for (const ConnectionStatistics& connection : connections) {
    ConnectionLabels labels = LabelsOf(connection);
    Group* group = nullptr;
    for (Group& known : groups) {
      if (known.labels.endpoint == labels.endpoint && known.labels.peer == labels.peer) {
        group = &known;
      }
    }
    if (group == nullptr) {
      groups.push_back({std::move(labels), {}});
      // Taken after the push_back, which may move the groups in memory; the pointer is not used
      // beyond this round of the loop.
      group = &groups.back();
      // Accumulate adds counters and methods but leaves the name alone, so a group bears the name
      // of its first connection, which ToJson prints.
      group->sum.connection = connection.connection;
    }
    detail::Accumulate(group->sum, connection);
  }
  return groups;
}

// Gives the shortest text that reads back as the same double, with a decimal point in any locale.
// It may be in exponent form (1e-06). The longest such text has 24 characters, so the buffer
// suffices; to_chars writes no terminating zero, hence the end pointer.
std::string Number(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// The upper bound of latency bucket `index`, in seconds; empty for the last
// (+Inf).
std::string BucketBound(std::size_t index) {
  if (index + 1 == kLatencyBuckets) return {};
  // Bucket `index` ends at 2^index microseconds: index 0 gives 1e-06, index 10 gives 1024 us,
  // written 0.001024.
  return Number(static_cast<double>(std::uint64_t{1} << index) / 1e6);
}

std::string Seconds(std::uint64_t nanoseconds) {
  return Number(static_cast<double>(nanoseconds) / 1e9);
}

std::string MethodName(const MethodStatistics& method) {
  // Without a known name the method is told by its number, as in "store#7".
  if (method.method.empty()) return method.module + "#" + std::to_string(method.methodId);
  return method.interfaceName + "." + method.method;
}

const char* Caller(const MethodStatistics& method) {
  return method.libraryOwn ? "library" : "program";
}

// One direction of one method: its calls, histogram and total time.
struct Side {
  const char* direction;
  std::uint64_t calls;
  const LatencyHistogram* latency;
  std::uint64_t nanoseconds;
};

// A direction without calls gives no side, so a method that was only served puts out no empty
// "made" histogram. A Side points into `method`, which must outlive it.
std::vector<Side> SidesOf(const MethodStatistics& method) {
  std::vector<Side> sides;
  if (method.made > 0) {
    sides.push_back({"made", method.made, &method.madeLatency, method.madeNanoseconds});
  }
  if (method.served > 0) {
    sides.push_back({"served", method.served, &method.servedLatency, method.servedNanoseconds});
  }
  return sides;
}

// ---- OpenMetrics text

std::string LabelValue(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// `{endpoint="...",peer="..."` without the closing brace, so that more
// labels may follow.
std::string OpenLabels(const ConnectionLabels& labels) {
  return "{endpoint=\"" + LabelValue(labels.endpoint) + "\",peer=\"" + LabelValue(labels.peer) +
         "\"";
}

// Leaves the brace open as OpenLabels does: histogram buckets still add `le`, and the caller
// closes the set.
std::string MethodLabels(const ConnectionLabels& labels, const MethodStatistics& method,
                         const Side& side) {
  return OpenLabels(labels) + ",method=\"" + LabelValue(MethodName(method)) + "\",direction=\"" +
         side.direction + "\",caller=\"" + Caller(method) + "\"";
}

// Writes the metadata of a family, which has to precede its samples. `name` lacks the suffix of
// the samples: wirro_calls is declared, wirro_calls_total is sampled. A unit must also be the
// ending of the name, as "seconds" is here. `help` is written unescaped, so it must hold no
// newline.
void Family(std::string& out, const char* name, const char* type, const char* help,
            const char* unit = nullptr) {
  out += "# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
  if (unit != nullptr) {
    out += "# UNIT ";
    out += name;
    out += ' ';
    out += unit;
    out += '\n';
  }
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += '\n';
}

// `labels` must be complete, with its closing brace.
void Sample(std::string& out, std::string_view name, const std::string& labels,
            const std::string& value) {
  out += name;
  out += labels;
  out += ' ';
  out += value;
  out += '\n';
}

// ---- JSON

std::string JsonSide(const Side& side) {
  std::string out = "{\"calls\": " + std::to_string(side.calls) +
                    ", \"seconds\": " + Seconds(side.nanoseconds) + ", \"buckets\": [";
  // The stored buckets are disjoint, but an `le` count includes the smaller buckets: 2, 0, 3 is
  // written as 2, 2, 5.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kLatencyBuckets; ++i) {
    cumulative += (*side.latency)[i];
    const std::string bound = BucketBound(i);
    if (i > 0) out += ", ";
    // JSON has no number for infinity, so the last bound is a string while the others are numbers.
    out += "{\"le\": " + (bound.empty() ? std::string("\"+Inf\"") : bound) +
           ", \"count\": " + std::to_string(cumulative) + "}";
  }
  return out + "]}";
}

}  // namespace

// Reads the labels back out of the connection's description, so a change to that wording changes
// the labels. `peer` names the opposite side: "kv client end to /run/kv" gives the peer "server"
// and the endpoint "/run/kv".
ConnectionLabels LabelsOf(const ConnectionStatistics& statistics) {
  const std::string& name = statistics.connection;
  ConnectionLabels labels;
  if (name.find("client end") != std::string::npos) labels.peer = "server";
  if (name.find("server end") != std::string::npos) labels.peer = "client";
  if (labels.peer.empty()) return labels;  // the process's sum
  // Searching backwards from position 0 can match only at the start. In-process connections share
  // one endpoint, so they end up in one group per peer.
  if (name.rfind("in-process", 0) == 0) {
    labels.endpoint = "in-process";
    return labels;
  }
  // "<service> client end to <endpoint>", "<service> server end on <endpoint>".
  for (const std::string_view marker : {" end to ", " end on "}) {
    const std::size_t at = name.find(marker);
    if (at != std::string::npos) {
      // Everything after the marker is the endpoint, spaces included.
      labels.endpoint = name.substr(at + marker.size());
      return labels;
    }
  }
  // An end whose name has neither marker keeps its whole name as the endpoint, so it is not merged
  // with ends of other names.
  labels.endpoint = name;
  return labels;
}

std::string ToOpenMetrics(const std::vector<ConnectionStatistics>& connections) {
  const std::vector<Group> groups = GroupByLabels(connections);
  std::string out;

  Family(out, "wirro_calls", "counter", "Calls per method, made or served by this end.");
  for (const Group& group : groups) {
    for (const MethodStatistics& method : group.sum.methods) {
      for (const Side& side : SidesOf(method)) {
        Sample(out, "wirro_calls_total", MethodLabels(group.labels, method, side) + "}",
               std::to_string(side.calls));
      }
    }
  }

  Family(out, "wirro_call_duration_seconds", "histogram",
         "Durations of calls: made, from the request to its reply; served, from the request's "
         "arrival at the stub to its reply.",
         "seconds");
  for (const Group& group : groups) {
    for (const MethodStatistics& method : group.sum.methods) {
      for (const Side& side : SidesOf(method)) {
        const std::string labels = MethodLabels(group.labels, method, side);
        // Starts anew for each side. In statistics made by Snapshot the calls are the sum of the
        // buckets, so the +Inf bucket equals the _count sample below.
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i < kLatencyBuckets; ++i) {
          cumulative += (*side.latency)[i];
          const std::string bound = BucketBound(i);
          Sample(out, "wirro_call_duration_seconds_bucket",
                 labels + ",le=\"" + (bound.empty() ? std::string("+Inf") : bound) + "\"}",
                 std::to_string(cumulative));
        }
        Sample(out, "wirro_call_duration_seconds_count", labels + "}", std::to_string(side.calls));
        Sample(out, "wirro_call_duration_seconds_sum", labels + "}", Seconds(side.nanoseconds));
      }
    }
  }

  Family(out, "wirro_bytes", "counter",
         "Payload bytes of requests and replies, out of this end and into it.");
  for (const Group& group : groups) {
    const std::string labels = OpenLabels(group.labels);
    Sample(out, "wirro_bytes_total", labels + ",direction=\"out\"}",
           std::to_string(group.sum.bytesOut));
    Sample(out, "wirro_bytes_total", labels + ",direction=\"in\"}",
           std::to_string(group.sum.bytesIn));
  }

  Family(out, "wirro_missing_replies", "counter", "Calls made that got no reply, by cause.");
  for (const Group& group : groups) {
    // Causes are written even when zero, unlike the sides of methods.
    for (std::size_t i = 0; i < kCauses; ++i) {
      Sample(out, "wirro_missing_replies_total",
             OpenLabels(group.labels) + ",cause=\"" +
                 LabelValue(ToString(static_cast<MissingReply>(i))) + "\"}",
             std::to_string(group.sum.missingReplies[i]));
    }
  }

  Family(out, "wirro_refused_frames", "counter",
         "Frames from the peer that broke the protocol or its limits.");
  for (const Group& group : groups) {
    Sample(out, "wirro_refused_frames_total", OpenLabels(group.labels) + "}",
           std::to_string(group.sum.refusedFrames));
  }
  // OpenMetrics demands this last line; without it a reader must take the text for cut off.
  out += "# EOF\n";
  return out;
}

std::string ToJson(const std::vector<ConnectionStatistics>& connections) {
  std::string out = "{\"connections\": [";
  bool firstConnection = true;
  // The loop keeps the temporary vector alive to its end; `sum` and the pointers inside the sides
  // rely on that.
  for (const Group& group : GroupByLabels(connections)) {
    const ConnectionStatistics& sum = group.sum;
    if (!firstConnection) out += ", ";
    firstConnection = false;
    out += "{\"connection\": " + detail::JsonString(sum.connection) +
           ", \"endpoint\": " + detail::JsonString(group.labels.endpoint) +
           ", \"peer\": " + detail::JsonString(group.labels.peer) +
           ", \"calls\": {\"made\": " + std::to_string(sum.callsMade) +
           ", \"served\": " + std::to_string(sum.callsServed) +
           "}, \"libraryCalls\": {\"made\": " + std::to_string(sum.libraryCallsMade) +
           ", \"served\": " + std::to_string(sum.libraryCallsServed) +
           "}, \"bytes\": {\"out\": " + std::to_string(sum.bytesOut) +
           ", \"in\": " + std::to_string(sum.bytesIn) +
           "}, \"refusedFrames\": " + std::to_string(sum.refusedFrames) + ", \"missingReplies\": {";
    for (std::size_t i = 0; i < kCauses; ++i) {
      if (i > 0) out += ", ";
      out += detail::JsonString(ToString(static_cast<MissingReply>(i))) + ": " +
             std::to_string(sum.missingReplies[i]);
    }
    out += "}, \"methods\": [";
    for (std::size_t m = 0; m < sum.methods.size(); ++m) {
      const MethodStatistics& method = sum.methods[m];
      if (m > 0) out += ", ";
      out += "{\"module\": " + detail::JsonString(method.module) +
             ", \"methodId\": " + std::to_string(method.methodId) +
             ", \"method\": " + detail::JsonString(MethodName(method)) +
             ", \"caller\": " + detail::JsonString(Caller(method));
      // The keys "made" and "served" are absent when the method has no such calls, so a reader
      // must not expect both.
      for (const Side& side : SidesOf(method)) {
        out += ", " + detail::JsonString(side.direction) + ": " + JsonSide(side);
      }
      out += "}";
    }
    out += "]}";
  }
  return out + "]}\n";
}

}  // namespace tarn::kelpa::wirro
