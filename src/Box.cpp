// SPDX-License-Identifier: Apache-2.0
// Box: fields and accessors.
#include "brix/Box.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Holds the two corners of a Box and the accessors that reach them through impl(). The order of
// kFields matters, since equality and ordering compare the fields in that order.
class BoxImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "Box";
  PairXY min;
  PairXY max;
  static constexpr auto kFields =
      std::make_tuple(detail::field("min", &BoxImpl::min), detail::field("max", &BoxImpl::max));
};

PairXY Box::getMin() const { return impl().min; }
// The non-const impl() first gives a moved-from Box its own implementation object.
void Box::setMin(const PairXY& value) { impl().min = value; }
PairXY Box::getMax() const { return impl().max; }
void Box::setMax(const PairXY& value) { impl().max = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::Box);
