// SPDX-License-Identifier: Apache-2.0
// The connector: registering the services this process serves (in the
// process object's registry), and connecting to them or, through the remote
// transport, to services of other processes.
#include "wirro/Connector.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "InProcessConnection.h"
#include "Process.h"
#include "wirro/Errors.h"
#include "wirro/Transport.h"

namespace tarn::kelpa::wirro {
namespace {

// Registers a connector's service in the process-wide registry and, when a remote transport is
// installed, has that transport listen for it too. Connecting looks in the registry first unless
// the connection string names some other endpoint, and then falls back on the transport. The mutex
// guards the checksum, the endpoint and the registered name, and is released before the registry
// or transport is called. Checksum and endpoint are copied at registration, so they must be set
// before it.
constexpr const char* kInProcessPrefix = "inproc://";
// The endpoint form that asks no other process.
constexpr const char* kNoEndpoint = "none";

detail::ServiceRegistry& Registry() { return detail::Process::Get().Services(); }

}  // namespace

Connector::Connector() = default;

// Passes false because Disconnected must not be called on an object whose derived parts are
// already destroyed. Withdraw leaves the registry before it calls the transport, so a throw
// swallowed here comes after the registry entry was dropped.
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
  const bool noEndpoint = connectionString == kNoEndpoint;
  if (connectionString.empty() || inProcessOnly || noEndpoint) {
    const std::string name =
        inProcessOnly ? connectionString.substr(std::char_traits<char>::length(kInProcessPrefix))
                      : serviceName;
    // A miss is final for the two forms below, but an empty connection string goes on to the
    // remote transport.
    if (std::optional<ServerRegistration> local = Registry().Find(name)) {
      return detail::ConnectInProcess(*local);
    }
    if (inProcessOnly) {
      throw ConnectError(FailureReason::kNobodyListens,
                         "no server for service " + name + " in this process");
    }
    if (noEndpoint) {
      throw ConnectError(FailureReason::kNobodyListens,
                         "no server for service " + name +
                             " in this process (endpoint none: no other process is asked)");
    }
  }
  std::shared_ptr<Transport> transport = GetRemoteTransport();
  if (!transport) {
    throw ConnectError(FailureReason::kNobodyListens,
                       "no server for service " + serviceName +
                           (connectionString.empty() ? std::string(" in this process")
                                                     : " at \"" + connectionString + "\"") +
                           ", and no remote transport is installed");
  }
  std::shared_ptr<ConnectionHandler> handler =
      transport->Connect(serviceName, connectionString, modules);
  // A null handler becomes an exception, so callers need no null check of their own.
  if (!handler) {
    throw ConnectError(
        FailureReason::kOther,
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
  // For a connector that no shared_ptr owns, lock() gives null and the listener stays empty, where
  // shared_from_this() would throw.
  registration.listener = std::weak_ptr<IServerListener>(weak_from_this().lock());
  std::string previous;
  {
    const detail::MutexLock lock(mutex_);
    registration.protocolChecksum = protocolChecksum_;
    registration.endpoint = endpoint_;
    previous = registeredService_;
  }
  Registry().Register(this, registration);
  std::shared_ptr<Transport> transport = GetRemoteTransport();
  try {
    // Registering again under another name gives up the old one first: after "a", registering "b"
    // stops "a" and then listens for "b". The same name goes straight to Listen.
    if (transport && !previous.empty() && previous != serviceName) {
      transport->StopListening(previous);
    }
    if (transport) transport->Listen(registration);
  } catch (...) {
    // Served either everywhere or not at all.
    Registry().Unregister(this);
    const detail::MutexLock lock(mutex_);
    registeredService_.clear();
    throw;
  }
  // Recorded only once the transport calls have succeeded, since Withdraw takes a name here to
  // mean there is something to stop.
  const detail::MutexLock lock(mutex_);
  registeredService_ = serviceName;
}

void Connector::UnregisterServerImpl() { Withdraw(true); }

void Connector::SetProtocolChecksum(const std::string& checksum) {
  const detail::MutexLock lock(mutex_);
  protocolChecksum_ = checksum;
}

void Connector::SetEndpoint(const std::string& endpoint) {
  const detail::MutexLock lock(mutex_);
  endpoint_ = endpoint;
}

void Connector::Withdraw(bool notify) {
  std::string service;
  {
    const detail::MutexLock lock(mutex_);
    // Taking and clearing the name in one locked step lets only one of several withdrawals stop
    // the transport and notify; the others find it empty and return early.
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
