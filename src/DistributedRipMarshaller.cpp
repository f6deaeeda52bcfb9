// SPDX-License-Identifier: Apache-2.0
// DistributedRipMarshaller: the shared reference codec, for the root.
#include "detail/RemoteInterfaces.h"

BRIX_DEFINE_REMOTE_MARSHALLER(tarn::iface::brix::IDistributedRip);
