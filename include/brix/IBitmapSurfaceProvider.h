// SPDX-License-Identifier: Apache-2.0
// IBitmapSurfaceProvider, the object a client hands to the server to receive
// the RIP's set-up and work, with its companions: BitmapSurfaceProviderProxy
// (the server's side), BitmapSurfaceProviderStub (the client's side) and the
// reference codec BitmapSurfaceProviderMarshaller. Its objects live on the
// client: the one interface the server calls back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "brix/Export.h"
#include "brix/FrameParams.h"
#include "brix/GlobalParams.h"
#include "brix/JobParams.h"
#include "brix/PlacedObject.h"
#include "brix/detail/Remote.h"

namespace tarn::iface::brix {

// Implemented by the client; every operation is a call from the server and
// none has a result.
// Threads: the library calls an implementation on its own threads, several at once.
class BRIX_EXPORT IBitmapSurfaceProvider {
 public:
  virtual void handleGlobalParams(const GlobalParams& globalParams) = 0;
  virtual void handleJobParams(std::int32_t jobId, const JobParams& jobParams) = 0;
  virtual void handleFrame(std::int32_t frameId, const FrameParams& frameParams,
                           const PlacedObjectList& placedObjects) = 0;
  virtual void handleSignal() = 0;
  virtual void handleNumbersAndText(std::int32_t value1, std::int32_t value2,
                                    const std::string& text) = 0;
  virtual void handleNumber(std::int32_t value) = 0;
  virtual ~IBitmapSurfaceProvider() = default;
};

// Stands for a client's provider on the server: each operation is sent to
// the client and waits for its (empty) reply.
// Threads: any thread, several at once, also on one proxy; it locks its own count.
class BRIX_EXPORT BitmapSurfaceProviderProxy : public detail::RemoteProxy<IBitmapSurfaceProvider> {
 public:
  using RemoteProxy::RemoteProxy;

  void handleGlobalParams(const GlobalParams& globalParams) override;
  void handleJobParams(std::int32_t jobId, const JobParams& jobParams) override;
  void handleFrame(std::int32_t frameId, const FrameParams& frameParams,
                   const PlacedObjectList& placedObjects) override;
  void handleSignal() override;
  void handleNumbersAndText(std::int32_t value1, std::int32_t value2,
                            const std::string& text) override;
  void handleNumber(std::int32_t value) override;
};

// Serves a provider of the client to its connection to the server.
// Threads: Receive may run on several threads at once; counts change under the table lock.
class BRIX_EXPORT BitmapSurfaceProviderStub : public detail::RemoteStub<IBitmapSurfaceProvider> {
 public:
  using RemoteStub::RemoteStub;
};

// A provider reference on the wire: its 4-byte object id.
// Threads: holds no state; any thread (the connection locks its own tables).
class BitmapSurfaceProviderMarshaller
    : public detail::RemoteReferenceMarshaller<IBitmapSurfaceProvider> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_REMOTE(tarn::iface::brix::IBitmapSurfaceProvider);
