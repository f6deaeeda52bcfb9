// SPDX-License-Identifier: Apache-2.0
// The seam between the connector and a transport that reaches other
// processes. Connections within the process need none; a transport over
// sockets (or any other carrier) implements Transport and is installed once,
// before the process registers or connects.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wirro/ConnectionHandler.h"
#include "wirro/Connector.h"
#include "wirro/Export.h"

namespace tarn::kelpa::wirro {

// Carries connections to and from other processes. Its handlers derive from
// spi::TransportConnection (wirro/spi/TransportConnection.h): Send carries a
// request to the peer and waits for the reply (the missing reply once the
// connection is lost), every request that arrives goes to Dispatch, and
// each end calls Close when the connection ends. A transport may be called from several threads at
// once. Threads: an implementation must take calls from several threads at once.
class WIRRO_EXPORT Transport {
 public:
  virtual ~Transport() = default;

  // Opens a connection to a service that no server of this process offers
  // and returns its client end (IsServer false) with the server's module
  // list and checksum set. Returns an empty pointer, or throws
  // std::runtime_error saying why (the socket transport: ConnectError of
  // wirro/Errors.h), when it cannot connect.
  virtual std::shared_ptr<ConnectionHandler> Connect(const std::string& serviceName,
                                                     const std::string& connectionString,
                                                     const std::vector<std::string>& modules) = 0;
  // Starts offering a registered service to other processes; called again
  // with a new registration of the same service, which then replaces the
  // earlier one. For each client that connects the transport makes the
  // server end (IsServer true, the registration's modules) and hands it to
  // ServeNewConnection. Throws std::runtime_error saying why it cannot
  // listen (the socket transport: ListenError of wirro/Errors.h).
  virtual void Listen(const ServerRegistration& registration) = 0;
  // Stops accepting clients for the service; open connections go on.
  virtual void StopListening(const std::string& serviceName) = 0;
};

// Installs the transport that connectors use for what this process does
// not serve itself; an empty pointer removes it. Registrations made before
// it is installed are not offered to it. Until the first call, the socket
// transport (wirro/socket/Socket.h) is the one installed.
// Threads: both may be called from any thread; they lock the slot.
WIRRO_EXPORT void SetRemoteTransport(std::shared_ptr<Transport> transport);
WIRRO_EXPORT std::shared_ptr<Transport> GetRemoteTransport();

// Sets up the server end of a new connection to `registration`: makes its
// root stub (object id 0) with the registration's factory, installs it under
// the registration's key and tells the registration's listener. Throws
// std::runtime_error when the factory makes no stub.
// Threads: any thread, several at once.
WIRRO_EXPORT void ServeNewConnection(const ServerRegistration& registration,
                                     const std::shared_ptr<ConnectionHandler>& serverEnd);

}  // namespace tarn::kelpa::wirro
