// SPDX-License-Identifier: Apache-2.0
// TrappingParams: fields and accessors. The enumerations stand where the
// interface puts them, between the real numbers, not grouped.
#include "brix/TrappingParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// The state behind TrappingParams. It has no strings, lists or nested records, so each field has a
// bound: eight doubles take 64 bytes, three enumerations 12 and three flags 3, which makes 79
// bytes on the wire for the whole record.
class TrappingParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "TrappingParams";
  // The real numbers start at 0.0, and the setters keep what they are given without applying a
  // range.
  double trapWidth = 0.0;
  double blackWidth = 0.0;
  double smallTextTrapWidthScaling = 0.0;
  // The default is given by its enumerator, so it does not depend on that enumerator's number. On
  // the wire an own enumeration takes the four bytes of a 32-bit integer, whatever its size in
  // memory.
  TrapJoinStyle trapJoinStyle = TRAPJOINSTYLE_MITER;
  // A type of its own beside TrapJoinStyle, although both have a MITER: passing one where the
  // other is expected does not compile.
  TrapEndStyle trapEndStyle = TRAPENDSTYLE_MITER;
  // The two enumerations above part the doubles into a run of three, 24 bytes, and this run of
  // five, 40 bytes. kSameInMemory holds for doubles but not for enumerations, so the two runs
  // cannot be copied as one.
  double stepLimit = 0.0;
  double slidingTrapLimit = 0.0;
  double trapColorScaling = 0.0;
  double smallTextLimit = 0.0;
  double thinStrokeLimit = 0.0;
  TrapPlacement imageTrapPlacement = TRAPPLACEMENT_CENTER;
  // A flag is one byte on the wire, and GetBounded takes any byte other than 0 as true, so 2 reads
  // as true just as 1 does.
  bool imageToObjectTrapping = false;
  bool imageToImageTrapping = false;
  bool imageMaskTrapping = false;
  // The entries follow the order of the members, and code that walks the tuple meets the fields in
  // that order. Moving an entry therefore changes more than the layout of this list. Eight entries
  // are doubles and three are flags, so a key paired with a wrong member of the same type
  // compiles.
  static constexpr auto kFields = std::make_tuple(
      detail::field("trap_width", &TrappingParamsImpl::trapWidth),
      detail::field("black_width", &TrappingParamsImpl::blackWidth),
      detail::field("small_text_trap_width_scaling",
                    &TrappingParamsImpl::smallTextTrapWidthScaling),
      detail::field("trap_join_style", &TrappingParamsImpl::trapJoinStyle),
      detail::field("trap_end_style", &TrappingParamsImpl::trapEndStyle),
      detail::field("step_limit", &TrappingParamsImpl::stepLimit),
      detail::field("sliding_trap_limit", &TrappingParamsImpl::slidingTrapLimit),
      detail::field("trap_color_scaling", &TrappingParamsImpl::trapColorScaling),
      detail::field("small_text_limit", &TrappingParamsImpl::smallTextLimit),
      detail::field("thin_stroke_limit", &TrappingParamsImpl::thinStrokeLimit),
      detail::field("image_trap_placement", &TrappingParamsImpl::imageTrapPlacement),
      detail::field("image_to_object_trapping", &TrappingParamsImpl::imageToObjectTrapping),
      detail::field("image_to_image_trapping", &TrappingParamsImpl::imageToImageTrapping),
      detail::field("image_mask_trapping", &TrappingParamsImpl::imageMaskTrapping));
};

double TrappingParams::getTrapWidth() const { return impl().trapWidth; }
void TrappingParams::setTrapWidth(double value) { impl().trapWidth = value; }
double TrappingParams::getBlackWidth() const { return impl().blackWidth; }
void TrappingParams::setBlackWidth(double value) { impl().blackWidth = value; }
double TrappingParams::getSmallTextTrapWidthScaling() const {
  return impl().smallTextTrapWidthScaling;
}
void TrappingParams::setSmallTextTrapWidthScaling(double value) {
  impl().smallTextTrapWidthScaling = value;
}
// ToString and FromString are compiled for this enumeration and for the other two used in this
// record, so their values can be turned into text and back into numbers by name.
TrapJoinStyle TrappingParams::getTrapJoinStyle() const { return impl().trapJoinStyle; }
void TrappingParams::setTrapJoinStyle(TrapJoinStyle value) { impl().trapJoinStyle = value; }
TrapEndStyle TrappingParams::getTrapEndStyle() const { return impl().trapEndStyle; }
void TrappingParams::setTrapEndStyle(TrapEndStyle value) { impl().trapEndStyle = value; }
double TrappingParams::getStepLimit() const { return impl().stepLimit; }
void TrappingParams::setStepLimit(double value) { impl().stepLimit = value; }
double TrappingParams::getSlidingTrapLimit() const { return impl().slidingTrapLimit; }
void TrappingParams::setSlidingTrapLimit(double value) { impl().slidingTrapLimit = value; }
double TrappingParams::getTrapColorScaling() const { return impl().trapColorScaling; }
void TrappingParams::setTrapColorScaling(double value) { impl().trapColorScaling = value; }
double TrappingParams::getSmallTextLimit() const { return impl().smallTextLimit; }
void TrappingParams::setSmallTextLimit(double value) { impl().smallTextLimit = value; }
double TrappingParams::getThinStrokeLimit() const { return impl().thinStrokeLimit; }
void TrappingParams::setThinStrokeLimit(double value) { impl().thinStrokeLimit = value; }
TrapPlacement TrappingParams::getImageTrapPlacement() const { return impl().imageTrapPlacement; }
void TrappingParams::setImageTrapPlacement(TrapPlacement value) {
  impl().imageTrapPlacement = value;
}
bool TrappingParams::getImageToObjectTrapping() const { return impl().imageToObjectTrapping; }
void TrappingParams::setImageToObjectTrapping(bool value) { impl().imageToObjectTrapping = value; }
bool TrappingParams::getImageToImageTrapping() const { return impl().imageToImageTrapping; }
void TrappingParams::setImageToImageTrapping(bool value) { impl().imageToImageTrapping = value; }
bool TrappingParams::getImageMaskTrapping() const { return impl().imageMaskTrapping; }
void TrappingParams::setImageMaskTrapping(bool value) { impl().imageMaskTrapping = value; }

}  // namespace tarn::iface::brix

// Needs TrappingParamsImpl complete with its kFields, so it stays at the end of the file.
BRIX_DEFINE_RECORD(tarn::iface::brix::TrappingParams);
