// SPDX-License-Identifier: Apache-2.0
// FattenParams: fields and accessors.
#include "brix/FattenParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Carries six integer fatten amounts, an X and a Y for each of text, line and fill, and one
// rounding flag. The accessors read and write these fields through impl() one at a time, so no
// setter adjusts a sibling value. Everything starts at 0 or false.
class FattenParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "FattenParams";
  // X and Y are separate settings: after setTextFattenX(2) on a new object, getTextFattenX returns
  // 2 and getTextFattenY still returns 0.
  std::int32_t textFattenX = 0;
  std::int32_t textFattenY = 0;
  std::int32_t lineFattenX = 0;
  std::int32_t lineFattenY = 0;
  std::int32_t fillFattenX = 0;
  std::int32_t fillFattenY = 0;
  bool roundLinewidth = false;
  // The six integer members have the same type, so a name paired with the wrong one would still
  // compile. A new member must be declared above this tuple to be usable in it.
  static constexpr auto kFields =
      std::make_tuple(detail::field("text_fatten_x", &FattenParamsImpl::textFattenX),
                      detail::field("text_fatten_y", &FattenParamsImpl::textFattenY),
                      detail::field("line_fatten_x", &FattenParamsImpl::lineFattenX),
                      detail::field("line_fatten_y", &FattenParamsImpl::lineFattenY),
                      detail::field("fill_fatten_x", &FattenParamsImpl::fillFattenX),
                      detail::field("fill_fatten_y", &FattenParamsImpl::fillFattenY),
                      detail::field("round_linewidth", &FattenParamsImpl::roundLinewidth));
};

std::int32_t FattenParams::getTextFattenX() const { return impl().textFattenX; }
// Stores the value unchecked, negative numbers included, as the other integer setters do; a caller
// that needs a limit has to apply it first.
void FattenParams::setTextFattenX(std::int32_t value) { impl().textFattenX = value; }
std::int32_t FattenParams::getTextFattenY() const { return impl().textFattenY; }
void FattenParams::setTextFattenY(std::int32_t value) { impl().textFattenY = value; }
std::int32_t FattenParams::getLineFattenX() const { return impl().lineFattenX; }
void FattenParams::setLineFattenX(std::int32_t value) { impl().lineFattenX = value; }
std::int32_t FattenParams::getLineFattenY() const { return impl().lineFattenY; }
void FattenParams::setLineFattenY(std::int32_t value) { impl().lineFattenY = value; }
std::int32_t FattenParams::getFillFattenX() const { return impl().fillFattenX; }
void FattenParams::setFillFattenX(std::int32_t value) { impl().fillFattenX = value; }
std::int32_t FattenParams::getFillFattenY() const { return impl().fillFattenY; }
void FattenParams::setFillFattenY(std::int32_t value) { impl().fillFattenY = value; }
bool FattenParams::getRoundLinewidth() const { return impl().roundLinewidth; }
void FattenParams::setRoundLinewidth(bool value) { impl().roundLinewidth = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::FattenParams);
