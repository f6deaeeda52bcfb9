// SPDX-License-Identifier: Apache-2.0
// CompressParams: fields and accessors.
#include "brix/CompressParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Keeps three integers and two optional paths for the CompressParams accessors, which work on the
// fields through impl(). The integers are stored as given, and a fresh object has them at 0 with
// both paths absent. The paths are only held as text: no accessor here opens or checks a file.
class CompressParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "CompressParams";
  std::int32_t brightness = 0;
  std::int32_t contrast = 0;
  // An integer rather than a bool, so a value such as 75 comes back from getLossy as 75 and is not
  // reduced to true.
  std::int32_t lossy = 0;
  // Absent and empty are different states: an optional holding an empty string still makes
  // hasHalftonePath return true.
  std::optional<std::string> halftonePath;
  std::optional<std::string> transfercurvePath;
  // Joins field names to members by pointer. Two members of the same type can be swapped here
  // without a compile error, so check each pair by eye when editing.
  static constexpr auto kFields =
      std::make_tuple(detail::field("brightness", &CompressParamsImpl::brightness),
                      detail::field("contrast", &CompressParamsImpl::contrast),
                      detail::field("lossy", &CompressParamsImpl::lossy),
                      detail::field("halftone_path", &CompressParamsImpl::halftonePath),
                      detail::field("transfercurve_path", &CompressParamsImpl::transfercurvePath));
};

namespace {
constexpr detail::Site kGetHalftonePath{"src\\CompressParams", 69,
                                        "tarn::iface::brix::CompressParams::getHalftonePath"};
constexpr detail::Site kGetTransfercurvePath{
    "src\\CompressParams", 95, "tarn::iface::brix::CompressParams::getTransfercurvePath"};
}  // namespace

std::int32_t CompressParams::getBrightness() const { return impl().brightness; }
void CompressParams::setBrightness(std::int32_t value) { impl().brightness = value; }
std::int32_t CompressParams::getContrast() const { return impl().contrast; }
void CompressParams::setContrast(std::int32_t value) { impl().contrast = value; }
std::int32_t CompressParams::getLossy() const { return impl().lossy; }
void CompressParams::setLossy(std::int32_t value) { impl().lossy = value; }

bool CompressParams::hasHalftonePath() const { return impl().halftonePath.has_value(); }
// For callers that expect a path to be present; test hasHalftonePath first or use the fallback
// variant when it may be missing.
std::string CompressParams::getHalftonePath() const {
  return detail::GetOptional(impl().halftonePath, kGetHalftonePath);
}
std::string CompressParams::getOrDefaultHalftonePath(const std::string& fallback) const {
  return detail::GetOptionalOr(impl().halftonePath, fallback);
}
void CompressParams::setHalftonePath(const std::string& value) {
  detail::SetOptional(impl().halftonePath, value);
}
void CompressParams::clearHalftonePath() { impl().halftonePath.reset(); }

bool CompressParams::hasTransfercurvePath() const { return impl().transfercurvePath.has_value(); }
std::string CompressParams::getTransfercurvePath() const {
  return detail::GetOptional(impl().transfercurvePath, kGetTransfercurvePath);
}
std::string CompressParams::getOrDefaultTransfercurvePath(const std::string& fallback) const {
  return detail::GetOptionalOr(impl().transfercurvePath, fallback);
}
void CompressParams::setTransfercurvePath(const std::string& value) {
  detail::SetOptional(impl().transfercurvePath, value);
}
// Drops the path without touching halftonePath, which has its own reset.
void CompressParams::clearTransfercurvePath() { impl().transfercurvePath.reset(); }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::CompressParams);
