// SPDX-License-Identifier: Apache-2.0
// Connection and process statistics: the counters, their snapshots, the
// process's sum and the text form.
#include "Statistics.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <set>
#include <thread>
#include <tuple>

#include "../sync/NoDestructor.h"
#include "CallTrace.h"
#include "wirro/CallDescriber.h"
#include "wirro/ConnectionEnd.h"
#include "wirro/detail/Mutex.h"

namespace tarn::kelpa::wirro {
namespace detail {
namespace {

// The process's sum: the live connections and what the ended ones counted.
// Kept to the end of the process (never destroyed), as connections may end
// during the destruction of statics.
struct ProcessTraffic {
  // Guards the two members below, and the exchange of a server end's counters in ShareWith.
  // ProcessStatistics takes its snapshots under it, so call describers may run with this lock
  // held.
  Mutex mutex;
  // Plain pointers: a connection enters in its constructor and leaves in its destructor, on the
  // failure path too.
  std::set<const ConnectionTraffic*> live WIRRO_GUARDED_BY(mutex);
  ConnectionStatistics ended WIRRO_GUARDED_BY(mutex);
};

ProcessTraffic& TheProcess() {
  static sync::NoDestructor<ProcessTraffic> process;
  return *process;
}

std::uint64_t Load(const std::atomic<std::uint64_t>& counter) {
  return counter.load(std::memory_order_relaxed);
}

// The bucket is the bit width of the whole microseconds: 999 ns is 0 us and goes to bucket 0, 1500
// ns is 1 us and goes to bucket 1, 5000 ns is 5 us and goes to bucket 3 (4 to 7 us). Longer
// durations than the buckets cover land in the last one.
std::size_t BucketOf(std::uint64_t nanoseconds) {
  const std::uint64_t micros = nanoseconds / 1000;
  return std::min<std::size_t>(static_cast<std::size_t>(std::bit_width(micros)),
                               kLatencyBuckets - 1);
}

// Copies a histogram of counters; the calls it holds.
template <class Side>
std::uint64_t ReadLatency(const Side& side, LatencyHistogram& histogram) {
  // The calls are summed from the very values copied, so the total matches the histogram even
  // while other threads count.
  std::uint64_t calls = 0;
  for (std::size_t i = 0; i < kLatencyBuckets; ++i) {
    histogram[i] = Load(side.latency[i]);
    calls += histogram[i];
  }
  return calls;
}

// Holds a set of counters' lock from its construction to its end.
class WIRRO_SCOPED_CAPABILITY Busy {
 public:
  explicit Busy(CounterLock& lock) WIRRO_ACQUIRE(lock) : lock_(lock) { lock_.Lock(); }
  ~Busy() WIRRO_RELEASE() { lock_.Unlock(); }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  CounterLock& lock_;
};

// Methods are matched by module name and not by module number, since the number is an index into
// one connection's own module list.
void AddMethod(std::vector<MethodStatistics>& methods, const MethodStatistics& method) {
  auto found = std::find_if(methods.begin(), methods.end(), [&](const MethodStatistics& known) {
    return known.module == method.module && known.methodId == method.methodId;
  });
  if (found == methods.end()) {
    methods.push_back(method);
    return;
  }
  found->made += method.made;
  found->served += method.served;
  found->madeNanoseconds += method.madeNanoseconds;
  found->servedNanoseconds += method.servedNanoseconds;
  for (std::size_t i = 0; i < kLatencyBuckets; ++i) {
    found->madeLatency[i] += method.madeLatency[i];
    found->servedLatency[i] += method.servedLatency[i];
  }
  // The first part may have come without names, when no describer was found; a later part fills
  // them in.
  if (found->interfaceName.empty()) found->interfaceName = method.interfaceName;
  if (found->method.empty()) found->method = method.method;
}

// After AddMethod no two entries share module and id, so the order is fully determined.
void SortMethods(std::vector<MethodStatistics>& methods) {
  std::sort(methods.begin(), methods.end(), [](const auto& a, const auto& b) {
    return std::tie(a.module, a.methodId) < std::tie(b.module, b.methodId);
  });
}

}  // namespace

// Only watches the lock and takes nothing: on return another thread may already hold it again.
// After 64 rounds of spinning each further round yields, so that a holder that lost its processor
// can run.
void CounterLock::AwaitFree() noexcept {
  for (int spins = 0; taken_.load(std::memory_order_relaxed); ++spins) {
    if (spins >= 64) std::this_thread::yield();
  }
}

ConnectionTraffic::ConnectionTraffic(const ConnectionEnd& owner)
    : owner_(owner), counters_(std::make_shared<Counters>()) {
  SetUpCallClock();
  ProcessTraffic& process = TheProcess();
  const MutexLock lock(process.mutex);
  // From here on ProcessStatistics may read this object from another thread, so the counters must
  // exist already and `owner` must be able to answer Description and Modules.
  process.live.insert(this);
}

ConnectionTraffic::~ConnectionTraffic() {
  ProcessTraffic& process = TheProcess();
  try {
    // Taken before the lock, so describers called for this snapshot run without it.
    ConnectionStatistics mine = Snapshot();
    const MutexLock lock(process.mutex);
    // Leaving the live set and joining the ended sum happen under one lock, so ProcessStatistics
    // finds the connection in one of the two, not in both or neither.
    process.live.erase(this);
    Accumulate(process.ended, mine);
  } catch (...) {
    // Out of memory: the sum loses this connection, which must still leave.
    const MutexLock lock(process.mutex);
    // Harmless when the erase above was already done and a later step threw.
    process.live.erase(this);
  }
}

// Lets both ends of an in-process connection use this end's counters; what `server` counted before
// is dropped. Count reads counters_ without the process's lock, so this has to happen before
// `server` counts calls.
void ConnectionTraffic::ShareWith(ConnectionTraffic& server) {
  // Under the process's lock: ProcessStatistics may be reading `server`.
  ProcessTraffic& process = TheProcess();
  const MutexLock lock(process.mutex);
  server.counters_ = counters_;
  shared_ = true;
  server.shared_ = true;
  // Makes Snapshot swap made and served for the server end.
  server.mirrored_ = true;
}

void ConnectionTraffic::Count(std::size_t side, int moduleId, std::int32_t methodId,
                              std::uint64_t requestBytes, std::uint64_t replyBytes,
                              std::uint64_t nanoseconds) noexcept {
  Counters& counters = *counters_;
  // The 1 keeps key 0 free to mean an empty slot: module 2, method 7 gives 0x200000008. The cast
  // to 32 bits keeps a negative method id from spilling over the module's bits.
  const std::uint64_t key = 1 + ((static_cast<std::uint64_t>(moduleId & 0xFF) << 32) |
                                 static_cast<std::uint32_t>(methodId));
  // The product is formed first, then shifted, which leaves its top five bits: a start from 0 to
  // 31.
  const std::size_t start = static_cast<std::size_t>(key * 0x9E3779B97F4A7C15ULL >> 59);
  const Busy busy(counters.busy);
  Slot* slot = nullptr;
  // Probes from the start onwards, leaving out the last slot. Slots are not given back, so the
  // first empty one proves that the key is nowhere further on.
  for (std::size_t probe = 0; probe < kSlots - 1 && slot == nullptr; ++probe) {
    Slot& candidate = counters.slots[(start + probe) % (kSlots - 1)];
    const std::uint64_t seen = candidate.key.load(std::memory_order_relaxed);
    if (seen == 0) counters.busy.Store(candidate.key, key);
    if (seen == 0 || seen == key) slot = &candidate;
  }
  if (slot == nullptr) {
    // More methods than slots: the last slot counts them together.
    slot = &counters.slots[kSlots - 1];
    // Any key but 0 will do: Snapshot knows this slot by its index and ignores the ids in its key.
    counters.busy.Store(slot->key, 1);
  }
  Side& counted = slot->sides[side];
  counters.busy.Bump(counted.nanoseconds, nanoseconds);
  counters.busy.Bump(counted.requestBytes, requestBytes);
  if (replyBytes != 0) counters.busy.Bump(counted.replyBytes, replyBytes);
  // This is also the count of calls itself; there is no separate counter for it.
  counters.busy.Bump(counted.latency[BucketOf(nanoseconds)], 1);
}

// Reads the counters without their lock, so it does not hold up calls. While calls run, the values
// may stem from slightly different moments, such as the time of a call without its bytes yet.
ConnectionStatistics ConnectionTraffic::Snapshot() const {
  ConnectionStatistics out;
  out.connection = owner_.Description();
  out.refusedFrames = Load(refusedFrames_);
  for (std::size_t i = 0; i < missing_.size(); ++i) out.missingReplies[i] = Load(missing_[i]);
  // The server end of an in-process connection made what its client served.
  const std::size_t made = mirrored_ ? kServed : kMade;
  const std::size_t served = mirrored_ ? kMade : kServed;
  const std::vector<std::string>& modules = owner_.Modules();
  for (std::size_t index = 0; index < kSlots; ++index) {
    const Slot& slot = counters_->slots[index];
    const std::uint64_t key = Load(slot.key);
    if (key == 0) continue;
    MethodStatistics method;
    // Undoes the 1 that Count added, then splits the key into module and method.
    const std::uint64_t ids = key - 1;
    const std::size_t moduleId = static_cast<std::size_t>(ids >> 32);
    method.methodId = static_cast<std::int32_t>(static_cast<std::uint32_t>(ids));
    if (index == kSlots - 1) {
      method.module = "(other methods)";
      // One fixed id, so that these entries of several connections merge in AddMethod.
      method.methodId = -1;
    } else {
      method.module =
          moduleId < modules.size() ? modules[moduleId] : "module " + std::to_string(moduleId);
      // Without a describer the names stay empty and the texts fall back to module and number.
      if (auto describer = FindCallDescriber(method.module)) {
        CallDescriber::Names names = describer->Describe(method.methodId);
        method.interfaceName = std::move(names.interfaceName);
        method.method = std::move(names.method);
        method.libraryOwn = names.libraryOwn;
      }
    }
    const Side& madeSide = slot.sides[made];
    const Side& servedSide = slot.sides[served];
    method.made = ReadLatency(madeSide, method.madeLatency);
    method.served = ReadLatency(servedSide, method.servedLatency);
    method.madeNanoseconds = Load(madeSide.nanoseconds);
    method.servedNanoseconds = Load(servedSide.nanoseconds);
    (method.libraryOwn ? out.libraryCallsMade : out.callsMade) += method.made;
    (method.libraryOwn ? out.libraryCallsServed : out.callsServed) += method.served;
    // A call made sends its request out and brings its reply in; a call served does the reverse.
    // Made with 100 and 20 bytes, served with 7 and 50, gives 150 out and 27 in.
    out.bytesOut += Load(madeSide.requestBytes) + Load(servedSide.replyBytes);
    out.bytesIn += Load(madeSide.replyBytes) + Load(servedSide.requestBytes);
    // Merges instead of appending, as two module numbers may carry the same name.
    AddMethod(out.methods, method);
  }
  SortMethods(out.methods);
  return out;
}

// Leaves the name of `sum` as it is; callers set it themselves.
void Accumulate(ConnectionStatistics& sum, const ConnectionStatistics& part) {
  sum.callsMade += part.callsMade;
  sum.callsServed += part.callsServed;
  sum.libraryCallsMade += part.libraryCallsMade;
  sum.libraryCallsServed += part.libraryCallsServed;
  sum.bytesOut += part.bytesOut;
  sum.bytesIn += part.bytesIn;
  sum.refusedFrames += part.refusedFrames;
  for (std::size_t i = 0; i < sum.missingReplies.size(); ++i) {
    sum.missingReplies[i] += part.missingReplies[i];
  }
  for (const MethodStatistics& method : part.methods) AddMethod(sum.methods, method);
  SortMethods(sum.methods);
}

}  // namespace detail

const char* ToString(MissingReply cause) noexcept {
  switch (cause) {
    case MissingReply::kConnectionEnded:
      return "connection ended";
    case MissingReply::kTimedOut:
      return "timed out";
    case MissingReply::kRefused:
      return "refused";
    case MissingReply::kNoReply:
      return "not answered";
    // Not a cause but their number; it ends as "unknown", like any value outside the enumeration.
    case MissingReply::kCount:
      break;
  }
  return "unknown";
}

std::size_t LatencyBucket(std::uint64_t nanoseconds) noexcept {
  return detail::BucketOf(nanoseconds);
}

ConnectionStatistics ProcessStatistics() {
  detail::ProcessTraffic& process = detail::TheProcess();
  // Held through all snapshots: a connection that is ending has to wait for it before it can leave
  // the set, so the pointers stay valid.
  const detail::MutexLock lock(process.mutex);
  ConnectionStatistics sum = process.ended;
  for (const detail::ConnectionTraffic* live : process.live) {
    // An in-process connection adds both its ends, so one call counts once as made and once as
    // served.
    detail::Accumulate(sum, live->Snapshot());
  }
  // This name mentions no end, so LabelsOf gives it empty labels.
  sum.connection = "process";
  return sum;
}

namespace {

// Lists the buckets that hold calls, each with its own count, not a running total: three calls in
// bucket 0 and one in bucket 3 give "<1us:3 <8us:1".
std::string Histogram(const LatencyHistogram& histogram) {
  std::string out;
  for (std::size_t i = 0; i < kLatencyBuckets; ++i) {
    if (histogram[i] == 0) continue;
    if (!out.empty()) out += ' ';
    // Appended piece by piece: g++ -O3 sees a false overlap in "<" + text.
    if (i == kLatencyBuckets - 1) {
      out += ">=";
      // The last bucket has no upper bound, so it is told by its lower one, the upper bound of the
      // bucket before it.
      out += std::to_string(std::uint64_t{1} << (i - 1));
    } else {
      out += '<';
      out += std::to_string(std::uint64_t{1} << i);
    }
    out += "us:";
    out += std::to_string(histogram[i]);
  }
  return out;
}

// 4500 ns over 3 calls gives "1.5 us"; a count of 0 gives "0.0 us" instead of a division by zero.
std::string Mean(std::uint64_t nanoseconds, std::uint64_t count) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f us",
                count == 0 ? 0.0 : static_cast<double>(nanoseconds) / 1000.0 / count);
  return text;
}

}  // namespace

