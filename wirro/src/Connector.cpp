// The connector: the process-wide registry of the services this process
// serves, and connecting to them or, through the remote transport, to
// services of other processes.
#include "wirro/Connector.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "InProcessConnection.h"
#include "wirro/Transport.h"

namespace tarn::kelpa::wirro {
namespace {

constexpr const char* kInProcessPrefix = "inproc://";

// Services served in this process, by name, with the connector serving each.
class ServiceRegistry {
 public:
  // Registers `registration` for `owner`, replacing the owner's earlier
  // registration under whatever name.
  void Register(const Connector* owner, ServerRegistration registration) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto taken = services_.find(registration.serviceName);
    if (taken != services_.end() && taken->second.owner != owner) {
      throw std::runtime_error("service " + registration.serviceName +
                               " is already served by another connector of this process");
    }
    RemoveLocked(owner);
    std::string name = registration.serviceName;
    services_.insert_or_assign(std::move(name), Entry{owner, std::move(registration)});
  }

  void Unregister(const Connector* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    RemoveLocked(owner);
  }

  // A copy, so that the factory runs without the registry's lock.
  std::optional<ServerRegistration> Find(const std::string& serviceName) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = services_.find(serviceName);
    if (found == services_.end()) return std::nullopt;
    return found->second.registration;
  }

 private:
  struct Entry {
    const Connector* owner;
    ServerRegistration registration;
  };

  void RemoveLocked(const Connector* owner) {
    for (auto entry = services_.begin(); entry != services_.end();) {
      entry = entry->second.owner == owner ? services_.erase(entry) : std::next(entry);
    }
  }

  mutable std::mutex mutex_;
  std::map<std::string, Entry> services_;
};

// Never destroyed: connectors owned by other statics may withdraw their
// registration during static destruction, in any order.
ServiceRegistry& Registry() {
  static ServiceRegistry& registry = *new ServiceRegistry;
  return registry;
}

}  // namespace

Connector::Connector() = default;

Connector::~Connector() {
  try {
    Withdraw(false);
  } catch (...) {
    // A transport that fails to stop listening cannot stop the destruction.
  }
}

std::shared_ptr<ConnectionHandler> Connector::ConnectImpl(const std::string& serviceName,
                                                          const std::string& connectionString,
                                                          const std::vector<std::string>& modules) {
  const bool inProcessOnly = connectionString.rfind(kInProcessPrefix, 0) == 0;
  if (connectionString.empty() || inProcessOnly) {
    const std::string name =
        inProcessOnly ? connectionString.substr(std::char_traits<char>::length(kInProcessPrefix))
                      : serviceName;
    if (std::optional<ServerRegistration> local = Registry().Find(name)) {
      return detail::ConnectInProcess(*local);
    }
    if (inProcessOnly) {
      throw std::runtime_error("no server for service " + name + " in this process");
    }
  }
  std::shared_ptr<Transport> transport = GetRemoteTransport();
  if (!transport) {
    throw std::runtime_error("no server for service " + serviceName +
                             (connectionString.empty() ? std::string(" in this process")
                                                       : " at \"" + connectionString + "\"") +
                             ", and no remote transport is installed");
  }
  std::shared_ptr<ConnectionHandler> handler =
      transport->Connect(serviceName, connectionString, modules);
  if (!handler) {
    throw std::runtime_error(
        "no server for service " + serviceName +
        (connectionString.empty() ? std::string() : " at \"" + connectionString + "\"") +
        ": the remote transport could not connect");
  }
  return handler;
}

void Connector::RegisterServerImpl(const std::string& serviceName, const std::string& interfaceName,
                                   const void* objectKey, RootStubFactory factory,
                                   const std::vector<std::string>& modules) {
  ServerRegistration registration;
  registration.serviceName = serviceName;
  registration.interfaceName = interfaceName;
  registration.objectKey = objectKey;
  registration.factory = std::move(factory);
  registration.modules = modules;
  registration.listener = std::weak_ptr<IServerListener>(weak_from_this().lock());
  std::string previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    registration.protocolChecksum = protocolChecksum_;
    previous = registeredService_;
  }
  Registry().Register(this, registration);
  std::shared_ptr<Transport> transport = GetRemoteTransport();
  try {
    if (transport && !previous.empty() && previous != serviceName) {
      transport->StopListening(previous);
    }
    if (transport) transport->Listen(registration);
  } catch (...) {
    // Served either everywhere or not at all.
    Registry().Unregister(this);
    std::lock_guard<std::mutex> lock(mutex_);
    registeredService_.clear();
    throw;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  registeredService_ = serviceName;
}

void Connector::UnregisterServerImpl() { Withdraw(true); }

void Connector::SetProtocolChecksum(const std::string& checksum) {
  std::lock_guard<std::mutex> lock(mutex_);
  protocolChecksum_ = checksum;
}

void Connector::Withdraw(bool notify) {
  std::string service;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    service = std::exchange(registeredService_, std::string());
  }
  // Unconditionally: the registry must never keep a connector that is gone.
  Registry().Unregister(this);
  if (service.empty()) return;
  if (std::shared_ptr<Transport> transport = GetRemoteTransport()) {
    transport->StopListening(service);
  }
  if (notify) {
    IServerListener& listener = *this;
    listener.Disconnected();
  }
}

}  // namespace tarn::kelpa::wirro
