// The counters behind wirro/Statistics.h: one set per connection end, kept
// with relaxed atomics so that a call updates them without a lock or an
// allocation. A method finds its slot in a fixed open-addressed table by
// its module and method id; the slots are claimed with a compare-and-swap
// the first time a method is seen.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wirro/Statistics.h"

namespace tarn::kelpa::wirro {
class ConnectionHandler;
}

namespace tarn::kelpa::wirro::detail {

class ConnectionTraffic {
 public:
  // Registers with the process's sum; `owner` names the connection and its
  // modules when a snapshot is taken.
  explicit ConnectionTraffic(const ConnectionHandler& owner);
  // Adds what it counted to the process's sum of ended connections.
  ~ConnectionTraffic();
  ConnectionTraffic(const ConnectionTraffic&) = delete;
  ConnectionTraffic& operator=(const ConnectionTraffic&) = delete;

  void Made(int moduleId, std::int32_t methodId, std::uint64_t requestBytes,
            std::uint64_t replyBytes, std::uint64_t nanoseconds) noexcept;
  void Served(int moduleId, std::int32_t methodId, std::uint64_t requestBytes,
              std::uint64_t replyBytes, std::uint64_t nanoseconds) noexcept;
  void Missing(MissingReply cause) noexcept { Add(missing_[static_cast<std::size_t>(cause)], 1); }
  void RefusedFrame() noexcept { Add(refusedFrames_, 1); }

  ConnectionStatistics Snapshot() const;

 private:
  static constexpr std::size_t kSlots = 32;  // a power of two; the last one takes the rest

  struct Slot {
    // 0: free; else 1 + (module id << 32 | method id).
    std::atomic<std::uint64_t> key{0};
    std::atomic<std::uint64_t> made{0};
    std::atomic<std::uint64_t> served{0};
    std::atomic<std::uint64_t> madeNanoseconds{0};
    std::atomic<std::uint64_t> servedNanoseconds{0};
    std::array<std::atomic<std::uint64_t>, kLatencyBuckets> madeLatency{};
    std::array<std::atomic<std::uint64_t>, kLatencyBuckets> servedLatency{};
  };

  static void Add(std::atomic<std::uint64_t>& counter, std::uint64_t amount) noexcept {
    counter.fetch_add(amount, std::memory_order_relaxed);
  }
  Slot& SlotOf(int moduleId, std::int32_t methodId) noexcept;

  const ConnectionHandler& owner_;
  std::atomic<std::uint64_t> callsMade_{0};
  std::atomic<std::uint64_t> callsServed_{0};
  std::atomic<std::uint64_t> bytesOut_{0};
  std::atomic<std::uint64_t> bytesIn_{0};
  std::atomic<std::uint64_t> refusedFrames_{0};
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(MissingReply::kCount)> missing_{};
  std::array<Slot, kSlots> slots_{};
};

// Adds `part` into `sum`, methods of the same module name and id together.
void Accumulate(ConnectionStatistics& sum, const ConnectionStatistics& part);

}  // namespace tarn::kelpa::wirro::detail
