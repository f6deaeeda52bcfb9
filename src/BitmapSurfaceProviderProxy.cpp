// BitmapSurfaceProviderProxy: each operation is one call, framed by the
// shared proxy machinery.
#include "detail/RemoteInterfaces.h"

namespace tarn::iface::brix {

using Provider = detail::RemoteInterface<IBitmapSurfaceProvider>;

// Turns each operation of the provider into one call that returns after the other side has
// replied. Records and lists are passed to Call just like numbers and text, and an argument that
// cannot be encoded throws before the message leaves. The order of arguments is the wire order the
// stub relies on.
void BitmapSurfaceProviderProxy::handleGlobalParams(const GlobalParams& globalParams) {
  Call(Provider::kHandleGlobalParams, globalParams);
}

void BitmapSurfaceProviderProxy::handleJobParams(std::int32_t jobId, const JobParams& jobParams) {
  Call(Provider::kHandleJobParams, jobId, jobParams);
}

void BitmapSurfaceProviderProxy::handleFrame(std::int32_t frameId, const FrameParams& frameParams,
                                             const PlacedObjectList& placedObjects) {
  // The frame's number, parameters and placed objects travel in one message, so the receiver gets
  // them together.
  Call(Provider::kHandleFrame, frameId, frameParams, placedObjects);
}

void BitmapSurfaceProviderProxy::handleSignal() { Call(Provider::kHandleSignal); }

void BitmapSurfaceProviderProxy::handleNumbersAndText(std::int32_t value1, std::int32_t value2,
                                                      const std::string& text) {
  Call(Provider::kHandleNumbersAndText, value1, value2, text);
}

void BitmapSurfaceProviderProxy::handleNumber(std::int32_t value) {
  Call(Provider::kHandleNumber, value);
}

}  // namespace tarn::iface::brix

BRIX_DEFINE_REMOTE_PROXY(tarn::iface::brix::IBitmapSurfaceProvider);
