// SPDX-License-Identifier: Apache-2.0
// Whether the connection behind an interface object is open, and why it
// ended: asked of the object a program holds (a proxy, for an object of
// the other side), without reaching for the IPC layer's types of the proxy.
//
// An object that lives in this process and is no proxy has no connection:
// it answers `remote` false and counts as open.
#pragma once

#include <cstdint>
#include <memory>

#include "brix/Export.h"
#include "brix/IBitmapSurfaceManager.h"
#include "brix/IBitmapSurfaceProvider.h"
#include "brix/IDistributedRip.h"
#include "wirro/CallStatus.h"  // how a call ended: LastCallStatus, CallCheck
#include "wirro/ConnectionHandler.h"
#include "wirro/Deadline.h"

namespace tarn::iface::brix {

// Threads: a value; several threads may read one object at once, one alone may change it.
struct ConnectionStatus {
  bool remote = false;  // the object is a proxy
  bool open = true;
  // Why it ended (reason kOpen while open), and which connection it was.
  kelpa::wirro::CloseInfo close;
};

// Threads: the functions below may be called from any thread, several at once.

// The connection an object's calls go over; empty for an object that is no
// proxy (and for an empty pointer).
BRIX_EXPORT std::shared_ptr<kelpa::wirro::ConnectionHandler> ConnectionOf(
    const std::shared_ptr<IDistributedRip>& object);
BRIX_EXPORT std::shared_ptr<kelpa::wirro::ConnectionHandler> ConnectionOf(
    const std::shared_ptr<IBitmapSurfaceManager>& object);
BRIX_EXPORT std::shared_ptr<kelpa::wirro::ConnectionHandler> ConnectionOf(
    const std::shared_ptr<IBitmapSurfaceProvider>& object);

// The state of that connection now.
BRIX_EXPORT ConnectionStatus ConnectionState(const std::shared_ptr<IDistributedRip>& object);
BRIX_EXPORT ConnectionStatus ConnectionState(const std::shared_ptr<IBitmapSurfaceManager>& object);
BRIX_EXPORT ConnectionStatus ConnectionState(const std::shared_ptr<IBitmapSurfaceProvider>& object);

// Tells `listener` once when the object's connection ends (at once when it
// has ended; see ConnectionHandler::AddCloseListener). Returns false, and
// tells nothing, for an object that is no proxy.
BRIX_EXPORT bool OnConnectionClosed(const std::shared_ptr<IDistributedRip>& object,
                                    kelpa::wirro::CloseListener listener);
BRIX_EXPORT bool OnConnectionClosed(const std::shared_ptr<IBitmapSurfaceManager>& object,
                                    kelpa::wirro::CloseListener listener);
BRIX_EXPORT bool OnConnectionClosed(const std::shared_ptr<IBitmapSurfaceProvider>& object,
                                    kelpa::wirro::CloseListener listener);

}  // namespace tarn::iface::brix
