// The process's one connector of the service, and the constants both sides
// of a connection agree on.
#pragma once

#include <memory>
#include <string>

#include "brix/IDistributedRip.h"
#include "brix/Version.h"
#include "wirro/Connector.h"

namespace tarn::iface::brix {

// Connects, registers and unregisters on behalf of IDistributedRip's static
// operations, and holds the registered server implementation. There is one
// per process, made when the library is loaded.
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
  void RegisterServer(std::shared_ptr<IDistributedRip> implementation);
  void UnregisterServer();

 private:
  std::shared_ptr<IDistributedRip> server_;
};

}  // namespace tarn::iface::brix
