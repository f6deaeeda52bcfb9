// BitmapSurfaceProviderStub: the client's dispatch of the provider's
// operations.
#include "detail/RemoteInterfaces.h"

namespace tarn::iface::brix {

// Maps a method id to the provider's operation and lets Invoke decode, call and answer. Each id
// comes from the same RemoteInterface constants the proxy uses, which keeps both sides in step. A
// new operation needs a case here as well as its proxy method, or its calls are reported as
// unsupported.
ByteStreamPtr BitmapSurfaceProviderStub::Dispatch(std::int32_t methodId,
                                                  const ByteStreamPtr& request,
                                                  const ConnectionHandlerPtr& handler) {
  using Provider = detail::RemoteInterface<IBitmapSurfaceProvider>;
  using I = IBitmapSurfaceProvider;
  switch (methodId) {
    case Provider::kHandleGlobalParams:
      return Invoke(&I::handleGlobalParams, request, handler);
    case Provider::kHandleJobParams:
      return Invoke(&I::handleJobParams, request, handler);
    case Provider::kHandleFrame:
      return Invoke(&I::handleFrame, request, handler);
    case Provider::kHandleSignal:
      return Invoke(&I::handleSignal, request, handler);
    case Provider::kHandleNumbersAndText:
      return Invoke(&I::handleNumbersAndText, request, handler);
    case Provider::kHandleNumber:
      return Invoke(&I::handleNumber, request, handler);
    // The null-handling of the caller matters here: an unknown id yields no reply, unlike the
    // empty reply of a served operation.
    default:
      return Unsupported();
  }
}

}  // namespace tarn::iface::brix

BRIX_DEFINE_REMOTE_STUB(tarn::iface::brix::IBitmapSurfaceProvider);
