// SPDX-License-Identifier: Apache-2.0
// A pair of resource limits, for memory and for disk.
#pragma once

#include <cstdint>

#include "brix/Export.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT LimitsImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT Limits : public detail::RecordBase<Limits, LimitsImpl> {
 public:
  std::int32_t getMaxMem() const;
  void setMaxMem(std::int32_t value);
  std::int32_t getMaxDisk() const;
  void setMaxDisk(std::int32_t value);
};

// 8 bytes: max mem, max disk (int32 each).
// Threads: holds no state; any thread, with a stream of its own.
class LimitsMarshaller : public detail::RecordMarshaller<Limits> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::Limits);
