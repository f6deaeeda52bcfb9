// SPDX-License-Identifier: Apache-2.0
// Where on a page trapping applies, whether it is on, and how it is done.
#pragma once

#include "brix/Box.h"
#include "brix/Export.h"
#include "brix/TrappingParams.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT TrapRegionImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT TrapRegion : public detail::RecordBase<TrapRegion, TrapRegionImpl> {
 public:
  bool getTrappingEnabled() const;
  void setTrappingEnabled(bool value);
  Box getTrapzone() const;
  void setTrapzone(const Box& value);
  TrappingParams getTrappingParams() const;
  void setTrappingParams(const TrappingParams& value);
};

// 112 bytes: trapping enabled (bool), trap zone (Box, 32), trapping
// parameters (79).
// Threads: holds no state; any thread, with a stream of its own.
class TrapRegionMarshaller : public detail::RecordMarshaller<TrapRegion> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::TrapRegion);
