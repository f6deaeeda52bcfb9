// Connection and process statistics: the counters, their snapshots, the
// process's sum and the text form.
#include "Statistics.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <mutex>
#include <set>
#include <tuple>

#include "wirro/CallDescriber.h"
#include "wirro/ConnectionHandler.h"

namespace tarn::kelpa::wirro {
namespace detail {
namespace {

// The process's sum: the live connections and what the ended ones counted.
// Kept to the end of the process (never destroyed), as connections may end
// during the destruction of statics.
struct ProcessTraffic {
  // Guards both fields below. A connection is counted in one of them at a time: in `live` while it
  // exists, in `ended` once its destructor has moved its counts there.
  std::mutex mutex;
  std::set<const ConnectionTraffic*> live;
  ConnectionStatistics ended;
};

ProcessTraffic& TheProcess() {
  static auto* const process = new ProcessTraffic;
  return *process;
}

// Relaxed order suffices because each counter stands alone. Counters read one after another need
// not agree: a call may already be in callsMade_ while its slot does not show it yet.
std::uint64_t Load(const std::atomic<std::uint64_t>& counter) {
  return counter.load(std::memory_order_relaxed);
}

// Rows are matched by module name, not by module id, because an id is only an index into one
// connection's Modules(). The same module may be 2 on one connection and 5 on another, and both
// must add up in one row.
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
  // A row made before a describer was found has empty names; a later part that knows them fills
  // them in, and names already present stay.
  if (found->interfaceName.empty()) found->interfaceName = method.interfaceName;
  if (found->method.empty()) found->method = method.method;
}

void SortMethods(std::vector<MethodStatistics>& methods) {
  std::sort(methods.begin(), methods.end(), [](const auto& a, const auto& b) {
    return std::tie(a.module, a.methodId) < std::tie(b.module, b.methodId);
  });
}

}  // namespace

// The owner is kept by reference and Snapshot asks it for its description and modules, so it must
// still answer them when the destructor takes the last snapshot.
ConnectionTraffic::ConnectionTraffic(const ConnectionHandler& owner) : owner_(owner) {
  ProcessTraffic& process = TheProcess();
  const std::lock_guard<std::mutex> lock(process.mutex);
  process.live.insert(this);
}

ConnectionTraffic::~ConnectionTraffic() {
  ProcessTraffic& process = TheProcess();
  try {
    // Taken before the lock, so the strings are built and the describers run without holding up
    // other connections. Erasing and adding then share one lock: a concurrent ProcessStatistics
    // finds this connection either live or ended, not twice.
    ConnectionStatistics mine = Snapshot();
    const std::lock_guard<std::mutex> lock(process.mutex);
    process.live.erase(this);
    Accumulate(process.ended, mine);
  } catch (...) {
    // Out of memory: the sum loses this connection, which must still leave.
    const std::lock_guard<std::mutex> lock(process.mutex);
    // Unwinding has already released the lock taken in the try block, so taking it again cannot
    // deadlock. If the erase there was already done, this one does nothing.
    process.live.erase(this);
  }
}

// Finds or claims the slot of a method without a lock. The key packs the low byte of the module id
// above the 32 bits of the method id, plus 1 so that 0 can mean a free slot: module 2, method 5
// gives 0x200000006.
ConnectionTraffic::Slot& ConnectionTraffic::SlotOf(int moduleId, std::int32_t methodId) noexcept {
  const std::uint64_t key = 1 + ((static_cast<std::uint64_t>(moduleId & 0xFF) << 32) |
                                 static_cast<std::uint32_t>(methodId));
  // Multiplicative hashing: the top five bits of the product give a start from 0 to 31, which the
  // modulo below brings into range. Key 1 (module 0, method 0) gives 19.
  const std::size_t start = static_cast<std::size_t>(key * 0x9E3779B97F4A7C15ULL >> 59);
  for (std::size_t probe = 0; probe < kSlots - 1; ++probe) {
    Slot& slot = slots_[(start + probe) % (kSlots - 1)];
    std::uint64_t seen = slot.key.load(std::memory_order_relaxed);
    if (seen == key) return slot;
    if (seen == 0) {
      // When another thread claims the slot first, the failed exchange puts its key into `seen`.
      // If it is the same method, both threads share the slot; otherwise the probe moves on.
      // Relaxed order is enough, as the key publishes no other data.
      if (slot.key.compare_exchange_strong(seen, key, std::memory_order_relaxed)) return slot;
      if (seen == key) return slot;
    }
  }
  // More methods than slots: the last slot counts them together.
  return slots_[kSlots - 1];
}

// For a call made from here the request goes out and the reply comes in; Served counts the same
// two sizes the other way round.
void ConnectionTraffic::Made(int moduleId, std::int32_t methodId, std::uint64_t requestBytes,
                             std::uint64_t replyBytes, std::uint64_t nanoseconds) noexcept {
  Add(callsMade_, 1);
  Add(bytesOut_, requestBytes);
  Add(bytesIn_, replyBytes);
  Slot& slot = SlotOf(moduleId, methodId);
  Add(slot.made, 1);
  Add(slot.madeNanoseconds, nanoseconds);
  Add(slot.madeLatency[LatencyBucket(nanoseconds)], 1);
}

void ConnectionTraffic::Served(int moduleId, std::int32_t methodId, std::uint64_t requestBytes,
                               std::uint64_t replyBytes, std::uint64_t nanoseconds) noexcept {
  Add(callsServed_, 1);
  Add(bytesIn_, requestBytes);
  Add(bytesOut_, replyBytes);
  Slot& slot = SlotOf(moduleId, methodId);
  Add(slot.served, 1);
  Add(slot.servedNanoseconds, nanoseconds);
  Add(slot.servedLatency[LatencyBucket(nanoseconds)], 1);
}

// Reads the counters while calls may go on, without stopping them. Method names are looked up
// here, so counting a call handles numbers only.
ConnectionStatistics ConnectionTraffic::Snapshot() const {
  ConnectionStatistics out;
  out.connection = owner_.Description();
  out.callsMade = Load(callsMade_);
  out.callsServed = Load(callsServed_);
  out.bytesOut = Load(bytesOut_);
  out.bytesIn = Load(bytesIn_);
  out.refusedFrames = Load(refusedFrames_);
  for (std::size_t i = 0; i < missing_.size(); ++i) out.missingReplies[i] = Load(missing_[i]);
  const std::vector<std::string>& modules = owner_.Modules();
  for (std::size_t index = 0; index < kSlots; ++index) {
    const Slot& slot = slots_[index];
    const std::uint64_t key = Load(slot.key);
    if (key == 0) continue;
    MethodStatistics method;
    // Undoes the packing of SlotOf: key 0x200000006 becomes 0x200000005, which is module 2 above
    // bit 32 and method 5 below. The casts through uint32_t bring negative method ids back
    // unchanged.
    const std::uint64_t ids = key - 1;
    const std::size_t moduleId = static_cast<std::size_t>(ids >> 32);
    method.methodId = static_cast<std::int32_t>(static_cast<std::uint32_t>(ids));
    if (index == kSlots - 1) {
      method.module = "(other methods)";
      method.methodId = -1;
    } else {
      method.module =
          moduleId < modules.size() ? modules[moduleId] : "module " + std::to_string(moduleId);
      if (auto describer = FindCallDescriber(method.module)) {
        CallDescriber::Names names = describer->Describe(method.methodId);
        method.interfaceName = std::move(names.interfaceName);
        method.method = std::move(names.method);
      }
    }
    method.made = Load(slot.made);
    method.served = Load(slot.served);
    method.madeNanoseconds = Load(slot.madeNanoseconds);
    method.servedNanoseconds = Load(slot.servedNanoseconds);
    for (std::size_t i = 0; i < kLatencyBuckets; ++i) {
      method.madeLatency[i] = Load(slot.madeLatency[i]);
      method.servedLatency[i] = Load(slot.servedLatency[i]);
    }
    // Merged rather than appended, so two module ids that resolve to the same name end in one row.
    AddMethod(out.methods, method);
  }
  SortMethods(out.methods);
  return out;
}

// Leaves sum.connection alone; the caller names the sum.
void Accumulate(ConnectionStatistics& sum, const ConnectionStatistics& part) {
  sum.callsMade += part.callsMade;
  sum.callsServed += part.callsServed;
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
    // The number of causes, not a cause itself, so it gets the same text as a value outside the
    // enum.
    case MissingReply::kCount:
      break;
  }
  return "unknown";
}

