// SPDX-License-Identifier: Apache-2.0
// How a frame's output is compressed: brightness, contrast, lossiness and,
// when given, a halftone and a transfer curve.
#pragma once

#include <cstdint>
#include <string>

#include "brix/Export.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT CompressParamsImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT CompressParams : public detail::RecordBase<CompressParams, CompressParamsImpl> {
 public:
  std::int32_t getBrightness() const;
  void setBrightness(std::int32_t value);
  std::int32_t getContrast() const;
  void setContrast(std::int32_t value);
  std::int32_t getLossy() const;
  void setLossy(std::int32_t value);

  bool hasHalftonePath() const;
  std::string getHalftonePath() const;
  std::string getOrDefaultHalftonePath(const std::string& fallback) const;
  void setHalftonePath(const std::string& value);
  void clearHalftonePath();

  bool hasTransfercurvePath() const;
  std::string getTransfercurvePath() const;
  std::string getOrDefaultTransfercurvePath(const std::string& fallback) const;
  void setTransfercurvePath(const std::string& value);
  void clearTransfercurvePath();
};

// Brightness, contrast, lossy (int32 each); presence byte and halftone path;
// presence byte and transfer-curve path.
// Threads: holds no state; any thread, with a stream of its own.
class CompressParamsMarshaller : public detail::RecordMarshaller<CompressParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::CompressParams);
