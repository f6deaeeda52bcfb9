// SPDX-License-Identifier: Apache-2.0
// The RIP's trace levels, one per area, and the rectangle that mark tracing
// is limited to.
#pragma once

#include <cstdint>

#include "brix/Box.h"
#include "brix/Export.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT TraceParamsImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT TraceParams : public detail::RecordBase<TraceParams, TraceParamsImpl> {
 public:
  std::int32_t getBandLevel() const;
  void setBandLevel(std::int32_t value);
  std::int32_t getDocLevel() const;
  void setDocLevel(std::int32_t value);
  std::int32_t getPageLevel() const;
  void setPageLevel(std::int32_t value);
  std::int32_t getColorLevel() const;
  void setColorLevel(std::int32_t value);
  std::int32_t getXobjectLevel() const;
  void setXobjectLevel(std::int32_t value);
  std::int32_t getJobLevel() const;
  void setJobLevel(std::int32_t value);
  std::int32_t getFrameLevel() const;
  void setFrameLevel(std::int32_t value);
  std::int32_t getMarkLevel() const;
  void setMarkLevel(std::int32_t value);
  std::int32_t getTransferLevel() const;
  void setTransferLevel(std::int32_t value);
  std::int32_t getAdobeLevel() const;
  void setAdobeLevel(std::int32_t value);
  Box getMarkBox() const;
  void setMarkBox(const Box& value);
};

// 72 bytes: the ten levels (int32 each), then the mark box.
// Threads: holds no state; any thread, with a stream of its own.
class TraceParamsMarshaller : public detail::RecordMarshaller<TraceParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::TraceParams);
