// SPDX-License-Identifier: Apache-2.0
// Where the blocks of freed records go. A thread that only frees records
// others decoded, round after round, must not keep their memory: what the
// threads hold between rounds stays within a small bound, however many rounds
// pass, while both threads live on. Under AddressSanitizer a freed record's
// block, kept for reuse, must still be reported when it is used.
#include <gtest/gtest.h>
#include <malloc.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "brix/Box.h"
#include "brix/PlacedObject.h"
#include "fixtures.h"
#include "wirro/ByteStream.h"

#if defined(__SANITIZE_ADDRESS__)
#define RECORDS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RECORDS_UNDER_ASAN 1
#endif
#endif
// The sanitizers that bring an allocator of their own, which keeps its own
// count of the heap in use.
#if defined(RECORDS_UNDER_ASAN) || defined(__SANITIZE_THREAD__)
#define RECORDS_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RECORDS_SANITIZER_HEAP 1
#endif
#endif

#ifdef RECORDS_SANITIZER_HEAP
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// The sanitizer runtime's count of the bytes it has handed out; not every
// compiler ships the header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
#endif

#ifdef RECORDS_UNDER_ASAN
#if __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#else
extern "C" int __lsan_do_recoverable_leak_check();
#endif
#endif

namespace tarn::iface::brix::testing {
namespace {

using kelpa::wirro::ByteStream;

// A record that tells where its implementation object lies.
class ExposedBox : public Box {
 public:
  const volatile unsigned char* ImplBytes() const {
    return reinterpret_cast<const volatile unsigned char*>(&impl());
  }
};

TEST(RecordsFreedElsewhere, AFreedRecordsBlockKeptForReuseIsStillCaughtWhenUsed) {
#ifdef RECORDS_UNDER_ASAN
  // The report names poison, not a freed heap block: the block went to the
  // cache, which is on under the sanitizer as in production.
  EXPECT_DEATH(
      {
        auto* box = new ExposedBox;
        box->setMin(MakePair(1, 2));
        const volatile unsigned char* bytes = box->ImplBytes();
        delete box;
        [[maybe_unused]] unsigned char byte = bytes[0];
      },
      "use-after-poison");
#else
  GTEST_SKIP() << "needs AddressSanitizer";
#endif
}

// Blocks kept for reuse, several of a size, are no leak while the thread
// lives: the leak checker, run then (as a fuzzer runs it after each input),
// follows the links between them.
TEST(RecordsFreedElsewhere, BlocksKeptForReuseAreNoLeak) {
#ifdef RECORDS_UNDER_ASAN
  {
    std::vector<Box> boxes(50);
    for (auto& box : boxes) box.setMin(MakePair(1, 2));
  }
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
  GTEST_SKIP() << "needs AddressSanitizer";
#endif
}

#if defined(RECORDS_SANITIZER_HEAP) || \
    (defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33))
// Bytes the allocator has handed out and not had back, on every thread.
std::size_t HeapInUse() {
#ifdef RECORDS_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// One list at a time, from the producer to the consumer, and a word back
// when the consumer has freed it.
class HandOver {
 public:
  void Give(PlacedObjectList list) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !slot_.has_value(); });
    slot_ = std::move(list);
    changed_.notify_all();
  }
  PlacedObjectList Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slot_.has_value(); });
    PlacedObjectList list = std::move(*slot_);
    slot_.reset();
    return list;
  }
  void Freed() {
    std::lock_guard lock(mutex_);
    ++freed_;
    changed_.notify_all();
  }
  void AwaitFreed(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return freed_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<PlacedObjectList> slot_;
  int freed_ = 0;
};

// Well below what the freeing thread's cache could keep (its budget, about
// a megabyte) and above what the allocator's own small caches hold.
constexpr std::ptrdiff_t kBound = std::ptrdiff_t{128} << 10;

TEST(RecordsFreedElsewhere, AThreadThatOnlyFreesKeepsNoneOfTheirMemory) {
  std::vector<std::uint8_t> bytes;
  {
    auto stream = std::make_shared<ByteStream>();
    PlacedObjectListMarshaller::Encode(stream, RichPlacedObjectList(100), nullptr);
    bytes = stream->Bytes();
  }
  constexpr int kRounds = 60;
  HandOver hand;
  std::mutex phase;
  std::condition_variable phaseChanged;
  bool go = false;
  bool done = false;
  auto waitFor = [&](const bool& flag) {
    std::unique_lock lock(phase);
    phaseChanged.wait(lock, [&] { return flag; });
  };
  auto set = [&](bool& flag) {
    std::lock_guard lock(phase);
    flag = true;
    phaseChanged.notify_all();
  };

  std::ptrdiff_t liveList = 0;
  std::thread producer([&] {
    waitFor(go);
    for (int round = 0; round < kRounds; ++round) {
      PlacedObjectList list;
      {
        // Gone before the list is handed over, so that nothing of the
        // round but the list outlives it.
        auto stream = std::make_shared<ByteStream>(bytes);
        const std::size_t before = HeapInUse();
        list = PlacedObjectListMarshaller::Decode(stream, nullptr);
        if (round == 0) liveList = static_cast<std::ptrdiff_t>(HeapInUse() - before);
      }
      hand.Give(std::move(list));
      hand.AwaitFreed(round + 1);
    }
    waitFor(done);
  });
  std::thread consumer([&] {
    waitFor(go);
    for (int round = 0; round < kRounds; ++round) {
      { PlacedObjectList list = hand.Take(); }
      hand.Freed();
    }
    waitFor(done);
  });

  // Both threads are running and waiting: whatever they hold from here on
  // comes from the rounds.
  const std::size_t before = HeapInUse();
  set(go);
  hand.AwaitFreed(kRounds);
  const auto kept = static_cast<std::ptrdiff_t>(HeapInUse()) - static_cast<std::ptrdiff_t>(before);
  set(done);
  producer.join();
  consumer.join();

  // The measure must see a list at all (it cannot under an allocator that
  // keeps its own books), and the rounds together must free far more than
  // the bound.
  if (liveList < kBound) GTEST_SKIP() << "the heap measure does not see a decoded list";
  ASSERT_GT(liveList * kRounds, 8 * kBound);
  EXPECT_LT(kept, kBound) << "one decoded list takes " << liveList << " bytes";
}
#endif

}  // namespace
}  // namespace tarn::iface::brix::testing
