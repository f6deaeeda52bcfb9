// SPDX-License-Identifier: Apache-2.0
// Cmyk: fields and accessors.
#include "brix/Cmyk.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Holds four doubles behind the Cmyk accessors, which read and write them through impl() without
// scaling or range checks. An object starts with all four at 0.0. kFields pairs a name with each
// member and has to follow the member declarations, since its initializer takes pointers to them.
class CmykImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "Cmyk";
  double c = 0.0;
  double m = 0.0;
  double y = 0.0;
  double k = 0.0;
  static constexpr auto kFields =
      std::make_tuple(detail::field("c", &CmykImpl::c), detail::field("m", &CmykImpl::m),
                      detail::field("y", &CmykImpl::y), detail::field("k", &CmykImpl::k));
};

double Cmyk::getC() const { return impl().c; }
void Cmyk::setC(double value) { impl().c = value; }
double Cmyk::getM() const { return impl().m; }
void Cmyk::setM(double value) { impl().m = value; }
double Cmyk::getY() const { return impl().y; }
void Cmyk::setY(double value) { impl().y = value; }
double Cmyk::getK() const { return impl().k; }
void Cmyk::setK(double value) { impl().k = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::Cmyk);
