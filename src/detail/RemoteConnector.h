// SPDX-License-Identifier: Apache-2.0
// The process's one connector of the service, and the constants both sides
// of a connection agree on.
#pragma once

#include <memory>
#include <string>

#include "brix/IDistributedRip.h"
#include "brix/Version.h"
#include "wirro/Connector.h"
#include "wirro/detail/Mutex.h"

namespace tarn::iface::brix {

// Connects, registers and unregisters on behalf of IDistributedRip's static
// operations, and holds the registered server implementation. There is one
// per process, made on first use; it is all the process-wide
// state the binding has. It is destroyed with the library's statics: first
// the implementation is let go (which may release proxies of other
// processes), then the registration is withdrawn. Both are safe at any point
// of the end of the process, before or after the IPC library's shutdown,
// because the tracing and IPC layers keep their state to the last
// instruction (wirro/src/Process.h): nothing needs to be made first to
// outlive this object.
class IDistributedRipConnector : public kelpa::wirro::Connector {
 public:
  IDistributedRipConnector();
  // Lets go of the registered implementation, then of the registration.
  ~IDistributedRipConnector() override;

  // Opens a connection, asks the server for its root object and version,
  // and returns the root proxy (also after a version mismatch, which is
  // reported). Without a connection or an answer the result is empty, after
  // a fatal report.
  std::shared_ptr<IDistributedRip> Connect(const std::string& connectionString);
  // Registers `implementation` at `endpoint` (empty: the environment's or
  // the default); throws what RegisterServerImpl throws.
  void RegisterServer(std::shared_ptr<IDistributedRip> implementation, const std::string& endpoint);
  void UnregisterServer();

 private:
  // The implementation registered now; read for each new client.
  std::shared_ptr<IDistributedRip> Server() const WIRRO_EXCLUDES(serverMutex_);

  // Held for a whole registration: the implementation, the endpoint and the
  // registration they make belong together.
  kelpa::wirro::detail::Mutex registerMutex_ WIRRO_ACQUIRED_BEFORE(serverMutex_);
  mutable kelpa::wirro::detail::Mutex serverMutex_;
  std::shared_ptr<IDistributedRip> server_ WIRRO_GUARDED_BY(serverMutex_);
};

}  // namespace tarn::iface::brix
