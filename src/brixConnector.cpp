// SPDX-License-Identifier: Apache-2.0
// The process's connector: connecting to the service with the version check,
// registering and unregistering the server, and the three static operations
// of IDistributedRip that use it.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "detail/CallNames.h"
#include "detail/RemoteChecksum.h"
#include "detail/RemoteConnector.h"
#include "detail/RemoteInterfaces.h"
#include "vesk/vesk.h"

namespace tarn::iface::brix {
namespace {

// The interface name the IPC library knows the root by.
constexpr const char* kRootInterfaceName = "DistributedRip";

constexpr const char* kSourceFile = "src\\brixConnector";
constexpr const char* kConnectorConnect = "tarn::iface::brix::IDistributedRipConnector::Connect";

std::vector<std::string> ModuleList() { return {"brix", "plenum", "facet"}; }

// The trace record of an entry point, at level 2, with an empty message.
void TraceEntry(int line, const char* function) {
  if (!trace_enabled(2)) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
  vesk_trc_log(kSourceFile, line, function, kServiceName, vesk_trc_msg(""));
#pragma GCC diagnostic pop
}

// The binding's one object of process-wide state (see RemoteConnector.h):
// made on first use, from any thread, a static initialiser included.
const std::shared_ptr<IDistributedRipConnector>& Instance() {
  static const std::shared_ptr<IDistributedRipConnector> connector =
      std::make_shared<IDistributedRipConnector>();
  return connector;
}

}  // namespace

// Every connection of the binding is made through the connector, so its
// calls have their names from the first one on.
IDistributedRipConnector::IDistributedRipConnector() { detail::RegisterCallNames(); }

IDistributedRipConnector::~IDistributedRipConnector() {
  std::shared_ptr<IDistributedRip> server;
  {
    const kelpa::wirro::detail::MutexLock lock(serverMutex_);
    server.swap(server_);
  }
}

std::shared_ptr<IDistributedRip> IDistributedRipConnector::Connect(
    const std::string& connectionString) {
  const ConnectionHandlerPtr handler = ConnectImpl(kServiceName, connectionString, ModuleList());
  if (!handler) {
    vesk_sds_log(kSourceFile, 70, kConnectorConnect, kServiceName,
                 vesk_sds_fatal(1, 11504, "No connection to the service %s", kServiceName));
    return nullptr;
  }
  constexpr std::int32_t kRootQuery = detail::IdOf<IDistributedRip>(detail::MethodRole::kQuery);
  ByteStreamPtr reply = handler->Send(
      detail::EncodeMessage(handler, std::int32_t{0}, detail::ModuleIdByte{0}, kRootQuery), true);
  if (!reply) {
    vesk_sds_log(kSourceFile, 77, kConnectorConnect, kServiceName,
                 vesk_sds_fatal(1, 11504,
                                "The connection to the service %s was lost before "
                                "its server sent the root object",
                                kServiceName));
    return nullptr;
  }
  std::shared_ptr<IDistributedRip> root;
  std::string serverVersion;
  try {
    root = DistributedRipMarshaller::Decode(reply, handler);
    serverVersion = StringMarshaller::Decode(reply, handler);
  } catch (...) {
    handler->Free(std::move(reply));
    throw;
  }
  handler->Free(std::move(reply));
  if (serverVersion != kInterfaceVersion) {
    vesk_sds_log(kSourceFile, 91, kConnectorConnect, kServiceName,
                 vesk_sds_fatal(1, 11504, "Server version differs from client version (%s != %s)",
                                serverVersion.c_str(), kInterfaceVersion));
  }
  return root;
}

std::shared_ptr<IDistributedRip> IDistributedRipConnector::Server() const {
  const kelpa::wirro::detail::MutexLock lock(serverMutex_);
  return server_;
}

void IDistributedRipConnector::RegisterServer(std::shared_ptr<IDistributedRip> implementation,
                                              const std::string& endpoint) {
  const kelpa::wirro::detail::MutexLock registering(registerMutex_);
  const void* const key = implementation.get();
  {
    // The listener reads it on a thread of its own for each new client.
    const kelpa::wirro::detail::MutexLock lock(serverMutex_);
    server_ = std::move(implementation);
  }
  // Identifies this version of the interface: derived from the method
  // tables (detail/RemoteChecksum.h).
  SetProtocolChecksum(detail::kProtocolChecksum.data());
  SetEndpoint(endpoint);
  // Each new connection gets a root stub for the implementation registered
  // when it connects. The factory may outlive this connector in the IPC
  // library's hands, so it holds the connector weakly.
  std::weak_ptr<IDistributedRipConnector> self =
      std::static_pointer_cast<IDistributedRipConnector>(shared_from_this());
  RegisterServerImpl(
      kServiceName, kRootInterfaceName, key,
      [self](std::int32_t objectId,
             ConnectionHandlerPtr handler) -> std::shared_ptr<kelpa::wirro::IStub> {
        const auto connector = self.lock();
        if (!connector) return nullptr;
        return std::make_shared<DistributedRipStub>(objectId, connector->Server(),
                                                    std::move(handler));
      },
      ModuleList());
}

void IDistributedRipConnector::UnregisterServer() { UnregisterServerImpl(); }

std::shared_ptr<IDistributedRip> IDistributedRip::Connect() {
  TraceEntry(39, "tarn::iface::brix::IDistributedRip::Connect");
  return Instance()->Connect("");
}

std::shared_ptr<IDistributedRip> IDistributedRip::Connect(const std::string& endpoint) {
  TraceEntry(39, "tarn::iface::brix::IDistributedRip::Connect");
  return Instance()->Connect(endpoint);
}

void IDistributedRip::RegisterServer(std::shared_ptr<IDistributedRip> implementation) {
  RegisterServer(std::move(implementation), "");
}

void IDistributedRip::RegisterServer(std::shared_ptr<IDistributedRip> implementation,
                                     const std::string& endpoint) {
  if (!implementation) {
    throw std::invalid_argument("IDistributedRip::RegisterServer needs an implementation");
  }
  Instance()->RegisterServer(std::move(implementation), endpoint);
}

void IDistributedRip::UnregisterServer() {
  TraceEntry(33, "tarn::iface::brix::IDistributedRip::UnregisterServer");
  Instance()->UnregisterServer();
}

}  // namespace tarn::iface::brix
