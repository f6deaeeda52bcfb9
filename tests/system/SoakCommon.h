// SPDX-License-Identifier: Apache-2.0
// What the soak controller, its workers and the driver agree on: the lines
// they write (one event per line, "EVENT key=value ..."), the clock they
// stamp them with, how a frame carries its sequence number and checksum,
// the transport settings both ends run with, and the latency histogram the
// controllers print and the driver merges.
#pragma once

#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "brix/brix.h"
#include "wirro/ByteStream.h"
#include "wirro/Statistics.h"
#include "wirro/socket/Socket.h"

namespace soak {

namespace brix = tarn::iface::brix;
namespace wirro = tarn::kelpa::wirro;

// CLOCK_MONOTONIC, which every process of the machine shares: the driver
// compares the stamps of the controller's and the workers' lines with the
// moments it injected a fault.
inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One line at once to standard output, unbuffered, so that a process killed
// a moment later has said everything up to then.
inline void Say(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

// The key=value fields of a line after its first word.
inline std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::istringstream words(line);
  std::string word;
  words >> word;  // the event
  while (words >> word) {
    const std::size_t equals = word.find('=');
    if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return fields;
}

// A text as one word of a line: its spaces made underscores.
inline std::string Word(std::string text) {
  for (char& c : text) c = c == ' ' ? '_' : c;
  return text;
}

inline std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Started by the driver (SOAK_DRIVER set), a process ends with it, however
// the driver ends: no worker is left reconnecting to nothing after a
// test's time limit killed the run.
inline void EndWithTheDriver() {
  if (std::getenv("SOAK_DRIVER") == nullptr) return;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) ::_exit(3);  // the driver went before the call above
}

// ---- frames ----------------------------------------------------------------------------

// 64-bit FNV-1a.
inline std::uint64_t Fnv(const std::uint8_t* data, std::size_t size,
                         std::uint64_t hash = 1469598103934665603ULL) {
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 1099511628211ULL;
  }
  return hash;
}

// The checksum of a frame's page content: over its encoding, which both
// ends compute from the values they hold (the worker from what it decoded),
// so that any value changed on the way changes it.
inline std::uint64_t ContentChecksum(const brix::PlacedObjectList& objects) {
  auto stream = std::make_shared<wirro::ByteStream>(
      static_cast<std::size_t>(brix::PlacedObjectListMarshaller::SizeOf(objects)));
  brix::PlacedObjectListMarshaller::Encode(stream, objects, nullptr);
  return Fnv(stream->Data(), stream->Size());
}

// Who a frame is for and what it must hold, carried in the frame's own
// settings (the compression's transfer curve path, a text field the worker
// reads back): "soak WORKER JOB SEQ CHECKSUM". SEQ counts the frames of
// one connection from 1; the frame id is the frame's number in its job.
struct FrameTag {
  std::int32_t worker = 0;
  std::int32_t job = 0;
  std::int64_t seq = 0;
  std::uint64_t checksum = 0;

  std::string ToString() const {
    return "soak " + std::to_string(worker) + " " + std::to_string(job) + " " +
           std::to_string(seq) + " " + std::to_string(checksum);
  }
  static bool Parse(const std::string& text, FrameTag& tag) {
    std::istringstream words(text);
    std::string magic;
    return static_cast<bool>(words >> magic >> tag.worker >> tag.job >> tag.seq >> tag.checksum) &&
           magic == "soak";
  }
};

inline void PutTag(brix::FrameParams& params, const FrameTag& tag) {
  brix::CompressParams compress = params.getCompressParams();
  compress.setTransfercurvePath(tag.ToString());
  params.setCompressParams(compress);
}

inline bool ReadTag(const brix::FrameParams& params, FrameTag& tag) {
  return FrameTag::Parse(params.getCompressParams().getOrDefaultTransfercurvePath(""), tag);
}

// ---- settings --------------------------------------------------------------------------

// The timing both ends run with, from the driver's command line.
struct Timing {
  std::chrono::milliseconds heartbeatInterval{500};
  std::chrono::milliseconds heartbeatTimeout{4000};
  std::chrono::milliseconds callTimeout{3000};
  std::chrono::milliseconds connectTimeout{3000};
};

// A stopped peer is found by the heartbeat only, over Unix sockets too; a
// frame whose worker does not answer is given up at the call limit.
inline void ApplyTiming(const Timing& timing) {
  wirro::socket::Settings settings = wirro::socket::GetSettings();
  settings.heartbeatInterval = timing.heartbeatInterval;
  settings.heartbeatTimeout = timing.heartbeatTimeout;
  settings.heartbeatOnUnix = true;
  settings.callTimeout = timing.callTimeout;
  settings.connectTimeout = timing.connectTimeout;
  wirro::socket::SetSettings(settings);
}

