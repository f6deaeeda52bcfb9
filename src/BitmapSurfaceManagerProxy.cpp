// SPDX-License-Identifier: Apache-2.0
// BitmapSurfaceManagerProxy: each operation is one call, framed by the shared
// proxy machinery with the id its method table gives it.
#include "detail/RemoteInterfaces.h"

namespace tarn::iface::brix {

using I = IBitmapSurfaceManager;

void BitmapSurfaceManagerProxy::handleSignal() { Call<&I::handleSignal>(); }

void BitmapSurfaceManagerProxy::handleTextEntry(const std::string& text, std::int32_t value1,
                                                std::int32_t value2, std::int32_t value3,
                                                bool flag) {
  Call<&I::handleTextEntry>(text, value1, value2, value3, flag);
}

void BitmapSurfaceManagerProxy::handleNumber(std::int32_t value) { Call<&I::handleNumber>(value); }

void BitmapSurfaceManagerProxy::handleNumberAndText(std::int32_t value, const std::string& text) {
  Call<&I::handleNumberAndText>(value, text);
}

void BitmapSurfaceManagerProxy::handleOtherNumber(std::int32_t value) {
  Call<&I::handleOtherNumber>(value);
}

}  // namespace tarn::iface::brix

BRIX_DEFINE_REMOTE_PROXY(tarn::iface::brix::IBitmapSurfaceManager);
