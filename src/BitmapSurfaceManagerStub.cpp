// SPDX-License-Identifier: Apache-2.0
// BitmapSurfaceManagerStub: the server's side of the manager, served by the
// shared stub machinery from the interface's method table.
#include "detail/RemoteInterfaces.h"

BRIX_DEFINE_REMOTE_STUB(tarn::iface::brix::IBitmapSurfaceManager);
