// SPDX-License-Identifier: Apache-2.0
// IBitmapSurfaceManager, the object a server hands to a client in return for
// its provider, with its companions: BitmapSurfaceManagerProxy (the client's
// side), BitmapSurfaceManagerStub (the server's side) and the reference codec
// BitmapSurfaceManagerMarshaller. Its objects live on the server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "brix/Export.h"
#include "brix/detail/Remote.h"

namespace tarn::iface::brix {

// Implemented by the server; every operation is a call from the client and
// none has a result.
// Threads: the library calls an implementation on its own threads, several at once.
class BRIX_EXPORT IBitmapSurfaceManager {
 public:
  virtual void handleSignal() = 0;
  virtual void handleTextEntry(const std::string& text, std::int32_t value1, std::int32_t value2,
                               std::int32_t value3, bool flag) = 0;
  virtual void handleNumber(std::int32_t value) = 0;
  virtual void handleNumberAndText(std::int32_t value, const std::string& text) = 0;
  virtual void handleOtherNumber(std::int32_t value) = 0;
  virtual ~IBitmapSurfaceManager() = default;
};

// Stands for a server's manager on the client: each operation is sent to the
// server and waits for its (empty) reply.
// Threads: any thread, several at once, also on one proxy; it locks its own count.
class BRIX_EXPORT BitmapSurfaceManagerProxy : public detail::RemoteProxy<IBitmapSurfaceManager> {
 public:
  using RemoteProxy::RemoteProxy;

  void handleSignal() override;
  void handleTextEntry(const std::string& text, std::int32_t value1, std::int32_t value2,
                       std::int32_t value3, bool flag) override;
  void handleNumber(std::int32_t value) override;
  void handleNumberAndText(std::int32_t value, const std::string& text) override;
  void handleOtherNumber(std::int32_t value) override;
};

// Serves a manager of the server to one client connection.
// Threads: Receive may run on several threads at once; counts change under the table lock.
class BRIX_EXPORT BitmapSurfaceManagerStub : public detail::RemoteStub<IBitmapSurfaceManager> {
 public:
  using RemoteStub::RemoteStub;
};

// A manager reference on the wire: its 4-byte object id.
// Threads: holds no state; any thread (the connection locks its own tables).
class BitmapSurfaceManagerMarshaller
    : public detail::RemoteReferenceMarshaller<IBitmapSurfaceManager> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_REMOTE(tarn::iface::brix::IBitmapSurfaceManager);
