// SPDX-License-Identifier: Apache-2.0
// How one frame is rendered: its size and resolutions, flattening, smoothing,
// moire reduction, text and line handling, and fattening.
#pragma once

#include <cstdint>

#include "brix/Export.h"
#include "brix/FattenParams.h"
#include "brix/PairXY.h"
#include "brix/detail/Record.h"
#include "plenum/plenum.h"

namespace tarn::iface::brix {

class BRIX_EXPORT RenderParamsImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT RenderParams : public detail::RecordBase<RenderParams, RenderParamsImpl> {
 public:
  PairXY getSize() const;
  void setSize(const PairXY& value);
  PairXY getResolution() const;
  void setResolution(const PairXY& value);
  bool getLowResFlatten() const;
  void setLowResFlatten(bool value);
  PairXY getShadeResolution() const;
  void setShadeResolution(const PairXY& value);
  bool getImageSmoothing() const;
  void setImageSmoothing(bool value);
  plenum::ImageMoireReduction getImageMoireReduction() const;
  void setImageMoireReduction(plenum::ImageMoireReduction value);
  bool getConvertTextToOutlines() const;
  void setConvertTextToOutlines(bool value);
  bool getRasterizeRegionsHavingMultipleText() const;
  void setRasterizeRegionsHavingMultipleText(bool value);
  bool getGlobalRasterization() const;
  void setGlobalRasterization(bool value);
  FattenParams getFattenParams() const;
  void setFattenParams(const FattenParams& value);
  std::int32_t getRenderLargeTextAsGraphics() const;
  void setRenderLargeTextAsGraphics(std::int32_t value);
  std::int32_t getRenderThickLinesAsGraphics() const;
  void setRenderThickLinesAsGraphics(std::int32_t value);
};

// Size, resolution (16 bytes each), low res flatten (1), shade resolution
// (16), image smoothing (1), image moire reduction, three flags (1 each),
// fatten params (25), render large text and thick lines as graphics (int32).
// Threads: holds no state; any thread, with a stream of its own.
class RenderParamsMarshaller : public detail::RecordMarshaller<RenderParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::RenderParams);
