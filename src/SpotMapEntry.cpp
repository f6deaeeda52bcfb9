// SPDX-License-Identifier: Apache-2.0
// SpotMapEntry: fields and accessors, and the codec of SpotMap.
#include "brix/SpotMapEntry.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Pairs two strings, both empty in a new entry. The setters check for neither empty nor repeated
// values, so this class does not keep the entries of a SpotMap unique.
class SpotMapEntryImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "SpotMapEntry";
  std::string spot;
  std::string name;
  static constexpr auto kFields = std::make_tuple(detail::field("spot", &SpotMapEntryImpl::spot),
                                                  detail::field("name", &SpotMapEntryImpl::name));
};

std::string SpotMapEntry::getSpot() const { return impl().spot; }
void SpotMapEntry::setSpot(const std::string& value) { impl().spot = value; }
std::string SpotMapEntry::getName() const { return impl().name; }
void SpotMapEntry::setName(const std::string& value) { impl().name = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::SpotMapEntry);
// SpotMap is a list of these entries, hence its place beside the entry's own definition.
BRIX_DEFINE_LIST(tarn::iface::brix::SpotMap);
