// SPDX-License-Identifier: Apache-2.0
// DistributedRipStub: the server's side of the root, served by the shared
// stub machinery from the interface's method table, and its answer to the
// connect-time query.
#include <string>

#include "detail/RemoteConnector.h"
#include "detail/RemoteInterfaces.h"

namespace tarn::iface::brix {

// The query carries no arguments; the answer is the root's reference (this
// stub's id, found through the object it serves) and the interface version.
ByteStreamPtr DistributedRipStub::AnswerRootQuery(const ByteStreamPtr& request,
                                                  const ConnectionHandlerPtr& handler) {
  handler->Free(request);
  return Answer(handler, GetImplementation(), std::string(kInterfaceVersion));
}

}  // namespace tarn::iface::brix

BRIX_DEFINE_REMOTE_STUB(tarn::iface::brix::IDistributedRip);
