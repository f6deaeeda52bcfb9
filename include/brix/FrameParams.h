// SPDX-License-Identifier: Apache-2.0
// The whole set-up of one frame: its colour, rendering and compression
// settings.
#pragma once

#include "brix/CompressParams.h"
#include "brix/Export.h"
#include "brix/FrameColorParams.h"
#include "brix/RenderParams.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT FrameParamsImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT FrameParams : public detail::RecordBase<FrameParams, FrameParamsImpl> {
 public:
  FrameColorParams getColorParams() const;
  void setColorParams(const FrameColorParams& value);
  RenderParams getRenderParams() const;
  void setRenderParams(const RenderParams& value);
  CompressParams getCompressParams() const;
  void setCompressParams(const CompressParams& value);
};

// Color params, render params, compress params, each inline.
// Threads: holds no state; any thread, with a stream of its own.
class FrameParamsMarshaller : public detail::RecordMarshaller<FrameParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::FrameParams);
