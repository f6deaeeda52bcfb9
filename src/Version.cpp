// SPDX-License-Identifier: Apache-2.0
// The version compiled into the library, to compare with that of the
// headers a program was built with.
#include "brix/Version.h"

namespace tarn::iface::brix {

const char* LibraryVersion() { return kLibraryVersion; }

}  // namespace tarn::iface::brix
