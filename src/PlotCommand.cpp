// SPDX-License-Identifier: Apache-2.0
// PlotCommand: fields and accessors.
#include "brix/PlotCommand.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Holds a type plus two optional doubles. A new command has type PLOTTYPE_MOVE_TO and neither
// number set. The type does not decide here which numbers must be present, and setType() leaves x
// and y as they were.
class PlotCommandImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "PlotCommand";
  PlotType type = PLOTTYPE_MOVE_TO;
  // Empty and 0.0 are different states: hasX() is false for the first and true for the second.
  std::optional<double> x;
  std::optional<double> y;
  static constexpr auto kFields = std::make_tuple(detail::field("type", &PlotCommandImpl::type),
                                                  detail::field("x", &PlotCommandImpl::x),
                                                  detail::field("y", &PlotCommandImpl::y));
};

namespace {
// kGetX goes with getX() and kGetY with getY(); a swap would still compile, as both have the type
// Site.
constexpr detail::Site kGetX{"src\\PlotCommand", 49, "tarn::iface::brix::PlotCommand::getX"};
constexpr detail::Site kGetY{"src\\PlotCommand", 75, "tarn::iface::brix::PlotCommand::getY"};
}  // namespace

PlotType PlotCommand::getType() const { return impl().type; }
void PlotCommand::setType(PlotType value) { impl().type = value; }

bool PlotCommand::hasX() const { return impl().x.has_value(); }
double PlotCommand::getX() const { return detail::GetOptional(impl().x, kGetX); }
double PlotCommand::getOrDefaultX(double fallback) const {
  return detail::GetOptionalOr(impl().x, fallback);
}
void PlotCommand::setX(double value) { detail::SetOptional(impl().x, value); }
void PlotCommand::clearX() { impl().x.reset(); }

bool PlotCommand::hasY() const { return impl().y.has_value(); }
double PlotCommand::getY() const { return detail::GetOptional(impl().y, kGetY); }
double PlotCommand::getOrDefaultY(double fallback) const {
  return detail::GetOptionalOr(impl().y, fallback);
}
void PlotCommand::setY(double value) { detail::SetOptional(impl().y, value); }
void PlotCommand::clearY() { impl().y.reset(); }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::PlotCommand);
// Instantiated beside its element record; PathParams stores its path as this list type.
BRIX_DEFINE_LIST(tarn::iface::brix::PlotCommandList);
