// The cold paths of the per-thread cache of implementation blocks.
#include "detail/ImplBlockCache.h"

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
  return ::operator new(size);
}

void ImplBlockCache::GiveSlowly(void* block, std::size_t size) noexcept {
  if (state_ == State::kUnused) Open();
  if (state_ == State::kOpen && held_ + size <= kBudget) {
    Keep(block, size);
  } else {
    ::operator delete(block);
  }
}

void ImplBlockCache::Close() noexcept {
  state_ = State::kClosed;
  for (Block*& head : heads_) {
    while (head != nullptr) {
      Block* block = head;
      head = block->next;
      ::operator delete(block);
    }
  }
  held_ = 0;
}

}  // namespace tarn::iface::brix::detail
