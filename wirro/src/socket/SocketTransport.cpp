// SPDX-License-Identifier: Apache-2.0
// The socket transport as the connectors see it: which endpoint a service
// has, the listeners of the services this process registered, and
// connecting to the services of other processes.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <variant>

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

// Whether `listener` listens at `wanted`: as it was configured, or where it
// is bound (an empty TCP host being the loopback address it binds). Port 0
// picks a port anew each time, so it names no listener of its own.
bool ListensAt(const detail::Listener& listener, const Endpoint& wanted) {
  if (wanted.kind != Endpoint::Kind::kUnix && wanted.port == 0) return false;
  if (SameEndpoint(listener.Configured(), wanted)) return true;
  Endpoint bound = wanted;
  if (bound.kind != Endpoint::Kind::kUnix && bound.host.empty()) bound.host = "127.0.0.1";
  return listener.Bound() == bound.ToString();
}

using Entries = std::vector<detail::ListenerTable::Entry>;

Entries::iterator Find(Entries& entries, const Endpoint& wanted) {
  return std::find_if(entries.begin(), entries.end(), [&](const detail::ListenerTable::Entry& e) {
    return ListensAt(*e.listener, wanted);
  });
}

detail::ListenerTable& TheListeners() { return wirro::detail::Process::Get().Listeners(); }

// Why a listener could not open: the reason to throw, and the words.
struct OpenFailure {
  FailureReason reason = FailureReason::kOther;
  std::string why;
};

std::variant<std::shared_ptr<detail::Listener>, OpenFailure> TryOpen(
    const ServerRegistration& registration, const Endpoint& endpoint, const Settings& settings) {
  OpenFailure failure;
  try {
    return detail::Listener::Open(registration, endpoint, settings);
  } catch (const EndpointError& error) {
    failure.reason = error.Reason();
    failure.why = error.what();
  } catch (const std::runtime_error& error) {
    failure.why = error.what();
  }
  return failure;
}

std::string CannotOffer(const std::string& service, const Endpoint& endpoint,
                        const std::string& why) {
  return "cannot offer service " + service + " at " + endpoint.ToString() + ": " + why;
}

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
    const std::string& service = registration.serviceName;
    // Empty: the default endpoint cannot be used (reported), or "none".
    std::optional<Configured> configured;
    try {
      configured = EndpointFor(service, true, registration.endpoint);
    } catch (const EndpointError& error) {
      const char* variable = std::getenv(kEndpointVariable);
      if (!registration.endpoint.empty() || (variable != nullptr && variable[0] != '\0')) {
        throw ListenError(error.Reason(), error.what());
      }
      Unreachable(service, error.what());
    }
    if (configured && configured->endpoint.kind == Endpoint::Kind::kNone) configured.reset();

    // Reports go out without the table's lock: a sink may ask where the
    // service listens.
    Placed placed;
    try {
      Place(registration, configured, placed);
    } catch (...) {
      if (!placed.stopped.empty()) ReportReplaced(service, placed.stopped, configured);
      throw;
    }
    if (!placed.stopped.empty()) ReportReplaced(service, placed.stopped, configured);
    if (!placed.unreachable.empty()) Unreachable(service, placed.unreachable);
  }

  void StopListening(const std::string& serviceName) override {
    Entries stopping;
    {
      detail::ListenerTable& listeners = TheListeners();
      const wirro::detail::MutexLock lock(listeners.mutex);
      auto found = listeners.byService.find(serviceName);
      if (found == listeners.byService.end()) return;
      stopping = std::move(found->second);
      listeners.byService.erase(found);
    }
    for (const detail::ListenerTable::Entry& entry : stopping) entry.listener->Stop();
  }

 private:
  // What Listen did that a report must tell.
  struct Placed {
    std::string stopped;      // the endpoint of the registration before, which stopped
    std::string unreachable;  // why the default endpoint cannot be used
  };

  // Puts the registration in the table (see Listen); `configured` empty:
  // its endpoint is none, or the default that cannot be used.
  static void Place(const ServerRegistration& registration,
                    const std::optional<Configured>& configured, Placed& placed) {
    const std::string& service = registration.serviceName;
    detail::ListenerTable& listeners = TheListeners();
    const wirro::detail::MutexLock lock(listeners.mutex);
    Entries& entries = listeners.byService[service];
    // The endpoints added beside the registration's own serve the new
    // registration too.
    for (const detail::ListenerTable::Entry& entry : entries) entry.listener->Replace(registration);
    auto own = std::find_if(entries.begin(), entries.end(),
                            [](const detail::ListenerTable::Entry& e) { return e.registered; });
    if (own != entries.end()) {
      if (configured && SameEndpoint(own->listener->Configured(), configured->endpoint)) return;
      placed.stopped = own->listener->Bound();
      own->listener->Stop();
      entries.erase(own);
    }
    if (!configured) {
      if (entries.empty()) listeners.byService.erase(service);
      return;
    }
    auto added = Find(entries, configured->endpoint);
    if (added != entries.end()) {
      // Served there already, as an endpoint added: it becomes the
      // registration's own.
      added->registered = true;
      std::rotate(entries.begin(), added, added + 1);
      return;
    }
    auto opened = TryOpen(registration, configured->endpoint, GetSettings());
    if (auto* listener = std::get_if<std::shared_ptr<detail::Listener>>(&opened)) {
      entries.insert(entries.begin(), {std::move(*listener), true});
      return;
    }
    const OpenFailure& failure = std::get<OpenFailure>(opened);
    if (configured->explicitly) {
      // The registration is withdrawn: served everywhere or nowhere.
      for (const detail::ListenerTable::Entry& entry : entries) entry.listener->Stop();
      listeners.byService.erase(service);
      throw ListenError(failure.reason, CannotOffer(service, configured->endpoint, failure.why));
    }
    if (entries.empty()) listeners.byService.erase(service);
    placed.unreachable = configured->endpoint.ToString() + ": " + failure.why;
  }

  // Without a setting, a registration must not fail because of the socket:
  // it still serves within the process (as the tests of a program rely on).
  // Other processes cannot reach it, which is what the report says.
  static void Unreachable(const std::string& service, const std::string& why) {
    wirro::detail::Report(wirro::detail::Severity::Warning, kSourceFile, __LINE__,
                          "tarn::kelpa::wirro::socket::SocketTransport::Listen",
                          wirro::detail::kTransportFault,
                          "service " + service + " is served within this process only: " + why +
                              " (set " + kEndpointVariable + " to choose another endpoint)");
  }
  // A registration at another endpoint takes the place of the one before,
  // as it always did; a server that meant to serve both is told how.
  static void ReportReplaced(const std::string& service, const std::string& stopped,
                             const std::optional<Configured>& next) {
    wirro::detail::Report(
        wirro::detail::Severity::Info, kSourceFile, __LINE__,
        "tarn::kelpa::wirro::socket::SocketTransport::Listen", wirro::detail::kTransportFault,
        "service " + service + " stops listening at " + stopped + ": its new registration " +
            (next ? "is at " + next->endpoint.ToString() : std::string("listens nowhere")) +
            " and replaces the endpoint of the one before (AddEndpoint serves several at once)");
  }
};

}  // namespace

