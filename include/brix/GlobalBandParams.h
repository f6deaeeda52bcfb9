// SPDX-License-Identifier: Apache-2.0
// How the RIP cuts its output into bands and hands them over.
#pragma once

#include <cstdint>

#include "brix/Enumerations.h"
#include "brix/Export.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT GlobalBandParamsImpl;

class BRIX_EXPORT GlobalBandParams
    : public detail::RecordBase<GlobalBandParams, GlobalBandParamsImpl> {
 public:
  MarkerType getMarkerType() const;
  void setMarkerType(MarkerType value);
  std::int32_t getHeight() const;
  void setHeight(std::int32_t value);
  std::int32_t getMaxWidth() const;
  void setMaxWidth(std::int32_t value);
  std::int32_t getNumColors() const;
  void setNumColors(std::int32_t value);
  bool getTagged() const;
  void setTagged(bool value);
  std::int32_t getNumBands() const;
  void setNumBands(std::int32_t value);
  std::int32_t getLossy() const;
  void setLossy(std::int32_t value);
  TransferType getTransferType() const;
  void setTransferType(TransferType value);
};

// 29 bytes: marker type, height, max width, num colors, tagged (1 byte),
// num bands, lossy, transfer type.
// Threads: holds no state; any thread, with a stream of its own.
class GlobalBandParamsMarshaller : public detail::RecordMarshaller<GlobalBandParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::GlobalBandParams);
