// DistributedRipStub: the server's dispatch of the root's operation and of
// the connect-time query.
#include <string>

#include "detail/RemoteConnector.h"
#include "detail/RemoteInterfaces.h"

namespace tarn::iface::brix {

using Root = detail::RemoteInterface<IDistributedRip>;

ByteStreamPtr DistributedRipStub::Dispatch(std::int32_t methodId, const ByteStreamPtr& request,
                                           const ConnectionHandlerPtr& handler) {
  switch (methodId) {
    case Root::kRootQuery:
      return AnswerRootQuery(request, handler);
    case Root::kRegisterBitmapSurfaceProvider:
      return Invoke(&IDistributedRip::registerBitmapSurfaceProvider, request, handler);
    default:
      return Unsupported();
  }
}

// The query carries no arguments; the answer is the root's reference (this
// stub's id, found through the object it serves) and the interface version.
ByteStreamPtr DistributedRipStub::AnswerRootQuery(const ByteStreamPtr& request,
                                                  const ConnectionHandlerPtr& handler) {
  handler->Free(request);
  return Answer(handler, GetImplementation(), std::string(kInterfaceVersion));
}

}  // namespace tarn::iface::brix

BRIX_DEFINE_REMOTE_STUB(tarn::iface::brix::IDistributedRip);
