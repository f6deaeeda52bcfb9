// The socket transport as the connectors see it: which endpoint a service
// has, the listeners of the services this process registered, and
// connecting to the services of other processes.
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

#include "../Process.h"
#include "Connect.h"
#include "Listener.h"
#include "observe/Report.h"
#include "wirro/Errors.h"
#include "wirro/socket/Socket.h"

namespace tarn::kelpa::wirro::socket {
namespace {

constexpr const char* kSourceFile = "wirro/src/socket/SocketTransport.cpp";

struct Configured {
  Endpoint endpoint;
  // Named by the server in code or by the environment, not the default:
  // failing to use it is an error of that choice.
  bool explicitly = false;
};

Endpoint Parsed(const std::string& text, const std::string& named) {
  std::string error;
  std::optional<Endpoint> endpoint = ParseEndpoint(text, error);
  if (!endpoint) throw EndpointError(FailureReason::kBadEndpoint, named + ": " + error);
  return *endpoint;
}

// The endpoint of `service`: the one chosen in code (a server's), else the
// one the environment names, else the default. Throws EndpointError for a
// text that is no endpoint, and for a default that cannot be used.
Configured EndpointFor(const std::string& service, bool server, const std::string& chosen) {
  Configured configured;
  configured.explicitly = true;
  if (!chosen.empty()) {
    configured.endpoint = Parsed(chosen, "endpoint \"" + chosen + "\"");
    return configured;
  }
  const char* value = std::getenv(kEndpointVariable);
  if (value != nullptr && value[0] != '\0') {
    configured.endpoint = Parsed(value, std::string(kEndpointVariable) + "=" + value);
    return configured;
  }
  configured.explicitly = false;
  configured.endpoint.kind = Endpoint::Kind::kUnix;
  try {
    configured.endpoint.path = DefaultSocketPath(service, server);
  } catch (const EndpointError& error) {
    // No server has made the directory yet: the client looks for the socket
    // all the same and finds nobody listening, as it would without the file.
    if (server || error.Reason() != FailureReason::kNobodyListens) throw;
    configured.endpoint.path = detail::PrivateSocketPath(service);
  }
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
        throw ConnectError(FailureReason::kBadEndpoint,
                           "no server for service " + serviceName + ": connection string " +
                               (parsed ? "\"none\" names no endpoint" : error));
      }
      endpoint = *parsed;
    } else {
      try {
        endpoint = EndpointFor(serviceName, false, {}).endpoint;
      } catch (const EndpointError& error) {
        throw ConnectError(error.Reason(),
                           "no server for service " + serviceName +
                               " in this process, and none reachable: " + error.what());
      }
      if (endpoint.kind == Endpoint::Kind::kNone) {
        throw ConnectError(FailureReason::kNobodyListens,
                           "no server for service " + serviceName + " in this process (" +
                               kEndpointVariable + "=none: no other process is asked)");
      }
    }
    return detail::ConnectTo(endpoint, serviceName, modules, GetSettings());
  }

  void Listen(const ServerRegistration& registration) override {
    Configured configured;
    try {
      configured = EndpointFor(registration.serviceName, true, registration.endpoint);
    } catch (const EndpointError& error) {
      const char* variable = std::getenv(kEndpointVariable);
      if (!registration.endpoint.empty() || (variable != nullptr && variable[0] != '\0')) {
        throw ListenError(error.Reason(), error.what());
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
    FailureReason reason = FailureReason::kOther;
    std::string why;
    try {
      listeners.byService[registration.serviceName] =
          detail::Listener::Open(registration, configured.endpoint, GetSettings());
      return;
    } catch (const EndpointError& error) {
      reason = error.Reason();
      why = error.what();
    } catch (const std::runtime_error& error) {
      why = error.what();
    }
    if (configured.explicitly) {
      throw ListenError(reason, "cannot offer service " + registration.serviceName + " at " +
                                    configured.endpoint.ToString() + ": " + why);
    }
    Unreachable(registration.serviceName, configured.endpoint.ToString() + ": " + why);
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
