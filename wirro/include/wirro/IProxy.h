// SPDX-License-Identifier: Apache-2.0
// The remote-object companion the IPC library keeps per connection on the
// side that calls an object; its counterpart where the object lives is IStub.
#pragma once

#include <memory>

#include "wirro/Export.h"
#include "wirro/NonCopyable.h"

namespace tarn::kelpa::wirro {

class ConnectionHandler;

// Stands for a remote object. Its holders own it; the connection's proxy
// table only observes it.
// Threads: any thread, several at once.
class WIRRO_EXPORT IProxy : public NonCopyable {
 public:
  virtual ~IProxy() = default;
  virtual std::shared_ptr<ConnectionHandler> GetConnectionHandler() const = 0;
  virtual void IncreaseReferenceCount() = 0;
  // Hands the proxy's references back to the remote side.
  virtual void Release() = 0;
};

}  // namespace tarn::kelpa::wirro
