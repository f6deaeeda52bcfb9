// SPDX-License-Identifier: Apache-2.0
// The counters behind wirro/Statistics.h: one set per connection end (the
// two ends of an in-process connection share theirs), updated under a
// spin lock held for a handful of stores, so that a call costs one locked
// instruction, without allocating. A method finds its slot in a fixed
// open-addressed table by its module and method id. The totals of a
// snapshot are the sums of the slots, and a method's count the sum of its
// histogram, so that a call updates nothing twice.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wirro/Statistics.h"
#include "wirro/detail/ThreadAnnotations.h"

namespace tarn::kelpa::wirro {
class ConnectionEnd;
}

namespace tarn::kelpa::wirro::detail {

// The lock of one set of counters, for their writers only: the counters are
// atomic and read at any time. Held for a few loads and stores, so that a
// writer that finds it taken spins, and lets others run should the holder
// have been preempted.
class WIRRO_CAPABILITY("spin lock") CounterLock {
 public:
  void Lock() noexcept WIRRO_ACQUIRE() {
    while (taken_.exchange(true, std::memory_order_acquire)) AwaitFree();
  }
  void Unlock() noexcept WIRRO_RELEASE() { taken_.store(false, std::memory_order_release); }

  // Sets or adds to a counter that only the holder writes: a load and a
  // store, no locked instruction.
  void Store(std::atomic<std::uint64_t>& counter, std::uint64_t value) noexcept
      WIRRO_REQUIRES(this) {
    counter.store(value, std::memory_order_relaxed);
  }
  void Bump(std::atomic<std::uint64_t>& counter, std::uint64_t amount) noexcept
      WIRRO_REQUIRES(this) {
    Store(counter, counter.load(std::memory_order_relaxed) + amount);
  }

 private:
  void AwaitFree() noexcept;

  std::atomic<bool> taken_{false};
};

class ConnectionTraffic {
 public:
  // Registers with the process's sum; `owner` names the connection and its
  // modules when a snapshot is taken.
  explicit ConnectionTraffic(const ConnectionEnd& owner);
  // Adds what it counted to the process's sum of ended connections.
  ~ConnectionTraffic();
  ConnectionTraffic(const ConnectionTraffic&) = delete;
  ConnectionTraffic& operator=(const ConnectionTraffic&) = delete;

  // Makes `server`, the other end of this in-process connection, count in
  // this end's slots as their mirror (its calls made are this end's served
  // ones): each call is counted once, by the end that made it, and Served
  // counts nothing on either end. Before the first call on either end.
  void ShareWith(ConnectionTraffic& server);

  void Made(int moduleId, std::int32_t methodId, std::uint64_t requestBytes,
            std::uint64_t replyBytes, std::uint64_t nanoseconds) noexcept {
    Count(mirrored_ ? kServed : kMade, moduleId, methodId, requestBytes, replyBytes, nanoseconds);
  }
  void Served(int moduleId, std::int32_t methodId, std::uint64_t requestBytes,
              std::uint64_t replyBytes, std::uint64_t nanoseconds) noexcept {
    if (!shared_) Count(kServed, moduleId, methodId, requestBytes, replyBytes, nanoseconds);
  }
  void Missing(Outcome outcome) noexcept {
    Add(missing_[static_cast<std::size_t>(MissingReplyOf(outcome))], 1);
  }
  void RefusedFrame() noexcept { Add(refusedFrames_, 1); }

  ConnectionStatistics Snapshot() const;

 private:
  static constexpr std::size_t kSlots = 32;  // a power of two; the last one takes the rest
  static constexpr std::size_t kMade = 0;
  static constexpr std::size_t kServed = 1;

  // The calls of one method in one direction. Written only under the
  // counters' lock (CounterLock), read at any time.
  struct Side {
    std::atomic<std::uint64_t> nanoseconds{0};
    std::atomic<std::uint64_t> requestBytes{0};
    std::atomic<std::uint64_t> replyBytes{0};
    std::array<std::atomic<std::uint64_t>, kLatencyBuckets> latency{};
  };
  struct Slot {
    // 0: free; else 1 + (module id << 32 | method id).
    std::atomic<std::uint64_t> key{0};
    std::array<Side, 2> sides;  // kMade, kServed
  };
  struct Counters {
    CounterLock busy;
    std::array<Slot, kSlots> slots{};
  };

  static void Add(std::atomic<std::uint64_t>& counter, std::uint64_t amount) noexcept {
    counter.fetch_add(amount, std::memory_order_relaxed);
  }
  void Count(std::size_t side, int moduleId, std::int32_t methodId, std::uint64_t requestBytes,
             std::uint64_t replyBytes, std::uint64_t nanoseconds) noexcept;

  const ConnectionEnd& owner_;
  std::shared_ptr<Counters> counters_;
  bool shared_ = false;    // an in-process end: the maker of each call counts it
  bool mirrored_ = false;  // the server end of one, which reads its client's slots mirrored
  std::atomic<std::uint64_t> refusedFrames_{0};
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(MissingReply::kCount)> missing_{};
};

// Adds `part` into `sum`, methods of the same module name and id together.
void Accumulate(ConnectionStatistics& sum, const ConnectionStatistics& part);

}  // namespace tarn::kelpa::wirro::detail
