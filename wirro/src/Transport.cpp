// The remote transport slot, and the set-up every transport shares for the
// server end of a new connection.
#include "wirro/Transport.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "wirro/socket/Socket.h"

namespace tarn::kelpa::wirro {
namespace {

struct TransportSlot {
  std::mutex mutex;
  std::shared_ptr<Transport> transport;
  // Until a transport is installed (or removed), the socket transport is.
  bool chosen = false;
};

// Never destroyed: a connector owned by a static asks for the transport
// when it withdraws its registration while statics are destroyed.
TransportSlot& Slot() {
  static TransportSlot& slot = *new TransportSlot;
  return slot;
}

}  // namespace

void SetRemoteTransport(std::shared_ptr<Transport> transport) {
  std::shared_ptr<Transport> previous;
  {
    std::lock_guard<std::mutex> lock(Slot().mutex);
    previous = std::exchange(Slot().transport, std::move(transport));
    Slot().chosen = true;
  }
  // `previous` goes outside the lock: its destructor may stop threads that
  // call back in here.
}

std::shared_ptr<Transport> GetRemoteTransport() {
  std::lock_guard<std::mutex> lock(Slot().mutex);
  if (!Slot().chosen) {
    Slot().transport = socket::MakeTransport();
    Slot().chosen = true;
  }
  return Slot().transport;
}

void ServeNewConnection(const ServerRegistration& registration,
                        const std::shared_ptr<ConnectionHandler>& serverEnd) {
  std::shared_ptr<IStub> root =
      registration.factory ? registration.factory(0, serverEnd) : std::shared_ptr<IStub>{};
  if (!root) {
    throw std::runtime_error("service " + registration.serviceName + " made no " +
                             registration.interfaceName + " root object for a new connection");
  }
  serverEnd->AddRootStub(registration.objectKey, std::move(root));
  if (std::shared_ptr<IServerListener> listener = registration.listener.lock()) {
    listener->ClientConnected(serverEnd);
  }
}

}  // namespace tarn::kelpa::wirro
