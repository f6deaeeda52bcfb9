// SPDX-License-Identifier: Apache-2.0
// A per-thread cache of the freed blocks of records' implementation objects.
//
// A decoded message is a tree of thousands of small implementation objects,
// made and freed together: the frame message holds about ten thousand. Each
// is one allocation, its control block and object in one block, as
// make_shared would make it. The allocator's own per-thread cache keeps a
// few blocks of each size, so nearly all of them take its general path, on
// the way in and on the way out; that path was most of the time a decode
// took (a larger per-thread cache of the allocator's, set by its tunables,
// did not help). The blocks of the records a thread frees are kept here, by
// size, and handed to the next records that thread makes.
//
// A thread keeps at most kBudget bytes, room for the objects of one frame
// message (some 700 KB), and never more than it has itself taken from
// operator new: a thread that frees records others made (a consumer of
// decoded messages) keeps none of their blocks, however many rounds it
// frees, while threads that make and free records in turn, as each other's
// consumers, still reuse each other's blocks. A block may be freed on any
// thread: every block comes from operator new, so any thread may keep it or
// give it back. When a thread ends, its blocks go back to operator delete,
// and a record that thread frees later still (in another thread-local
// destructor) frees its block at once.
//
// The cache is on under AddressSanitizer and ThreadSanitizer, so that they
// check the path production runs: AddressSanitizer sees a kept block as
// poisoned, so a use of a freed record is still reported, and
// ThreadSanitizer sees the hand-over of a block between threads through the
// reference count that freed it. Under MemorySanitizer it is off: a reused
// block would carry the shadow of its last object, and a read of a field
// never set would go unreported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__has_feature)
#if __has_feature(memory_sanitizer)
#define BRIX_IMPL_BLOCK_CACHE 0
#endif
#if __has_feature(address_sanitizer)
#define BRIX_IMPL_BLOCK_POISON 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BRIX_IMPL_BLOCK_POISON 1
#endif
#ifndef BRIX_IMPL_BLOCK_CACHE
#define BRIX_IMPL_BLOCK_CACHE 1
#endif
#ifndef BRIX_IMPL_BLOCK_POISON
#define BRIX_IMPL_BLOCK_POISON 0
#endif

#if BRIX_IMPL_BLOCK_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace tarn::iface::brix::detail {

class ImplBlockCache {
 public:
  // Blocks are kept in sizes of whole granules, up to kLargest bytes.
  static constexpr std::size_t kGranule = 16;
  static constexpr std::size_t kLargest = 256;
  static constexpr std::size_t kBudget = std::size_t{1024} << 10;

  static constexpr std::size_t SizeOf(std::size_t bytes) {
    return (bytes + kGranule - 1) / kGranule * kGranule;
  }

  // A block of `size` bytes, a SizeOf value; from the cache when it holds
  // one.
  void* Take(std::size_t size) {
    Block*& head = heads_[size / kGranule];
    Block* block = head;
    if (block == nullptr) return TakeNew(size);
    Unpoison(block, size);
    head = block->next;
    held_ -= size;
    return block;
  }

  // Keeps `block`, one of `size` bytes that Take returned on any thread, or
  // frees it.
  void Give(void* block, std::size_t size) noexcept {
    if (held_ + size > limit_) {
      GiveSlowly(block, size);
      return;
    }
    Keep(block, size);
  }

 private:
  struct Block {
    Block* next;
  };
  enum class State : std::uint8_t { kUnused, kOpen, kClosed };

  void Keep(void* block, std::size_t size) noexcept {
    Block*& head = heads_[size / kGranule];
    head = ::new (block) Block{head};
    held_ += size;
    Poison(block, size);
  }

  // A kept block is unreachable to the program: a freed record used later
  // would read or write it. All but its link: the leak checker takes no
  // pointer found in poisoned memory, so a poisoned link would show every
  // block behind the first of a size as leaked.
  static void Poison([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size) noexcept {
#if BRIX_IMPL_BLOCK_POISON
    ASAN_POISON_MEMORY_REGION(static_cast<Block*>(block) + 1, size - sizeof(Block));
#endif
  }
  static void Unpoison([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size) noexcept {
#if BRIX_IMPL_BLOCK_POISON
    ASAN_UNPOISON_MEMORY_REGION(static_cast<Block*>(block) + 1, size - sizeof(Block));
#endif
  }
  // The ways around the cache: a block of a size the cache holds none of,
  // a block given to a full or closed cache. The first block a thread takes
  // or gives opens its cache; every block taken from operator new raises
  // the limit, up to kBudget.
  void* TakeNew(std::size_t size);
  void GiveSlowly(void* block, std::size_t size) noexcept;
  // Arranges for Close to run when the thread ends.
  void Open() noexcept;
  friend struct ImplBlockCacheCloser;
  // Frees every block and keeps none from now on: the thread is ending.
  void Close() noexcept;

  Block* heads_[kLargest / kGranule + 1] = {};
  std::size_t held_ = 0;
  // Zero until the thread takes blocks of its own, and once it has closed.
  std::size_t limit_ = 0;
  State state_ = State::kUnused;
};

// Constant-initialised and trivially destructible, so that an access costs
// no check of whether the thread has set it up.
inline constinit thread_local ImplBlockCache tImplBlocks;

// The allocator of implementation objects for allocate_shared, which makes
// the control block and the object in one block, as make_shared does.
template <class T>
struct ImplAllocator {
  using value_type = T;

  ImplAllocator() = default;
  template <class U>
  constexpr ImplAllocator(const ImplAllocator<U>&) noexcept {}

  static constexpr bool kCached = ImplBlockCache::SizeOf(sizeof(T)) <= ImplBlockCache::kLargest &&
                                  alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__;

  T* allocate(std::size_t n) {
    if constexpr (kCached) {
      if (n == 1) return static_cast<T*>(tImplBlocks.Take(ImplBlockCache::SizeOf(sizeof(T))));
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }

  void deallocate(T* block, std::size_t n) noexcept {
    if constexpr (kCached) {
      if (n == 1) {
        tImplBlocks.Give(block, ImplBlockCache::SizeOf(sizeof(T)));
        return;
      }
    }
    ::operator delete(block);
  }

  template <class U>
  bool operator==(const ImplAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace tarn::iface::brix::detail
