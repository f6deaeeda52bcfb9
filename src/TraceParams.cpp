// SPDX-License-Identifier: Apache-2.0
// TraceParams: fields and accessors.
#include "brix/TraceParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Holds the state behind TraceParams. It is defined in this source file, so code that includes
// only the header goes through the accessors below and does not depend on the members' layout.
// kFields lists the members for code that treats the record field by field, so a new field needs a
// member, an entry there and a pair of accessors.
class TraceParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "TraceParams";
  // The ten levels start at 0, and their setters store any 32-bit number as given, negative ones
  // included.
  std::int32_t bandLevel = 0;
  std::int32_t docLevel = 0;
  std::int32_t pageLevel = 0;
  std::int32_t colorLevel = 0;
  std::int32_t xobjectLevel = 0;
  std::int32_t jobLevel = 0;
  std::int32_t frameLevel = 0;
  std::int32_t markLevel = 0;
  std::int32_t transferLevel = 0;
  std::int32_t adobeLevel = 0;
  // The one field that is itself a record. BoundedSize gives 4 for each level, 40 bytes for the
  // ten, but 0 for a Box, so TraceParams is not made of bounded fields alone.
  Box markBox;
  // Pairs each key with its member, in the order of declaration. The class is still incomplete
  // here, so a member must be declared above this line to be named in it. Ten entries share one
  // type: a key paired with the wrong level would still compile.
  static constexpr auto kFields =
      std::make_tuple(detail::field("band_level", &TraceParamsImpl::bandLevel),
                      detail::field("doc_level", &TraceParamsImpl::docLevel),
                      detail::field("page_level", &TraceParamsImpl::pageLevel),
                      detail::field("color_level", &TraceParamsImpl::colorLevel),
                      detail::field("xobject_level", &TraceParamsImpl::xobjectLevel),
                      detail::field("job_level", &TraceParamsImpl::jobLevel),
                      detail::field("frame_level", &TraceParamsImpl::frameLevel),
                      detail::field("mark_level", &TraceParamsImpl::markLevel),
                      detail::field("transfer_level", &TraceParamsImpl::transferLevel),
                      detail::field("adobe_level", &TraceParamsImpl::adobeLevel),
                      detail::field("mark_box", &TraceParamsImpl::markBox));
};

// The accessors name the members directly and do not go through kFields, so a key can change
// without touching them.
std::int32_t TraceParams::getBandLevel() const { return impl().bandLevel; }
void TraceParams::setBandLevel(std::int32_t value) { impl().bandLevel = value; }
std::int32_t TraceParams::getDocLevel() const { return impl().docLevel; }
void TraceParams::setDocLevel(std::int32_t value) { impl().docLevel = value; }
std::int32_t TraceParams::getPageLevel() const { return impl().pageLevel; }
void TraceParams::setPageLevel(std::int32_t value) { impl().pageLevel = value; }
std::int32_t TraceParams::getColorLevel() const { return impl().colorLevel; }
void TraceParams::setColorLevel(std::int32_t value) { impl().colorLevel = value; }
std::int32_t TraceParams::getXobjectLevel() const { return impl().xobjectLevel; }
void TraceParams::setXobjectLevel(std::int32_t value) { impl().xobjectLevel = value; }
std::int32_t TraceParams::getJobLevel() const { return impl().jobLevel; }
void TraceParams::setJobLevel(std::int32_t value) { impl().jobLevel = value; }
std::int32_t TraceParams::getFrameLevel() const { return impl().frameLevel; }
void TraceParams::setFrameLevel(std::int32_t value) { impl().frameLevel = value; }
std::int32_t TraceParams::getMarkLevel() const { return impl().markLevel; }
void TraceParams::setMarkLevel(std::int32_t value) { impl().markLevel = value; }
std::int32_t TraceParams::getTransferLevel() const { return impl().transferLevel; }
void TraceParams::setTransferLevel(std::int32_t value) { impl().transferLevel = value; }
std::int32_t TraceParams::getAdobeLevel() const { return impl().adobeLevel; }
void TraceParams::setAdobeLevel(std::int32_t value) { impl().adobeLevel = value; }
Box TraceParams::getMarkBox() const { return impl().markBox; }
void TraceParams::setMarkBox(const Box& value) { impl().markBox = value; }

}  // namespace tarn::iface::brix

// Stands outside the namespace, hence the full name, and below TraceParamsImpl, which is complete
// by this point.
BRIX_DEFINE_RECORD(tarn::iface::brix::TraceParams);
