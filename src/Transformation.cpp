// SPDX-License-Identifier: Apache-2.0
// Transformation: fields and accessors.
#include "brix/Transformation.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// The state behind Transformation: six doubles and nothing else, so each field has a known bound
// on the wire, 6 * 8 = 48 bytes together.
class TransformationImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "Transformation";
  // All six start at 0.0, so a caller that needs other numbers has to set them.
  double a = 0.0;
  double b = 0.0;
  double c = 0.0;
  double d = 0.0;
  double tx = 0.0;
  double ty = 0.0;
  // Since all the members are doubles, the compiler cannot notice two swapped entries; each key
  // must be checked against its member by eye.
  static constexpr auto kFields = std::make_tuple(
      detail::field("a", &TransformationImpl::a), detail::field("b", &TransformationImpl::b),
      detail::field("c", &TransformationImpl::c), detail::field("d", &TransformationImpl::d),
      detail::field("tx", &TransformationImpl::tx), detail::field("ty", &TransformationImpl::ty));
};

double Transformation::getA() const { return impl().a; }
// Each setter changes one number, so between the calls of a larger change the record holds old and
// new numbers side by side.
void Transformation::setA(double value) { impl().a = value; }
double Transformation::getB() const { return impl().b; }
void Transformation::setB(double value) { impl().b = value; }
double Transformation::getC() const { return impl().c; }
void Transformation::setC(double value) { impl().c = value; }
double Transformation::getD() const { return impl().d; }
void Transformation::setD(double value) { impl().d = value; }
double Transformation::getTx() const { return impl().tx; }
void Transformation::setTx(double value) { impl().tx = value; }
double Transformation::getTy() const { return impl().ty; }
void Transformation::setTy(double value) { impl().ty = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::Transformation);
