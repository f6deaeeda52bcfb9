// SPDX-License-Identifier: Apache-2.0
// The settings of one job: font emulation, marking, tagging, caching, the
// timeout, output profiles and the output format.
#pragma once

#include <cstdint>

#include "brix/Enumerations.h"
#include "brix/Export.h"
#include "brix/TagParams.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT JobParamsImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT JobParams : public detail::RecordBase<JobParams, JobParamsImpl> {
 public:
  bool getEmulateFonts() const;
  void setEmulateFonts(bool value);
  MarkerType getMarkerType() const;
  void setMarkerType(MarkerType value);
  TagParams getTagParams() const;
  void setTagParams(const TagParams& value);
  bool getTagText() const;
  void setTagText(bool value);
  CacheMode getCacheMode() const;
  void setCacheMode(CacheMode value);
  std::int32_t getTimeout() const;
  void setTimeout(std::int32_t value);
  bool getMultipleOutputProfiles() const;
  void setMultipleOutputProfiles(bool value);
  OutputFormat getOutputFormat() const;
  void setOutputFormat(OutputFormat value);
};

// 39 bytes: emulate fonts (1), marker type (4), tag params (20), tag text (1),
// cache mode (4), timeout (4), multiple output profiles (1), output format (4).
// Threads: holds no state; any thread, with a stream of its own.
class JobParamsMarshaller : public detail::RecordMarshaller<JobParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::JobParams);
