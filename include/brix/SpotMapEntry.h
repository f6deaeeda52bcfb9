// A pair of names: a spot colour and the name it maps to.
#pragma once

#include <string>
#include <vector>

#include "brix/Export.h"
#include "brix/detail/List.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT SpotMapEntryImpl;

class BRIX_EXPORT SpotMapEntry : public detail::RecordBase<SpotMapEntry, SpotMapEntryImpl> {
 public:
  std::string getSpot() const;
  void setSpot(const std::string& value);
  std::string getName() const;
  void setName(const std::string& value);
};

// Spot (string), name (string).
class SpotMapEntryMarshaller : public detail::RecordMarshaller<SpotMapEntry> {};

using SpotMap = std::vector<SpotMapEntry>;
class SpotMapMarshaller : public detail::ListMarshaller<SpotMap> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::SpotMapEntry);
extern template class tarn::iface::brix::detail::ListMarshaller<tarn::iface::brix::SpotMap>;
