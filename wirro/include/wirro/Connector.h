// The process's entry to the IPC library: connecting to a service and
// registering one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wirro/ConnectionHandler.h"
#include "wirro/Export.h"
#include "wirro/NonCopyable.h"

namespace tarn::kelpa::wirro {

// Notified of the traffic of the connections a connector opened.
// Threads: called on the IPC library's threads, possibly several at once.
class WIRRO_EXPORT IReceiver : public NonCopyable {
 public:
  virtual ~IReceiver() = default;
  // A line describing a call, offered for logging; ignored by default.
  virtual void LogCall(const std::string& description) { (void)description; }
  // A request that arrived for no stub; ignored by default.
  virtual void Receive(const std::shared_ptr<ByteStream>& request,
                       const std::shared_ptr<ConnectionHandler>& handler) {
    (void)request;
    (void)handler;
  }
  // A connection of this connector ended.
  virtual void Disconnected(const std::shared_ptr<ConnectionHandler>& handler) { (void)handler; }
};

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
  // Carried for the transports; the in-process connection has no use for it.
  bool flag = false;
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
};

// Base of a library's connector. A process owns its connector by a shared
// pointer; the protected operations are the library's way in.
// Threads: its operations may be called from any thread; they lock the connector.
class WIRRO_EXPORT Connector : public std::enable_shared_from_this<Connector>,
                               public IReceiver,
                               public IServerListener {
 public:
  // Withdraws the registration, if any.
  ~Connector() override;

  using IReceiver::Disconnected;
  using IServerListener::Disconnected;

 protected:
  Connector();

  // Opens a connection to `serviceName` and returns its client end. An empty
  // connection string finds a server registered in this process, and else
  // asks the remote transport (Transport.h). "inproc://NAME" names the
  // server registered in this process under NAME and nothing else; any
  // other string goes to the remote transport, which gives it its meaning.
  // Throws std::runtime_error saying why when no connection can be made.
  // Module ids on the connection are the positions in the server's list.
  std::shared_ptr<ConnectionHandler> ConnectImpl(const std::string& serviceName,
                                                 const std::string& connectionString,
                                                 const std::vector<std::string>& modules);
  // Starts serving `serviceName`: every new connection gets a root stub from
  // `factory`, registered under `objectKey` with id 0, and is announced to
  // ClientConnected with its server end. A connector serves one service: a
  // new registration replaces its earlier one. Throws std::runtime_error
  // when another connector of this process serves `serviceName`. The remote
  // transport, when one is installed, is asked to listen for the service.
  void RegisterServerImpl(const std::string& serviceName, bool flag,
                          const std::string& interfaceName, const void* objectKey,
                          RootStubFactory factory, const std::vector<std::string>& modules);
  // Stops accepting connections and tells Disconnected (of IServerListener);
  // open connections go on until their clients close them. Without a
  // registration it does nothing.
  void UnregisterServerImpl();
  // The checksum announced to clients; set before RegisterServerImpl.
  void SetProtocolChecksum(const std::string& checksum);

 private:
  // Withdraws the registration; `notify` tells Disconnected.
  void Withdraw(bool notify);

  std::mutex mutex_;
  std::string protocolChecksum_;
  std::string registeredService_;
};

}  // namespace tarn::kelpa::wirro