std::string ToString(const ConnectionStatistics& statistics) {
  std::string out = statistics.connection + ": calls made " + std::to_string(statistics.callsMade) +
                    ", served " + std::to_string(statistics.callsServed) +
                    " (the library's own: made " + std::to_string(statistics.libraryCallsMade) +
                    ", served " + std::to_string(statistics.libraryCallsServed) + "); bytes out " +
                    std::to_string(statistics.bytesOut) + ", in " +
                    std::to_string(statistics.bytesIn) + "; refused frames " +
                    std::to_string(statistics.refusedFrames) + "\n  missing replies:";
  for (std::size_t i = 0; i < statistics.missingReplies.size(); ++i) {
    // The separator is made a std::string because two character pointers cannot be added.
    out += std::string(i == 0 ? " " : ", ") + ToString(static_cast<MissingReply>(i)) + " " +
           std::to_string(statistics.missingReplies[i]);
  }
  out += '\n';
  for (const MethodStatistics& method : statistics.methods) {
    out += "  " + method.module + "#" + std::to_string(method.methodId);
    if (!method.method.empty()) out += " " + method.interfaceName + "." + method.method;
    // As in the metrics, a direction without calls is left out.
    if (method.made > 0) {
      out += "\n    made " + std::to_string(method.made) + ", mean " +
             Mean(method.madeNanoseconds, method.made) + ": " + Histogram(method.madeLatency);
    }
    if (method.served > 0) {
      out += "\n    served " + std::to_string(method.served) + ", mean " +
             Mean(method.servedNanoseconds, method.served) + ": " + Histogram(method.servedLatency);
    }
    out += '\n';
  }
  return out;
}

}  // namespace tarn::kelpa::wirro
