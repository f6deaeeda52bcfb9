// SPDX-License-Identifier: Apache-2.0
// JobParams: fields and accessors.
#include "brix/JobParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Backs JobParams with plain members that each have a getter and a setter below. The switches,
// enums and the integer carry explicit initial values, while tagParams relies on its own default
// constructor.
class JobParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "JobParams";
  bool emulateFonts = false;
  // Starts at a named enumerator and not at a cast zero, so the initial choice stays the same if
  // the enumerators are renumbered.
  MarkerType markerType = MARKERTYPE_ADOBE;
  TagParams tagParams;
  bool tagText = false;
  CacheMode cacheMode = CACHEMODE_OFF;
  std::int32_t timeout = 0;
  bool multipleOutputProfiles = false;
  OutputFormat outputFormat = OUTPUTFORMAT_TARN;
  // Each entry ties a string name to a member pointer. A new member compiles without an entry here
  // but is then absent from the tuple, so both places change together.
  static constexpr auto kFields = std::make_tuple(
      detail::field("emulate_fonts", &JobParamsImpl::emulateFonts),
      detail::field("marker_type", &JobParamsImpl::markerType),
      detail::field("tag_params", &JobParamsImpl::tagParams),
      detail::field("tag_text", &JobParamsImpl::tagText),
      detail::field("cache_mode", &JobParamsImpl::cacheMode),
      detail::field("timeout", &JobParamsImpl::timeout),
      detail::field("multiple_output_profiles", &JobParamsImpl::multipleOutputProfiles),
      detail::field("output_format", &JobParamsImpl::outputFormat));
};

bool JobParams::getEmulateFonts() const { return impl().emulateFonts; }
void JobParams::setEmulateFonts(bool value) { impl().emulateFonts = value; }
MarkerType JobParams::getMarkerType() const { return impl().markerType; }
void JobParams::setMarkerType(MarkerType value) { impl().markerType = value; }
TagParams JobParams::getTagParams() const { return impl().tagParams; }
// Replaces the whole nested record. To change one tag byte, read the record with getTagParams(),
// alter it and set it back.
void JobParams::setTagParams(const TagParams& value) { impl().tagParams = value; }
bool JobParams::getTagText() const { return impl().tagText; }
void JobParams::setTagText(bool value) { impl().tagText = value; }
CacheMode JobParams::getCacheMode() const { return impl().cacheMode; }
void JobParams::setCacheMode(CacheMode value) { impl().cacheMode = value; }
std::int32_t JobParams::getTimeout() const { return impl().timeout; }
// Stores the number as given, zero and negatives included; no unit is fixed here.
void JobParams::setTimeout(std::int32_t value) { impl().timeout = value; }
bool JobParams::getMultipleOutputProfiles() const { return impl().multipleOutputProfiles; }
void JobParams::setMultipleOutputProfiles(bool value) { impl().multipleOutputProfiles = value; }
OutputFormat JobParams::getOutputFormat() const { return impl().outputFormat; }
void JobParams::setOutputFormat(OutputFormat value) { impl().outputFormat = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::JobParams);
