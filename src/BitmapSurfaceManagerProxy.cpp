// BitmapSurfaceManagerProxy: each operation is one call, framed by the shared
// proxy machinery.
#include "detail/RemoteInterfaces.h"

namespace tarn::iface::brix {

using Manager = detail::RemoteInterface<IBitmapSurfaceManager>;

// Turns each operation of the manager into one blocking call without a result. The arguments must
// be passed to Call in the interface's parameter order, because the stub decodes them in that
// order.
void BitmapSurfaceManagerProxy::handleSignal() { Call(Manager::kHandleSignal); }

void BitmapSurfaceManagerProxy::handleTextEntry(const std::string& text, std::int32_t value1,
                                                std::int32_t value2, std::int32_t value3,
                                                bool flag) {
  // The three numbers share a type, so swapping two would still compile and decode, but hand the
  // implementation the wrong values.
  Call(Manager::kHandleTextEntry, text, value1, value2, value3, flag);
}

void BitmapSurfaceManagerProxy::handleNumber(std::int32_t value) {
  Call(Manager::kHandleNumber, value);
}

void BitmapSurfaceManagerProxy::handleNumberAndText(std::int32_t value, const std::string& text) {
  Call(Manager::kHandleNumberAndText, value, text);
}

void BitmapSurfaceManagerProxy::handleOtherNumber(std::int32_t value) {
  Call(Manager::kHandleOtherNumber, value);
}

}  // namespace tarn::iface::brix

BRIX_DEFINE_REMOTE_PROXY(tarn::iface::brix::IBitmapSurfaceManager);
