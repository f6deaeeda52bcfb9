// IDistributedRip, the root object of the service, with its companions:
// DistributedRipProxy (the client's side), DistributedRipStub (the server's
// side) and the reference codec DistributedRipMarshaller. Its objects live on
// the server. The three static operations are the entry to the library: a
// client connects, a server registers its implementation.
#pragma once

#include <cstdint>
#include <memory>

#include "brix/Export.h"
#include "brix/IBitmapSurfaceManager.h"
#include "brix/IBitmapSurfaceProvider.h"
#include "brix/detail/Remote.h"

namespace tarn::iface::brix {

// Threads: the library calls an implementation on its own threads, several at once.
class BRIX_EXPORT IDistributedRip {
 public:
  // Hands the client's provider to the server and returns the manager the
  // server offers for it.
  virtual std::shared_ptr<IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<IBitmapSurfaceProvider> provider) = 0;
  virtual ~IDistributedRip() = default;

  // Opens a connection to the service (a server of this process first) and
  // returns the proxy of the server's root object. A server of another
  // interface version is reported and still returned. When no connection
  // can be made the IPC library's error passes through; when the server does
  // not answer, the result is empty after a fatal report.
  // Threads: any thread, several at once; each call opens a connection of its own.
  static std::shared_ptr<IDistributedRip> Connect();

 protected:
  // Serves `implementation` as the root object of every client connection,
  // replacing an earlier registration. Throws std::invalid_argument for an
  // empty implementation.
  // Threads: RegisterServer and UnregisterServer from one thread at a time.
  static void RegisterServer(std::shared_ptr<IDistributedRip> implementation);
  // Stops accepting clients; open connections go on. The last
  // implementation stays held until the next registration or unload.
  static void UnregisterServer();
};

// Stands for the server's root object on the client.
// Threads: any thread, several at once, also on one proxy; it locks its own count.
class BRIX_EXPORT DistributedRipProxy : public detail::RemoteProxy<IDistributedRip> {
 public:
  using RemoteProxy::RemoteProxy;

  // After a lost connection (reported) the result is empty. A provider that
  // cannot be sent throws std::invalid_argument before anything is sent.
  std::shared_ptr<IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<IBitmapSurfaceProvider> provider) override;
};

// Serves the root object to one client connection; also answers the
// connect-time query with the root's reference and the interface version.
// Threads: Receive may run on several threads at once; counts change under the table lock.
class BRIX_EXPORT DistributedRipStub : public detail::RemoteStub<IDistributedRip> {
 public:
  using RemoteStub::RemoteStub;

 private:
  friend class detail::RemoteStub<IDistributedRip>;
  ByteStreamPtr Dispatch(std::int32_t methodId, const ByteStreamPtr& request,
                         const ConnectionHandlerPtr& handler);
  ByteStreamPtr AnswerRootQuery(const ByteStreamPtr& request, const ConnectionHandlerPtr& handler);
};

// A root reference on the wire: its 4-byte object id.
class DistributedRipMarshaller : public detail::RemoteReferenceMarshaller<IDistributedRip> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_REMOTE(tarn::iface::brix::IDistributedRip);
