// SPDX-License-Identifier: Apache-2.0
// DistributedRipProxy: the root's one operation, framed by the shared proxy
// machinery with the id its method table gives it.
#include "detail/RemoteInterfaces.h"

namespace tarn::iface::brix {

using Root = detail::RemoteInterface<IDistributedRip>;

std::shared_ptr<IBitmapSurfaceManager> DistributedRipProxy::registerBitmapSurfaceProvider(
    std::shared_ptr<IBitmapSurfaceProvider> provider) {
  return CallForResult<&IDistributedRip::registerBitmapSurfaceProvider>(Root::kRegisterLostLine,
                                                                        provider);
}

}  // namespace tarn::iface::brix

BRIX_DEFINE_REMOTE_PROXY(tarn::iface::brix::IDistributedRip);
