// SPDX-License-Identifier: Apache-2.0
// The connection state of the object a program holds.
#include "brix/ConnectionState.h"

#include <utility>

#include "wirro/IProxy.h"

namespace tarn::iface::brix {
namespace {

// Finds out whether an object that a program holds is a remote proxy and, if so, gives access to
// its connection. The public overloads, one set per interface type, pass through HandlerOf and
// then return the handler, summarise it in a status or attach a close listener. A local object
// yields a null handler, and so does a null pointer, because dynamic_cast turns null into null.
template <typename Interface>
std::shared_ptr<kelpa::wirro::ConnectionHandler> HandlerOf(
    const std::shared_ptr<Interface>& object) {
  const auto* proxy = dynamic_cast<const kelpa::wirro::IProxy*>(object.get());
  return proxy == nullptr ? nullptr : proxy->GetConnectionHandler();
}

// Without a handler the status goes back just as default-constructed; remote, open and close are
// filled in only for a proxy that has one.
ConnectionStatus StatusOf(const std::shared_ptr<kelpa::wirro::ConnectionHandler>& handler) {
  ConnectionStatus status;
  if (!handler) return status;
  status.remote = true;
  status.open = handler->IsOpen();
  status.close = handler->CloseReason();
  return status;
}

// The result tells whether the listener was registered. On false it has been dropped, so a caller
// must not wait for it to run.
bool Listen(const std::shared_ptr<kelpa::wirro::ConnectionHandler>& handler,
            kelpa::wirro::CloseListener listener) {
  if (!handler) return false;
  handler->AddCloseListener(std::move(listener));
  return true;
}

}  // namespace

std::shared_ptr<kelpa::wirro::ConnectionHandler> ConnectionOf(
    const std::shared_ptr<IDistributedRip>& object) {
  return HandlerOf(object);
}
std::shared_ptr<kelpa::wirro::ConnectionHandler> ConnectionOf(
    const std::shared_ptr<IBitmapSurfaceManager>& object) {
  return HandlerOf(object);
}
std::shared_ptr<kelpa::wirro::ConnectionHandler> ConnectionOf(
    const std::shared_ptr<IBitmapSurfaceProvider>& object) {
  return HandlerOf(object);
}

ConnectionStatus ConnectionState(const std::shared_ptr<IDistributedRip>& object) {
  return StatusOf(HandlerOf(object));
}
ConnectionStatus ConnectionState(const std::shared_ptr<IBitmapSurfaceManager>& object) {
  return StatusOf(HandlerOf(object));
}
ConnectionStatus ConnectionState(const std::shared_ptr<IBitmapSurfaceProvider>& object) {
  return StatusOf(HandlerOf(object));
}

bool OnConnectionClosed(const std::shared_ptr<IDistributedRip>& object,
                        kelpa::wirro::CloseListener listener) {
  // HandlerOf reads the object and the move affects the listener alone, so the evaluation order of
  // the two arguments does not matter.
  return Listen(HandlerOf(object), std::move(listener));
}
bool OnConnectionClosed(const std::shared_ptr<IBitmapSurfaceManager>& object,
                        kelpa::wirro::CloseListener listener) {
  return Listen(HandlerOf(object), std::move(listener));
}
bool OnConnectionClosed(const std::shared_ptr<IBitmapSurfaceProvider>& object,
                        kelpa::wirro::CloseListener listener) {
  return Listen(HandlerOf(object), std::move(listener));
}

}  // namespace tarn::iface::brix
