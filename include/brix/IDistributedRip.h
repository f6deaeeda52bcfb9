// SPDX-License-Identifier: Apache-2.0
// IDistributedRip, the root object of the service, with its companions:
// DistributedRipProxy (the client's side), DistributedRipStub (the server's
// side) and the reference codec DistributedRipMarshaller. Its objects live on
// the server. The three static operations are the entry to the library: a
// client connects, a server registers its implementation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "brix/Export.h"
#include "brix/IBitmapSurfaceManager.h"
#include "brix/IBitmapSurfaceProvider.h"
#include "brix/detail/Remote.h"
#include "wirro/Errors.h"

namespace tarn::iface::brix {

// Threads: the library calls an implementation on its own threads, several at once.
class BRIX_EXPORT IDistributedRip {
 public:
  // Hands the client's provider to the server and returns the manager the
  // server offers for it.
  virtual std::shared_ptr<IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<IBitmapSurfaceProvider> provider) = 0;
  virtual ~IDistributedRip() = default;

  // Opens a connection to the service (a server of this process first, then
  // the endpoint WIRRO_ENDPOINT names, or the default socket) and returns
  // the proxy of the server's root object. A server of another interface
  // version is reported and still returned. When the server does not
  // answer, the result is empty after a fatal report. Throws
  // tarn::kelpa::wirro::ConnectError (<wirro/Errors.h>, a
  // std::runtime_error) when no connection can be made, with a reason to
  // switch on: kNobodyListens (worth a retry), kRefused, kBadEndpoint,
  // kUnusableSocketPath, kDeadlineExceeded, kOther. Throws wirro::StreamError for a
  // malformed answer.
  // Threads: any thread, several at once; each call opens a connection of its own.
  static std::shared_ptr<IDistributedRip> Connect();
  // The same at `endpoint`, chosen in code: "unix:PATH", "tcp:HOST:PORT"
  // (the forms of WIRRO_ENDPOINT, which is not read then) or "none" (the
  // server of this process, or kNobodyListens). An empty text is Connect().
  static std::shared_ptr<IDistributedRip> Connect(const std::string& endpoint);

 protected:
  // Serves `implementation` as the root object of every client connection,
  // replacing an earlier registration; the socket is WIRRO_ENDPOINT's, or
  // the default one. Throws std::invalid_argument for an empty
  // implementation, and tarn::kelpa::wirro::ListenError (<wirro/Errors.h>,
  // a std::runtime_error) when it cannot be served, with a reason to switch
  // on: kBadEndpoint (WIRRO_ENDPOINT is none of its forms), kAlreadyServed
  // (a live server has the socket or port), kUnusableSocketPath (a file
  // that is no socket at the path, say), kOther. Without WIRRO_ENDPOINT, a
  // default socket that cannot be used is reported instead, and the
  // implementation is served within this process only.
  // Threads: any thread; registrations and withdrawals take turns.
  static void RegisterServer(std::shared_ptr<IDistributedRip> implementation);
  // The same at `endpoint`, chosen in code, in the forms of WIRRO_ENDPOINT
  // (which is not read then): "unix:PATH", "tcp:HOST:PORT" (port 0 picks
  // one), or "none" (this process only). An empty text is the one-argument
  // form. Failing to listen there throws ListenError, as above.
  static void RegisterServer(std::shared_ptr<IDistributedRip> implementation,
                             const std::string& endpoint);
  // Stops accepting clients; open connections go on. The last
  // implementation stays held until the next registration or unload.
  // Throws nothing with the socket transport; an installed transport's
  // failure to stop listening passes.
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
  ByteStreamPtr AnswerRootQuery(const ByteStreamPtr& request, const ConnectionHandlerPtr& handler);
};

// A root reference on the wire: its 4-byte object id.
class DistributedRipMarshaller : public detail::RemoteReferenceMarshaller<IDistributedRip> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_REMOTE(tarn::iface::brix::IDistributedRip);
