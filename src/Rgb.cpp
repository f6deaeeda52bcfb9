// SPDX-License-Identifier: Apache-2.0
// Rgb: fields and accessors.
#include "brix/Rgb.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Holds three doubles that start at 0.0. The setters neither clamp nor scale, so 255.0 and 1.0 are
// both kept as given, and callers and readers have to agree on the range themselves.
class RgbImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "Rgb";
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
  static constexpr auto kFields =
      std::make_tuple(detail::field("r", &RgbImpl::r), detail::field("g", &RgbImpl::g),
                      detail::field("b", &RgbImpl::b));
};

double Rgb::getR() const { return impl().r; }
void Rgb::setR(double value) { impl().r = value; }
double Rgb::getG() const { return impl().g; }
void Rgb::setG(double value) { impl().g = value; }
double Rgb::getB() const { return impl().b; }
void Rgb::setB(double value) { impl().b = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::Rgb);
