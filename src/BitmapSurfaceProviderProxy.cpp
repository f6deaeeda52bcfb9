// SPDX-License-Identifier: Apache-2.0
// BitmapSurfaceProviderProxy: each operation is one call, framed by the
// shared proxy machinery with the id its method table gives it.
#include "detail/RemoteInterfaces.h"

namespace tarn::iface::brix {

using I = IBitmapSurfaceProvider;

void BitmapSurfaceProviderProxy::handleGlobalParams(const GlobalParams& globalParams) {
  Call<&I::handleGlobalParams>(globalParams);
}

void BitmapSurfaceProviderProxy::handleJobParams(std::int32_t jobId, const JobParams& jobParams) {
  Call<&I::handleJobParams>(jobId, jobParams);
}

void BitmapSurfaceProviderProxy::handleFrame(std::int32_t frameId, const FrameParams& frameParams,
                                             const PlacedObjectList& placedObjects) {
  Call<&I::handleFrame>(frameId, frameParams, placedObjects);
}

void BitmapSurfaceProviderProxy::handleSignal() { Call<&I::handleSignal>(); }

void BitmapSurfaceProviderProxy::handleNumbersAndText(std::int32_t value1, std::int32_t value2,
                                                      const std::string& text) {
  Call<&I::handleNumbersAndText>(value1, value2, text);
}

void BitmapSurfaceProviderProxy::handleNumber(std::int32_t value) { Call<&I::handleNumber>(value); }

}  // namespace tarn::iface::brix

BRIX_DEFINE_REMOTE_PROXY(tarn::iface::brix::IBitmapSurfaceProvider);
