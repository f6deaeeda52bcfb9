// SPDX-License-Identifier: Apache-2.0
// GlobalBandParams: fields and accessors.
#include "brix/GlobalBandParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Describes band output with two enum choices, five integers and a tagged flag, read and written
// through impl(). The accessors are independent and derive nothing from one another, so the caller
// has to keep the sizes and counts consistent. For example, a height of 100 is accepted while
// numBands is still 0.
class GlobalBandParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "GlobalBandParams";
  // Starts with a named enumerator, so a record whose marker type was never set reads as
  // MARKERTYPE_ADOBE.
  MarkerType markerType = MARKERTYPE_ADOBE;
  std::int32_t height = 0;
  std::int32_t maxWidth = 0;
  std::int32_t numColors = 0;
  bool tagged = false;
  std::int32_t numBands = 0;
  // Belongs to this record alone; CompressParams has a field of the same name, and setting one
  // does not change the other.
  std::int32_t lossy = 0;
  // TRANSFERTYPE_BUFFER applies until setTransferType is called, and no presence test tells it
  // from an explicit choice.
  TransferType transferType = TRANSFERTYPE_BUFFER;
  // Five entries point to integers, so a mix-up such as max_width with height would compile;
  // compare names and members when editing.
  static constexpr auto kFields =
      std::make_tuple(detail::field("marker_type", &GlobalBandParamsImpl::markerType),
                      detail::field("height", &GlobalBandParamsImpl::height),
                      detail::field("max_width", &GlobalBandParamsImpl::maxWidth),
                      detail::field("num_colors", &GlobalBandParamsImpl::numColors),
                      detail::field("tagged", &GlobalBandParamsImpl::tagged),
                      detail::field("num_bands", &GlobalBandParamsImpl::numBands),
                      detail::field("lossy", &GlobalBandParamsImpl::lossy),
                      detail::field("transfer_type", &GlobalBandParamsImpl::transferType));
};

MarkerType GlobalBandParams::getMarkerType() const { return impl().markerType; }
void GlobalBandParams::setMarkerType(MarkerType value) { impl().markerType = value; }
std::int32_t GlobalBandParams::getHeight() const { return impl().height; }
void GlobalBandParams::setHeight(std::int32_t value) { impl().height = value; }
std::int32_t GlobalBandParams::getMaxWidth() const { return impl().maxWidth; }
void GlobalBandParams::setMaxWidth(std::int32_t value) { impl().maxWidth = value; }
std::int32_t GlobalBandParams::getNumColors() const { return impl().numColors; }
void GlobalBandParams::setNumColors(std::int32_t value) { impl().numColors = value; }
bool GlobalBandParams::getTagged() const { return impl().tagged; }
void GlobalBandParams::setTagged(bool value) { impl().tagged = value; }
std::int32_t GlobalBandParams::getNumBands() const { return impl().numBands; }
void GlobalBandParams::setNumBands(std::int32_t value) { impl().numBands = value; }
std::int32_t GlobalBandParams::getLossy() const { return impl().lossy; }
void GlobalBandParams::setLossy(std::int32_t value) { impl().lossy = value; }
TransferType GlobalBandParams::getTransferType() const { return impl().transferType; }
void GlobalBandParams::setTransferType(TransferType value) { impl().transferType = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::GlobalBandParams);
