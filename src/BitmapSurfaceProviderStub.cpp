// SPDX-License-Identifier: Apache-2.0
// BitmapSurfaceProviderStub: the client's side of the provider, served by
// the shared stub machinery from the interface's method table.
#include "detail/RemoteInterfaces.h"

BRIX_DEFINE_REMOTE_STUB(tarn::iface::brix::IBitmapSurfaceProvider);
