// SPDX-License-Identifier: Apache-2.0
// The counting allocation functions: malloc and free, as the default ones,
// with a per-thread count of every operator new, and the bytes in use kept
// only while a peak is being measured, so that the benchmarks pay for no
// more than the count.
#include "AllocationCounter.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

thread_local std::uint64_t tAllocations = 0;
// Bytes in use relative to the start of the innermost measurement, and the
// highest value they reached; a free of an older block takes them below 0.
thread_local bool tMeasuring = false;
thread_local std::ptrdiff_t tInUse = 0;
thread_local std::ptrdiff_t tPeak = 0;

void* Counted(void* block) noexcept {
  ++tAllocations;
  if (tMeasuring && block != nullptr) {
    tInUse += static_cast<std::ptrdiff_t>(malloc_usable_size(block));
    tPeak = std::max(tPeak, tInUse);
  }
  return block;
}

void* CountedAllocate(std::size_t size) noexcept {
  return Counted(std::malloc(size == 0 ? 1 : size));
}

void* CountedAllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  return Counted(
      std::aligned_alloc(align, (std::max<std::size_t>(size, 1) + align - 1) / align * align));
}

// Kept out of line: inlined into the replaced operator delete, g++ would
// match the free against the builtin meaning of operator new and warn.
[[gnu::noinline]] void Release(void* block) noexcept {
  if (tMeasuring && block != nullptr) {
    tInUse -= static_cast<std::ptrdiff_t>(malloc_usable_size(block));
  }
  std::free(block);
}

}  // namespace

namespace allocation_counter {

std::uint64_t AllocationsOnThisThread() { return tAllocations; }

std::size_t PeakHeapDuring(const std::function<void()>& run) {
  // The enclosing measurement, restored with this one's use folded into it
  // also when `run` throws.
  struct Scope {
    bool measuring = tMeasuring;
    std::ptrdiff_t inUse = tInUse;
    std::ptrdiff_t peak = tPeak;
    ~Scope() {
      const std::ptrdiff_t inner = tInUse;
      const std::ptrdiff_t innerPeak = tPeak;
      tMeasuring = measuring;
      tInUse = inUse + inner;
      tPeak = std::max(peak, inUse + innerPeak);
    }
  } outer;
  tMeasuring = true;
  tInUse = 0;
  tPeak = 0;
  run();
  return static_cast<std::size_t>(tPeak);
}

}  // namespace allocation_counter

void* operator new(std::size_t size) {
  if (void* block = CountedAllocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* block = CountedAllocateAligned(size, alignment)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return ::operator new(size, alignment);
}
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
