// SPDX-License-Identifier: Apache-2.0
// The process's entry to the IPC library: connecting to a service and
// registering one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wirro/ConnectionHandler.h"
#include "wirro/Export.h"
#include "wirro/NonCopyable.h"
#include "wirro/detail/Mutex.h"

namespace tarn::kelpa::wirro {

// Notified of the connections made to a registered service.
// Threads: called on the IPC library's threads, possibly several at once.
class WIRRO_EXPORT IServerListener {
 public:
  virtual ~IServerListener() = default;
  virtual void ClientConnected(const std::shared_ptr<ConnectionHandler>& handler) { (void)handler; }
  // The registration was withdrawn.
  virtual void Disconnected() {}
};

// Makes the root stub of a new server connection, given its object id (0)
// and the connection's handler.
using RootStubFactory = std::function<std::shared_ptr<IStub>(
    std::int32_t objectId, std::shared_ptr<ConnectionHandler> handler)>;

// What a server registered: everything a transport needs to accept clients.
// Threads: a value; the transports keep copies of their own.
struct ServerRegistration {
  std::string serviceName;
  std::string interfaceName;
  const void* objectKey = nullptr;
  RootStubFactory factory;
  // Module names in the order of their ids, on both ends of every
  // connection to this service.
  std::vector<std::string> modules;
  std::string protocolChecksum;
  // Told of every client connection; empty when the registering connector
  // is not owned by a shared pointer.
  std::weak_ptr<IServerListener> listener;
  // Where a transport offers the service, in its own forms (the socket
  // transport's are those of WIRRO_ENDPOINT); empty: its default.
  std::string endpoint;
};

// Base of a library's connector. A process owns its connector by a shared
// pointer; the protected operations are the library's way in.
// Threads: its operations may be called from any thread; they lock the connector.
class WIRRO_EXPORT Connector : public std::enable_shared_from_this<Connector>,
                               public IServerListener,
                               public NonCopyable {
 public:
  // Withdraws the registration, if any.
  ~Connector() override;

 protected:
  Connector();

  // Opens a connection to `serviceName` and returns its client end. An empty
  // connection string finds a server registered in this process, and else
  // asks the remote transport (Transport.h). "inproc://NAME" names the
  // server registered in this process under NAME and nothing else; any
  // other string goes to the remote transport, which gives it its meaning,
  // except "none": the server registered in this process, or nobody.
  // Throws ConnectError (wirro/Errors.h) saying why when no connection can
  // be made; an installed transport's own errors pass as they are.
  // Module ids on the connection are the positions in the server's list.
  std::shared_ptr<ConnectionHandler> ConnectImpl(const std::string& serviceName,
                                                 const std::string& connectionString,
                                                 const std::vector<std::string>& modules);
  // Starts serving `serviceName`: every new connection gets a root stub from
  // `factory`, registered under `objectKey` with id 0, and is announced to
  // ClientConnected with its server end. A connector serves one service: a
  // new registration replaces its earlier one. Throws ListenError
  // (wirro/Errors.h): kAlreadyServed when another connector of this process
  // serves `serviceName`, and whatever the socket transport cannot listen on
  // (a bad endpoint, a live server, a path that is no socket); the
  // registration is then withdrawn. The remote transport, when one is
  // installed, is asked to listen for the service.
  void RegisterServerImpl(const std::string& serviceName, const std::string& interfaceName,
                          const void* objectKey, RootStubFactory factory,
                          const std::vector<std::string>& modules);
  // Stops accepting connections and tells Disconnected (of IServerListener);
  // open connections go on until their clients close them. Without a
  // registration it does nothing.
  void UnregisterServerImpl();
  // The checksum announced to clients; set before RegisterServerImpl.
  void SetProtocolChecksum(const std::string& checksum);
  // Where the next RegisterServerImpl offers the service (the endpoint of
  // its ServerRegistration); empty, as at first, for the environment's or
  // the default.
  void SetEndpoint(const std::string& endpoint);

 private:
  // Withdraws the registration; `notify` tells Disconnected.
  void Withdraw(bool notify);

  detail::Mutex mutex_;
  std::string protocolChecksum_ WIRRO_GUARDED_BY(mutex_);
  std::string endpoint_ WIRRO_GUARDED_BY(mutex_);
  std::string registeredService_ WIRRO_GUARDED_BY(mutex_);
};

}  // namespace tarn::kelpa::wirro