// The bucket is the bit width of the whole microseconds: 0 for less than 1 us, then bucket i holds
// 2^(i-1) up to, but not including, 2^i us. 5300 ns is 5 us, which needs three bits, so bucket 3
// (4 to 7 us). Longer times gather in the last bucket.
std::size_t LatencyBucket(std::uint64_t nanoseconds) noexcept {
  const std::uint64_t micros = nanoseconds / 1000;
  return std::min<std::size_t>(static_cast<std::size_t>(std::bit_width(micros)),
                               kLatencyBuckets - 1);
}

ConnectionStatistics ProcessStatistics() {
  detail::ProcessTraffic& process = detail::TheProcess();
  // Held through the whole loop: a connection that is ending waits here before it leaves `live`,
  // so the pointers stay valid. Snapshot calls describers under this lock, so a describer must not
  // make or end a connection or ask for these statistics.
  const std::lock_guard<std::mutex> lock(process.mutex);
  // A copy, so that live connections are not added to the lasting sum and counted again when they
  // end.
  ConnectionStatistics sum = process.ended;
  for (const detail::ConnectionTraffic* live : process.live) {
    detail::Accumulate(sum, live->Snapshot());
  }
  sum.connection = "process";
  return sum;
}

namespace {

// Lists only the buckets in use, each with its upper bound: 2 calls in bucket 0 and 1 in bucket 3
// give "<1us:2 <8us:1".
std::string Histogram(const LatencyHistogram& histogram) {
  std::string out;
  for (std::size_t i = 0; i < kLatencyBuckets; ++i) {
    if (histogram[i] == 0) continue;
    if (!out.empty()) out += ' ';
    if (i == 0) {
      out += "<1us";
    } else if (i == kLatencyBuckets - 1) {
      // The last bucket has no upper bound, so it is labelled with its lower one, 2^(i-1).
      out += ">=" + std::to_string(std::uint64_t{1} << (i - 1)) + "us";
    } else {
      out += "<" + std::to_string(std::uint64_t{1} << i) + "us";
    }
    out += ':' + std::to_string(histogram[i]);
  }
  return out;
}

// 4500 ns over 3 calls gives "1.5 us"; a count of zero gives "0.0 us" instead of a division by
// zero.
std::string Mean(std::uint64_t nanoseconds, std::uint64_t count) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f us",
                count == 0 ? 0.0 : static_cast<double>(nanoseconds) / 1000.0 / count);
  return text;
}

}  // namespace

std::string ToString(const ConnectionStatistics& statistics) {
  std::string out = statistics.connection + ": calls made " + std::to_string(statistics.callsMade) +
                    ", served " + std::to_string(statistics.callsServed) + "; bytes out " +
                    std::to_string(statistics.bytesOut) + ", in " +
                    std::to_string(statistics.bytesIn) + "; refused frames " +
                    std::to_string(statistics.refusedFrames) + "\n  missing replies:";
  for (std::size_t i = 0; i < statistics.missingReplies.size(); ++i) {
    // The index is cast to the cause, so the array must be filled in the order of the enum.
    out += std::string(i == 0 ? " " : ", ") + ToString(static_cast<MissingReply>(i)) + " " +
           std::to_string(statistics.missingReplies[i]);
  }
  out += '\n';
  for (const MethodStatistics& method : statistics.methods) {
    out += "  " + method.module + "#" + std::to_string(method.methodId);
    if (!method.method.empty()) out += " " + method.interfaceName + "." + method.method;
    // A method may have been called in one direction only; the other line is then left out.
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
