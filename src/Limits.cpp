// SPDX-License-Identifier: Apache-2.0
// Limits: fields and accessors.
#include "brix/Limits.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Keeps the two limits as signed 32-bit integers that start at 0. The setters check neither range
// nor sign, and the values are independent: changing one leaves the other as it was.
class LimitsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "Limits";
  std::int32_t maxMem = 0;
  std::int32_t maxDisk = 0;
  // Lists the entries in the order in which the members are declared.
  static constexpr auto kFields = std::make_tuple(detail::field("max_mem", &LimitsImpl::maxMem),
                                                  detail::field("max_disk", &LimitsImpl::maxDisk));
};

std::int32_t Limits::getMaxMem() const { return impl().maxMem; }
void Limits::setMaxMem(std::int32_t value) { impl().maxMem = value; }
std::int32_t Limits::getMaxDisk() const { return impl().maxDisk; }
void Limits::setMaxDisk(std::int32_t value) { impl().maxDisk = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::Limits);
