// SPDX-License-Identifier: Apache-2.0
// PairXY: fields and accessors.
#include "brix/PairXY.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Holds two doubles that start at 0.0. They are set one at a time, so a caller that changes both
// passes through a state in which only one is new.
class PairXYImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "PairXY";
  double x = 0.0;
  double y = 0.0;
  static constexpr auto kFields =
      std::make_tuple(detail::field("x", &PairXYImpl::x), detail::field("y", &PairXYImpl::y));
};

double PairXY::getX() const { return impl().x; }
void PairXY::setX(double value) { impl().x = value; }
double PairXY::getY() const { return impl().y; }
void PairXY::setY(double value) { impl().y = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::PairXY);
