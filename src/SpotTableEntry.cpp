// SPDX-License-Identifier: Apache-2.0
// SpotTableEntry: fields and accessors, and the codec of SpotTable.
#include "brix/SpotTableEntry.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Ties a spot string to a TintCurve. Both start from their default constructors, so a new entry
// has an empty spot, and each setter replaces its whole member.
class SpotTableEntryImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "SpotTableEntry";
  std::string spot;
  // A named list type whose codec is instantiated in Lists.cpp, unlike that of SpotTable below.
  TintCurve tint;
  static constexpr auto kFields = std::make_tuple(detail::field("spot", &SpotTableEntryImpl::spot),
                                                  detail::field("tint", &SpotTableEntryImpl::tint));
};

std::string SpotTableEntry::getSpot() const { return impl().spot; }
void SpotTableEntry::setSpot(const std::string& value) { impl().spot = value; }
TintCurve SpotTableEntry::getTint() const { return impl().tint; }
void SpotTableEntry::setTint(const TintCurve& value) { impl().tint = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::SpotTableEntry);
BRIX_DEFINE_LIST(tarn::iface::brix::SpotTable);
