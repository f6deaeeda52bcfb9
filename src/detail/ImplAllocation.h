// SPDX-License-Identifier: Apache-2.0
// The implementation objects of records: their base, and where they are
// allocated.
#pragma once

#include <memory>
#include <utility>

#include "detail/ImplBlockCache.h"

namespace tarn::iface::brix::detail {

// Base of every implementation class: its one virtual operation is the
// destructor.
struct ImplBase {
  ImplBase() = default;
  ImplBase(const ImplBase&) = default;
  ImplBase& operator=(const ImplBase&) = default;
  virtual ~ImplBase() = default;
};

// A new implementation object with its control block in one block, as
// make_shared makes it, from the thread's cache of freed blocks where it is
// on (ImplBlockCache.h).
template <class Impl, class... Args>
std::shared_ptr<Impl> MakeImpl(Args&&... args) {
#if BRIX_IMPL_BLOCK_CACHE
  return std::allocate_shared<Impl>(ImplAllocator<Impl>(), std::forward<Args>(args)...);
#else
  return std::make_shared<Impl>(std::forward<Args>(args)...);
#endif
}

}  // namespace tarn::iface::brix::detail
