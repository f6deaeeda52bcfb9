// SPDX-License-Identifier: Apache-2.0
// TrapRegion: fields and accessors.
#include "brix/TrapRegion.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// The state behind TrapRegion: a flag and two nested records. Only the flag has a bound in
// BoundedSize, 1 byte; the records give 0, which stands for no known bound.
class TrapRegionImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "TrapRegion";
  bool trappingEnabled = false;
  Box trapzone;
  // Starts as a default-built TrappingParams, with the defaults that record's own class sets.
  TrappingParams trappingParams;
  static constexpr auto kFields =
      std::make_tuple(detail::field("trapping_enabled", &TrapRegionImpl::trappingEnabled),
                      detail::field("trapzone", &TrapRegionImpl::trapzone),
                      detail::field("trapping_params", &TrapRegionImpl::trappingParams));
};

bool TrapRegion::getTrappingEnabled() const { return impl().trappingEnabled; }
void TrapRegion::setTrappingEnabled(bool value) { impl().trappingEnabled = value; }
Box TrapRegion::getTrapzone() const { return impl().trapzone; }
void TrapRegion::setTrapzone(const Box& value) { impl().trapzone = value; }
TrappingParams TrapRegion::getTrappingParams() const { return impl().trappingParams; }
// Replaces the nested record as a whole. To change one trapping value, get the record, set the
// value in it and pass it back here.
void TrapRegion::setTrappingParams(const TrappingParams& value) { impl().trappingParams = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::TrapRegion);