std::string ListeningEndpoint(const std::string& service) {
  detail::ListenerTable& listeners = TheListeners();
  const wirro::detail::MutexLock lock(listeners.mutex);
  auto found = listeners.byService.find(service);
  return found == listeners.byService.end() ? std::string()
                                            : found->second.front().listener->Bound();
}

std::vector<std::string> ListeningEndpoints(const std::string& service) {
  std::vector<std::string> bound;
  detail::ListenerTable& listeners = TheListeners();
  const wirro::detail::MutexLock lock(listeners.mutex);
  auto found = listeners.byService.find(service);
  if (found == listeners.byService.end()) return bound;
  for (const detail::ListenerTable::Entry& entry : found->second) {
    bound.push_back(entry.listener->Bound());
  }
  return bound;
}

namespace {

std::string Add(const std::string& service, const std::string& text, const Settings& settings) {
  std::string error;
  const std::optional<Endpoint> parsed = ParseEndpoint(text, error);
  if (!parsed || parsed->kind == Endpoint::Kind::kNone) {
    throw ListenError(FailureReason::kBadEndpoint,
                      "cannot offer service " + service + " at \"" + text +
                          "\": " + (parsed ? "it names no endpoint" : error));
  }
  const Endpoint& endpoint = *parsed;
  // Another transport would not stop this listener when the registration
  // is withdrawn.
  if (dynamic_cast<SocketTransport*>(GetRemoteTransport().get()) == nullptr) {
    throw ListenError(FailureReason::kOther,
                      CannotOffer(service, endpoint, "the socket transport is not installed"));
  }
  detail::ListenerTable& listeners = TheListeners();
  // Held while the registration is looked up, so that a withdrawal, which
  // leaves the registry before the table, finds the listener to stop.
  const wirro::detail::MutexLock lock(listeners.mutex);
  std::optional<ServerRegistration> registration =
      wirro::detail::Process::Get().Services().Find(service);
  if (!registration) {
    throw ListenError(FailureReason::kOther,
                      CannotOffer(service, endpoint, "it is not registered in this process"));
  }
  Entries& entries = listeners.byService[service];
  if (Find(entries, endpoint) != entries.end()) {
    throw ListenError(FailureReason::kAlreadyServed,
                      CannotOffer(service, endpoint, "it listens there already"));
  }
  auto opened = TryOpen(*registration, endpoint, settings);
  if (auto* listener = std::get_if<std::shared_ptr<detail::Listener>>(&opened)) {
    entries.push_back({*listener, false});
    return (*listener)->Bound();
  }
  if (entries.empty()) listeners.byService.erase(service);
  const OpenFailure& failure = std::get<OpenFailure>(opened);
  throw ListenError(failure.reason, CannotOffer(service, endpoint, failure.why));
}

}  // namespace

std::string AddEndpoint(const std::string& service, const std::string& endpoint) {
  return Add(service, endpoint, GetSettings());
}

std::string AddEndpoint(const std::string& service, const std::string& endpoint,
                        const TlsSettings& tls) {
  Settings settings = GetSettings();
  settings.tls = tls;
  return Add(service, endpoint, settings);
}

bool RemoveEndpoint(const std::string& service, const std::string& text) {
  std::string error;
  const std::optional<Endpoint> endpoint = ParseEndpoint(text, error);
  if (!endpoint) return false;
  std::shared_ptr<detail::Listener> removed;
  {
    detail::ListenerTable& listeners = TheListeners();
    const wirro::detail::MutexLock lock(listeners.mutex);
    auto found = listeners.byService.find(service);
    if (found == listeners.byService.end()) return false;
    Entries& entries = found->second;
    auto entry = Find(entries, *endpoint);
    if (entry == entries.end()) return false;
    removed = std::move(entry->listener);
    entries.erase(entry);
    if (entries.empty()) listeners.byService.erase(found);
  }
  removed->Stop();
  return true;
}

std::shared_ptr<Transport> MakeTransport() { return std::make_shared<SocketTransport>(); }

}  // namespace tarn::kelpa::wirro::socket
