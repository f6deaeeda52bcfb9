// SPDX-License-Identifier: Apache-2.0
// BitmapSurfaceProviderMarshaller: the shared reference codec, for providers.
#include "detail/RemoteInterfaces.h"

BRIX_DEFINE_REMOTE_MARSHALLER(tarn::iface::brix::IBitmapSurfaceProvider);
