// SPDX-License-Identifier: Apache-2.0
// The remote transport slot (held by the process object), and the set-up
// every transport shares for the server end of a new connection.
#include "wirro/Transport.h"

#include <stdexcept>
#include <utility>

#include "Process.h"

namespace tarn::kelpa::wirro {
void SetRemoteTransport(std::shared_ptr<Transport> transport) {
  detail::Process::Get().SetRemoteTransport(std::move(transport));
}

std::shared_ptr<Transport> GetRemoteTransport() { return detail::Process::Get().RemoteTransport(); }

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
