// The socket transport as the connectors see it: which endpoint a service
// has, the listeners of the services this process registered, and
// connecting to the services of other processes.
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

#include "../Process.h"
#include "../Report.h"
#include "Connect.h"
#include "Listener.h"
#include "wirro/socket/Socket.h"

namespace tarn::kelpa::wirro::socket {
namespace {

constexpr const char* kSourceFile = "wirro/src/socket/SocketTransport.cpp";

struct Configured {
  Endpoint endpoint;
  // Named by the environment (or the caller), not the default: failing to
  // use it is an error of that setting.
  bool explicitly = false;
};

// The endpoint the environment names for `service`, or the default one.
// Throws std::runtime_error for a value that is no endpoint, and for a
// default that cannot be used.
Configured EndpointFor(const std::string& service, bool server) {
  Configured configured;
  const char* value = std::getenv(kEndpointVariable);
  if (value != nullptr && value[0] != '\0') {
    std::string error;
    std::optional<Endpoint> endpoint = ParseEndpoint(value, error);
    if (!endpoint) {
      throw std::runtime_error(std::string(kEndpointVariable) + "=" + value + ": " + error);
    }
    configured.endpoint = *endpoint;
    configured.explicitly = true;
    return configured;
  }
  configured.endpoint.kind = Endpoint::Kind::kUnix;
  configured.endpoint.path = DefaultSocketPath(service, server);
  return configured;
}

bool SameEndpoint(const Endpoint& a, const Endpoint& b) {
  return a.kind == b.kind && a.path == b.path && a.host == b.host && a.port == b.port;
}

detail::ListenerTable& TheListeners() { return wirro::detail::Process::Get().Listeners(); }

class SocketTransport final : public Transport {
 public:
  std::shared_ptr<ConnectionHandler> Connect(const std::string& serviceName,
                                             const std::string& connectionString,
                                             const std::vector<std::string>& modules) override {
    Endpoint endpoint;
    if (!connectionString.empty()) {
      std::string error;
      std::optional<Endpoint> parsed = ParseEndpoint(connectionString, error);
      if (!parsed || parsed->kind == Endpoint::Kind::kNone) {
        throw std::runtime_error("no server for service " + serviceName + ": connection string " +
                                 (parsed ? "\"none\" names no endpoint" : error));
      }
      endpoint = *parsed;
    } else {
      try {
        endpoint = EndpointFor(serviceName, false).endpoint;
      } catch (const std::runtime_error& error) {
        throw std::runtime_error("no server for service " + serviceName +
                                 " in this process, and none reachable: " + error.what());
      }
      if (endpoint.kind == Endpoint::Kind::kNone) {
        throw std::runtime_error("no server for service " + serviceName + " in this process (" +
                                 kEndpointVariable + "=none: no other process is asked)");
      }
    }
    return detail::ConnectTo(endpoint, serviceName, modules, GetSettings());
  }

  void Listen(const ServerRegistration& registration) override {
    Configured configured;
    try {
      configured = EndpointFor(registration.serviceName, true);
    } catch (const std::runtime_error& error) {
      if (std::getenv(kEndpointVariable) != nullptr && std::getenv(kEndpointVariable)[0] != '\0') {
        throw;
      }
      Unreachable(registration.serviceName, error.what());
      return;
    }
    if (configured.endpoint.kind == Endpoint::Kind::kNone) return;

    detail::ListenerTable& listeners = TheListeners();
    std::lock_guard<std::mutex> lock(listeners.mutex);
    auto found = listeners.byService.find(registration.serviceName);
    if (found != listeners.byService.end()) {
      if (SameEndpoint(found->second->Configured(), configured.endpoint)) {
        found->second->Replace(registration);
        return;
      }
      found->second->Stop();
      listeners.byService.erase(found);
    }
    try {
      listeners.byService[registration.serviceName] =
          detail::Listener::Open(registration, configured.endpoint, GetSettings());
    } catch (const std::runtime_error& error) {
      if (configured.explicitly) {
        throw std::runtime_error("cannot offer service " + registration.serviceName + " at " +
                                 configured.endpoint.ToString() + ": " + error.what());
      }
      Unreachable(registration.serviceName, configured.endpoint.ToString() + ": " + error.what());
    }
  }

  void StopListening(const std::string& serviceName) override {
    std::shared_ptr<detail::Listener> listener;
    {
      detail::ListenerTable& listeners = TheListeners();
      std::lock_guard<std::mutex> lock(listeners.mutex);
      auto found = listeners.byService.find(serviceName);
      if (found == listeners.byService.end()) return;
      listener = std::move(found->second);
      listeners.byService.erase(found);
    }
    listener->Stop();
  }

 private:
  // Without a setting, a registration must not fail because of the socket:
  // it still serves within the process (as the tests of a program rely on).
  // Other processes cannot reach it, which is what the report says.
  static void Unreachable(const std::string& service, const std::string& why) {
    wirro::detail::ReportFatal(
        kSourceFile, __LINE__, "tarn::kelpa::wirro::socket::SocketTransport::Listen",
        wirro::detail::kTransportFault,
        "service " + service + " is served within this process only: " + why + " (set " +
            kEndpointVariable + " to choose another endpoint)");
  }
};

}  // namespace

std::string ListeningEndpoint(const std::string& service) {
  detail::ListenerTable& listeners = TheListeners();
  std::lock_guard<std::mutex> lock(listeners.mutex);
  auto found = listeners.byService.find(service);
  return found == listeners.byService.end() ? std::string() : found->second->Bound();
}

std::shared_ptr<Transport> MakeTransport() { return std::make_shared<SocketTransport>(); }

}  // namespace tarn::kelpa::wirro::socket
