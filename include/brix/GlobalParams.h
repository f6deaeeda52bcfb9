// SPDX-License-Identifier: Apache-2.0
// The RIP's global set-up: tracing, directories, fonts, colour management,
// resource limits and banding, as against the settings of a job or a frame.
#pragma once

#include <cstdint>
#include <string>

#include "brix/Export.h"
#include "brix/GlobalBandParams.h"
#include "brix/Limits.h"
#include "brix/Lists.h"
#include "brix/TraceParams.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT GlobalParamsImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT GlobalParams : public detail::RecordBase<GlobalParams, GlobalParamsImpl> {
 public:
  TraceParams getTraceParams() const;
  void setTraceParams(const TraceParams& value);
  std::string getRootDir() const;
  void setRootDir(const std::string& value);
  std::string getTmpDir() const;
  void setTmpDir(const std::string& value);
  FontPathList getFontPath() const;
  void setFontPath(const FontPathList& value);
  std::string getXcmm() const;
  void setXcmm(const std::string& value);
  std::int32_t getEnableGpu() const;
  void setEnableGpu(std::int32_t value);
  bool getUseSystemFonts() const;
  void setUseSystemFonts(bool value);
  Limits getDlLimits() const;
  void setDlLimits(const Limits& value);
  Limits getCacheLimits() const;
  void setCacheLimits(const Limits& value);
  GlobalBandParams getBandParams() const;
  void setBandParams(const GlobalBandParams& value);
};

// Trace params (72 bytes), root dir, tmp dir, font path list, xcmm, enable
// gpu (int32), use system fonts (1 byte), dl limits, cache limits (8 bytes
// each), band params (29 bytes).
// Threads: holds no state; any thread, with a stream of its own.
class GlobalParamsMarshaller : public detail::RecordMarshaller<GlobalParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::GlobalParams);
