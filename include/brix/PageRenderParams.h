// SPDX-License-Identifier: Apache-2.0
// The render settings of a placed PDF page: its trap region, stroke
// adjustment and a minimum line width.
#pragma once

#include <cstdint>

#include "brix/Enumerations.h"
#include "brix/Export.h"
#include "brix/TrapRegion.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT PageRenderParamsImpl;

class BRIX_EXPORT PageRenderParams
    : public detail::RecordBase<PageRenderParams, PageRenderParamsImpl> {
 public:
  TrapRegion getTrapregionParams() const;
  void setTrapregionParams(const TrapRegion& value);
  StrokeAdjust getStrokeAdjust() const;
  void setStrokeAdjust(StrokeAdjust value);
  std::int32_t getMinLinewidth() const;
  void setMinLinewidth(std::int32_t value);
};

// 120 bytes: trap region (112), stroke adjust (int32), minimum line width
// (int32).
// Threads: holds no state; any thread, with a stream of its own.
class PageRenderParamsMarshaller : public detail::RecordMarshaller<PageRenderParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::PageRenderParams);