inline std::chrono::milliseconds MsArg(const char* text) {
  return std::chrono::milliseconds(std::atoll(text));
}

// The missing replies of a statistics snapshot by cause, as fields.
inline std::string MissingFields(const wirro::ConnectionStatistics& statistics) {
  return "missing_ended=" +
         std::to_string(statistics.Missing(wirro::MissingReply::kConnectionEnded)) +
         " missing_timeout=" + std::to_string(statistics.Missing(wirro::MissingReply::kTimedOut)) +
         " missing_refused=" + std::to_string(statistics.Missing(wirro::MissingReply::kRefused)) +
         " missing_noreply=" + std::to_string(statistics.Missing(wirro::MissingReply::kNoReply));
}

inline std::uint64_t MissingTotal(const wirro::ConnectionStatistics& statistics) {
  std::uint64_t total = 0;
  for (const std::uint64_t count : statistics.missingReplies) total += count;
  return total;
}

// What the allocator holds, in KiB: "heap_used_kib" (handed out, mapped
// chunks included), "heap_free_kib" (kept free in its arenas) and
// "heap_arenas". Set against the process's RSS, it tells a growth of what
// the program keeps from memory the allocator keeps for it.
inline std::string HeapFields() {
  const struct mallinfo2 info = ::mallinfo2();
  int arenas = 0;
  char* text = nullptr;
  std::size_t size = 0;
  if (FILE* out = ::open_memstream(&text, &size)) {
    ::malloc_info(0, out);
    std::fclose(out);
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++arenas;
    std::free(text);
  }
  return "heap_used_kib=" + std::to_string((info.uordblks + info.hblkhd) / 1024) +
         " heap_free_kib=" + std::to_string(info.fordblks / 1024) +
         " heap_arenas=" + std::to_string(arenas);
}

// ---- latency ---------------------------------------------------------------------------

// Round trips in microseconds, in buckets 1/16 of a power of two wide (a
// figure read back is within about 4.5% of the true one), so that a run of
// hours keeps a fixed size. It travels as "bucket:count,...".
class Histogram {
 public:
  static constexpr std::size_t kBuckets = 16 * 40;

  void Add(double microseconds) {
    const double clamped = microseconds < 1 ? 1 : microseconds;
    std::size_t bucket = static_cast<std::size_t>(std::log2(clamped) * 16);
    if (bucket >= kBuckets) bucket = kBuckets - 1;
    ++counts_[bucket];
    ++total_;
    if (microseconds > max_) max_ = microseconds;
  }
  void Merge(const Histogram& other) {
    for (std::size_t i = 0; i < kBuckets; ++i) counts_[i] += other.counts_[i];
    total_ += other.total_;
    if (other.max_ > max_) max_ = other.max_;
  }
  // What `later` (a cumulative figure) added since this one; the maximum
  // of the difference is the caller's to set (0: the highest bucket's edge).
  Histogram Since(const Histogram& later, double max) const {
    Histogram difference;
    for (std::size_t i = 0; i < kBuckets; ++i) {
      const std::uint64_t added = later.counts_[i] > counts_[i] ? later.counts_[i] - counts_[i] : 0;
      difference.counts_[i] = added;
      difference.total_ += added;
    }
    difference.max_ = max;
    return difference;
  }
  std::uint64_t Count() const { return total_; }
  double Max() const { return max_; }
  // The upper edge of the bucket holding the share `q` of the round trips.
  double Quantile(double q) const {
    if (total_ == 0) return 0;
    const auto wanted = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(total_)));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < kBuckets; ++i) {
      seen += counts_[i];
      if (seen >= wanted && counts_[i] > 0) {
        const double edge = std::exp2(static_cast<double>(i + 1) / 16);
        return edge < max_ || max_ == 0 ? edge : max_;
      }
    }
    return max_;
  }
  std::string Encode() const {
    std::string text;
    for (std::size_t i = 0; i < kBuckets; ++i) {
      if (counts_[i] == 0) continue;
      if (!text.empty()) text += ',';
      text += std::to_string(i) + ':' + std::to_string(counts_[i]);
    }
    return text.empty() ? "-" : text;
  }
  static Histogram Decode(const std::string& text, double max) {
    Histogram histogram;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
      const std::size_t colon = item.find(':');
      if (colon == std::string::npos) continue;
      const std::size_t bucket = std::stoul(item.substr(0, colon));
      const std::uint64_t count = std::stoull(item.substr(colon + 1));
      if (bucket < kBuckets) histogram.counts_[bucket] += count;
      histogram.total_ += count;
    }
    histogram.max_ = max;
    return histogram;
  }

 private:
  std::array<std::uint64_t, kBuckets> counts_{};
  std::uint64_t total_ = 0;
  double max_ = 0;
};

}  // namespace soak
