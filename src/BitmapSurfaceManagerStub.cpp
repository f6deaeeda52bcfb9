// BitmapSurfaceManagerStub: the server's dispatch of the manager's operations.
#include "detail/RemoteInterfaces.h"

namespace tarn::iface::brix {

// Picks the manager's operation by method id and leaves the work to Invoke, which learns the
// parameter types from the member pointer and so needs no decoding code here. A case must name the
// method whose proxy sends that id, or the request would be decoded with the wrong types.
ByteStreamPtr BitmapSurfaceManagerStub::Dispatch(std::int32_t methodId,
                                                 const ByteStreamPtr& request,
                                                 const ConnectionHandlerPtr& handler) {
  using Manager = detail::RemoteInterface<IBitmapSurfaceManager>;
  using I = IBitmapSurfaceManager;
  switch (methodId) {
    case Manager::kHandleSignal:
      return Invoke(&I::handleSignal, request, handler);
    case Manager::kHandleTextEntry:
      return Invoke(&I::handleTextEntry, request, handler);
    case Manager::kHandleNumber:
      return Invoke(&I::handleNumber, request, handler);
    case Manager::kHandleNumberAndText:
      return Invoke(&I::handleNumberAndText, request, handler);
    case Manager::kHandleOtherNumber:
      return Invoke(&I::handleOtherNumber, request, handler);
    // RELEASE and ADD_REF do not end up here, since Receive handles them first.
    default:
      return Unsupported();
  }
}

}  // namespace tarn::iface::brix

BRIX_DEFINE_REMOTE_STUB(tarn::iface::brix::IBitmapSurfaceManager);
