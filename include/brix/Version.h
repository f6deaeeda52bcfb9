// SPDX-License-Identifier: Apache-2.0
// The version of the library, and the interface version and service name
// that a client and a server of the service agree on.
//
// The library's version is MAJOR.MINOR.PATCH. Its major and minor numbers
// are those of the interface version it speaks, which a client and a
// server must share exactly: IDistributedRip::Connect reports a server of
// another interface version. The patch number counts releases of the
// library for one interface version; they all talk to each other. So a
// program asks for the minor version it was written for
// (find_package(brix 1.2) accepts 1.2.x and nothing else), and a library of
// another minor version is a different interface, whatever its major.
//
// Within one major version the shared libraries keep their binary
// interface (their soname is libbrix.so.MAJOR): a program built against an
// earlier release of that major version runs with a later one, and then
// speaks the later one's interface version.
#pragma once

#include "brix/Export.h"

// Major number of the library version: the soname's number.
#define BRIX_VERSION_MAJOR 1
// Minor number of the library version: the interface's minor version.
#define BRIX_VERSION_MINOR 2
// Patch number of the library version: the release for this interface.
#define BRIX_VERSION_PATCH 1
// The library version as text, "MAJOR.MINOR.PATCH".
#define BRIX_VERSION_STRING "1.2.1"
// The library version as one number for preprocessor comparisons:
// MAJOR * 10000 + MINOR * 100 + PATCH.
#define BRIX_VERSION (BRIX_VERSION_MAJOR * 10000 + BRIX_VERSION_MINOR * 100 + BRIX_VERSION_PATCH)

namespace tarn::iface::brix {

// The version of the library these headers belong to.
inline constexpr const char* kLibraryVersion = BRIX_VERSION_STRING;

// The interface version a server announces and a client expects; both
// must match exactly.
inline constexpr const char* kInterfaceVersion = "1.2.0";

// The name of the service, under which a server registers and a client
// connects: pass it to tarn::kelpa::wirro::socket::ListeningEndpoint. It is
// also the tag of every trace record and fatal report of the binding.
inline constexpr const char* kServiceName = "BRIX";

// The version of the library the program runs with, which may be a later
// release than that of the headers it was compiled with (kLibraryVersion)
// when the library is shared. Safe to call from any thread.
BRIX_EXPORT const char* LibraryVersion();

}  // namespace tarn::iface::brix
