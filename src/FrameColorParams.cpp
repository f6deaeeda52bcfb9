// SPDX-License-Identifier: Apache-2.0
// FrameColorParams: fields and accessors.
#include "brix/FrameColorParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Groups the colour settings of a frame: one plain path, five optional settings, three coverage
// numbers, three flags and a compensation type. Accessors reach the fields through impl(). Plain
// fields have a start value and no presence test, so a reader cannot tell an untouched one from
// one set to that same value. Optional fields carry their presence with them and can be reset. No
// setter looks at another field, so agreement between related settings is up to the caller.
class FrameColorParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "FrameColorParams";
  // Not optional, unlike the other paths; an empty string is what a reader gets before
  // setPrimePath is called.
  std::string primePath;
  // Independent of primePath: when it is absent, getPrimePathBw does not turn to primePath by
  // itself. A caller that wants this can pass getPrimePath() to getOrDefaultPrimePathBw.
  std::optional<std::string> primePathBw;
  std::optional<std::string> proofPath;
  // Held apart from proofPath, so an intent can be present without a proof path and the other way
  // round.
  std::optional<plenum::RenderingIntent> proofRi;
  std::optional<std::string> outputIntentPath;
  std::optional<std::string> inkCurvesPath;
  // The three coverage values start at 0 and have no absent state, so 0 may mean either untouched
  // or set to 0.
  std::int32_t maxTextCoverage = 0;
  std::int32_t maxGraphicsCoverage = 0;
  std::int32_t maxImageCoverage = 0;
  bool usePdfTransferCurve = false;
  // The explicit braces value-initialise the member, so reading it before setBpcType is well
  // defined. For an enum type this gives the value zero, whichever enumerator that is.
  plenum::BlackpointCompensation bpcType = plenum::BlackpointCompensation{};
  bool blackPreservation = false;
  bool cmykSaturationIntentIccCompliant = false;
  // Pairs a name with each member through a member pointer, which is why the fields are declared
  // first. Several neighbours share a type, so the compiler will not notice two swapped entries.
  // The last name mixes upper and lower case, unlike the others; keep its spelling exact, as a
  // string is not checked against the member name.
  static constexpr auto kFields = std::make_tuple(
      detail::field("prime_path", &FrameColorParamsImpl::primePath),
      detail::field("prime_path_bw", &FrameColorParamsImpl::primePathBw),
      detail::field("proof_path", &FrameColorParamsImpl::proofPath),
      detail::field("proof_ri", &FrameColorParamsImpl::proofRi),
      detail::field("output_intent_path", &FrameColorParamsImpl::outputIntentPath),
      detail::field("ink_curves_path", &FrameColorParamsImpl::inkCurvesPath),
      detail::field("max_text_coverage", &FrameColorParamsImpl::maxTextCoverage),
      detail::field("max_graphics_coverage", &FrameColorParamsImpl::maxGraphicsCoverage),
      detail::field("max_image_coverage", &FrameColorParamsImpl::maxImageCoverage),
      detail::field("use_pdf_transfer_curve", &FrameColorParamsImpl::usePdfTransferCurve),
      detail::field("bpc_type", &FrameColorParamsImpl::bpcType),
      detail::field("black_preservation", &FrameColorParamsImpl::blackPreservation),
      detail::field("CMYK_saturation_intent_ICC_compliant",
                    &FrameColorParamsImpl::cmykSaturationIntentIccCompliant));
};

namespace {
// One Site exists for each optional field, and each goes to GetOptional from the getter it names.
// When copying a getter for a new field, give it a Site of its own, or it will report under
// another getter's name.
constexpr detail::Site kGetPrimePathBw{"src\\FrameColorParams", 49,
                                       "tarn::iface::brix::FrameColorParams::getPrimePathBw"};
constexpr detail::Site kGetProofPath{"src\\FrameColorParams", 75,
                                     "tarn::iface::brix::FrameColorParams::getProofPath"};
constexpr detail::Site kGetProofRi{"src\\FrameColorParams", 101,
                                   "tarn::iface::brix::FrameColorParams::getProofRi"};
constexpr detail::Site kGetOutputIntentPath{
    "src\\FrameColorParams", 127, "tarn::iface::brix::FrameColorParams::getOutputIntentPath"};
constexpr detail::Site kGetInkCurvesPath{"src\\FrameColorParams", 153,
                                         "tarn::iface::brix::FrameColorParams::getInkCurvesPath"};
}  // namespace

std::string FrameColorParams::getPrimePath() const { return impl().primePath; }
void FrameColorParams::setPrimePath(const std::string& value) { impl().primePath = value; }

bool FrameColorParams::hasPrimePathBw() const { return impl().primePathBw.has_value(); }
std::string FrameColorParams::getPrimePathBw() const {
  return detail::GetOptional(impl().primePathBw, kGetPrimePathBw);
}
// Returns a separate string, so the fallback argument need not outlive the call. The stored field
// stays as it was, and a later hasPrimePathBw gives the same answer as before.
std::string FrameColorParams::getOrDefaultPrimePathBw(const std::string& fallback) const {
  return detail::GetOptionalOr(impl().primePathBw, fallback);
}
void FrameColorParams::setPrimePathBw(const std::string& value) {
  detail::SetOptional(impl().primePathBw, value);
}
// Resetting an optional that is already empty is harmless, so no presence test is needed before
// this call.
void FrameColorParams::clearPrimePathBw() { impl().primePathBw.reset(); }

