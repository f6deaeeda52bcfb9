// SPDX-License-Identifier: Apache-2.0
// OverprintParams: fields and accessors.
#include "brix/OverprintParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Backs OverprintParams with three switches and one enum. A new record has the switches false and
// blackTextOverprint at its OFF value, and each setter writes one member only, so no setting turns
// another on or off.
class OverprintParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "OverprintParams";
  bool overprintSimulation = false;
  // Black text takes an enumerator where black line art below takes a plain bool, so the two
  // settings are not interchangeable.
  BlackOverPrintValues blackTextOverprint = BLACKOVERPRINTVALUES_OFF;
  bool blackLineartOverprint = false;
  bool whiteTextKnockout = false;
  // A tuple can hold these entries although the member pointers differ in type: three point to a
  // bool and one to a BlackOverPrintValues.
  static constexpr auto kFields = std::make_tuple(
      detail::field("overprint_simulation", &OverprintParamsImpl::overprintSimulation),
      detail::field("black_text_overprint", &OverprintParamsImpl::blackTextOverprint),
      detail::field("black_lineart_overprint", &OverprintParamsImpl::blackLineartOverprint),
      detail::field("white_text_knockout", &OverprintParamsImpl::whiteTextKnockout));
};

bool OverprintParams::getOverprintSimulation() const { return impl().overprintSimulation; }
void OverprintParams::setOverprintSimulation(bool value) { impl().overprintSimulation = value; }
BlackOverPrintValues OverprintParams::getBlackTextOverprint() const {
  return impl().blackTextOverprint;
}
void OverprintParams::setBlackTextOverprint(BlackOverPrintValues value) {
  impl().blackTextOverprint = value;
}
bool OverprintParams::getBlackLineartOverprint() const { return impl().blackLineartOverprint; }
void OverprintParams::setBlackLineartOverprint(bool value) { impl().blackLineartOverprint = value; }
bool OverprintParams::getWhiteTextKnockout() const { return impl().whiteTextKnockout; }
void OverprintParams::setWhiteTextKnockout(bool value) { impl().whiteTextKnockout = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::OverprintParams);
