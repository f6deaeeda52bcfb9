// The process's entry to the IPC library: connecting to a service and
// registering one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wirro/ConnectionHandler.h"
#include "wirro/NonCopyable.h"

namespace tarn::kelpa::wirro {

// Notified of the traffic of the connections a connector opened.
class IReceiver : public NonCopyable {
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
class IServerListener {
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
struct ServerRegistration {
  std::string serviceName;
  bool flag = false;
  std::string interfaceName;
  const void* objectKey = nullptr;
  RootStubFactory factory;
  std::vector<std::string> modules;
  std::string protocolChecksum;
};

// Base of a library's connector. A process owns its connector by a shared
// pointer; the protected operations are the library's way in.
class Connector : public std::enable_shared_from_this<Connector>,
                  public IReceiver,
                  public IServerListener {
 public:
  ~Connector() override;

  using IReceiver::Disconnected;
  using IServerListener::Disconnected;

 protected:
  Connector();

  // Opens a connection to `serviceName`. An empty connection string finds a
  // server registered in this process first, then the endpoint the
  // environment configures. Throws std::runtime_error saying why when no
  // connection can be made.
  std::shared_ptr<ConnectionHandler> ConnectImpl(const std::string& serviceName,
                                                 const std::string& connectionString,
                                                 const std::vector<std::string>& modules);
  // Starts serving `serviceName`: every new connection gets a root stub from
  // `factory`, registered under `objectKey` with id 0. A new registration of
  // the same connector replaces the earlier one.
  void RegisterServerImpl(const std::string& serviceName, bool flag,
                          const std::string& interfaceName, const void* objectKey,
                          RootStubFactory factory, const std::vector<std::string>& modules);
  // Stops accepting connections; open connections go on until their peers
  // close them.
  void UnregisterServerImpl();
  // The checksum announced to clients; set before RegisterServerImpl.
  void SetProtocolChecksum(const std::string& checksum);

 private:
  std::string protocolChecksum_;
  std::string registeredService_;
};

}  // namespace tarn::kelpa::wirro