bool FrameColorParams::hasProofPath() const { return impl().proofPath.has_value(); }
std::string FrameColorParams::getProofPath() const {
  return detail::GetOptional(impl().proofPath, kGetProofPath);
}
std::string FrameColorParams::getOrDefaultProofPath(const std::string& fallback) const {
  return detail::GetOptionalOr(impl().proofPath, fallback);
}
void FrameColorParams::setProofPath(const std::string& value) {
  detail::SetOptional(impl().proofPath, value);
}
// Leaves proofRi in place; a caller that wants to drop the whole proof setup must call
// clearProofRi too.
void FrameColorParams::clearProofPath() { impl().proofPath.reset(); }

bool FrameColorParams::hasProofRi() const { return impl().proofRi.has_value(); }
plenum::RenderingIntent FrameColorParams::getProofRi() const {
  return detail::GetOptional(impl().proofRi, kGetProofRi);
}
// The intent travels by value here and in setProofRi, where the path accessors take const
// references to avoid copying strings.
plenum::RenderingIntent FrameColorParams::getOrDefaultProofRi(
    plenum::RenderingIntent fallback) const {
  return detail::GetOptionalOr(impl().proofRi, fallback);
}
void FrameColorParams::setProofRi(plenum::RenderingIntent value) {
  detail::SetOptional(impl().proofRi, value);
}
void FrameColorParams::clearProofRi() { impl().proofRi.reset(); }

// Tells only that a value is stored, not that the path is non-empty or names an existing file.
bool FrameColorParams::hasOutputIntentPath() const { return impl().outputIntentPath.has_value(); }
std::string FrameColorParams::getOutputIntentPath() const {
  return detail::GetOptional(impl().outputIntentPath, kGetOutputIntentPath);
}
std::string FrameColorParams::getOrDefaultOutputIntentPath(const std::string& fallback) const {
  return detail::GetOptionalOr(impl().outputIntentPath, fallback);
}
void FrameColorParams::setOutputIntentPath(const std::string& value) {
  detail::SetOptional(impl().outputIntentPath, value);
}
void FrameColorParams::clearOutputIntentPath() { impl().outputIntentPath.reset(); }

bool FrameColorParams::hasInkCurvesPath() const { return impl().inkCurvesPath.has_value(); }
std::string FrameColorParams::getInkCurvesPath() const {
  return detail::GetOptional(impl().inkCurvesPath, kGetInkCurvesPath);
}
std::string FrameColorParams::getOrDefaultInkCurvesPath(const std::string& fallback) const {
  return detail::GetOptionalOr(impl().inkCurvesPath, fallback);
}
void FrameColorParams::setInkCurvesPath(const std::string& value) {
  detail::SetOptional(impl().inkCurvesPath, value);
}
// Separate from usePdfTransferCurve, which keeps its value when this path is cleared.
void FrameColorParams::clearInkCurvesPath() { impl().inkCurvesPath.reset(); }

std::int32_t FrameColorParams::getMaxTextCoverage() const { return impl().maxTextCoverage; }
// Takes the number as it is, with no clamping: 320 is read back as 320 and -1 as -1. The graphics
// and image limits do not follow it.
void FrameColorParams::setMaxTextCoverage(std::int32_t value) { impl().maxTextCoverage = value; }
std::int32_t FrameColorParams::getMaxGraphicsCoverage() const { return impl().maxGraphicsCoverage; }
void FrameColorParams::setMaxGraphicsCoverage(std::int32_t value) {
  impl().maxGraphicsCoverage = value;
}
std::int32_t FrameColorParams::getMaxImageCoverage() const { return impl().maxImageCoverage; }
void FrameColorParams::setMaxImageCoverage(std::int32_t value) { impl().maxImageCoverage = value; }
bool FrameColorParams::getUsePdfTransferCurve() const { return impl().usePdfTransferCurve; }
void FrameColorParams::setUsePdfTransferCurve(bool value) { impl().usePdfTransferCurve = value; }
plenum::BlackpointCompensation FrameColorParams::getBpcType() const { return impl().bpcType; }
void FrameColorParams::setBpcType(plenum::BlackpointCompensation value) { impl().bpcType = value; }
bool FrameColorParams::getBlackPreservation() const { return impl().blackPreservation; }
void FrameColorParams::setBlackPreservation(bool value) { impl().blackPreservation = value; }
// The accessor name keeps CMYK and ICC in capitals while the member behind it does not, so search
// for both spellings when tracing this flag.
bool FrameColorParams::getCMYKSaturationIntentICCCompliant() const {
  return impl().cmykSaturationIntentIccCompliant;
}
void FrameColorParams::setCMYKSaturationIntentICCCompliant(bool value) {
  impl().cmykSaturationIntentIccCompliant = value;
}

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::FrameColorParams);
