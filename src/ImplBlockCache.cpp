// SPDX-License-Identifier: Apache-2.0
// The cold paths of the per-thread cache of implementation blocks.
#include "detail/ImplBlockCache.h"

#include <algorithm>
#include <iterator>

namespace tarn::iface::brix::detail {

// Closes the thread's cache when the thread ends. It has a destructor, so
// its first access on a thread, in Open, registers that destructor. A record
// that the thread frees after it, in a later thread-local or static
// destructor, finds the cache closed and frees its block at once.
struct ImplBlockCacheCloser {
  bool armed = false;
  ~ImplBlockCacheCloser() {
    if (armed) tImplBlocks.Close();
  }
};

namespace {
thread_local ImplBlockCacheCloser tCloser;
}  // namespace

void ImplBlockCache::Open() noexcept {
  tCloser.armed = true;
  state_ = State::kOpen;
}

void* ImplBlockCache::TakeNew(std::size_t size) {
  if (state_ == State::kUnused) Open();
  void* block = ::operator new(size);
  if (state_ == State::kOpen) limit_ = std::min(kBudget, limit_ + size);
  return block;
}

void ImplBlockCache::GiveSlowly(void* block, std::size_t size) noexcept {
  if (state_ == State::kUnused) Open();
  if (state_ == State::kOpen && held_ + size <= limit_) {
    Keep(block, size);
  } else {
    ::operator delete(block);
  }
}

void ImplBlockCache::Close() noexcept {
  state_ = State::kClosed;
  limit_ = 0;
  for (std::size_t index = 0; index < std::size(heads_); ++index) {
    Block*& head = heads_[index];
    while (head != nullptr) {
      Block* block = head;
      Unpoison(block, index * kGranule);
      head = block->next;
      ::operator delete(block);
    }
  }
  held_ = 0;
}

}  // namespace tarn::iface::brix::detail
