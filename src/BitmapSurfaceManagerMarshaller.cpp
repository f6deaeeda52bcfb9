// SPDX-License-Identifier: Apache-2.0
// BitmapSurfaceManagerMarshaller: the shared reference codec, for managers.
#include "detail/RemoteInterfaces.h"

BRIX_DEFINE_REMOTE_MARSHALLER(tarn::iface::brix::IBitmapSurfaceManager);
