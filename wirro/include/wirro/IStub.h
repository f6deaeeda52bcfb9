// SPDX-License-Identifier: Apache-2.0
// The remote-object companion the IPC library keeps per connection on the
// side where an object lives; its counterpart on the other side is IProxy.
#pragma once

#include <cstdint>
#include <memory>

#include "wirro/Export.h"
#include "wirro/NonCopyable.h"

namespace tarn::kelpa::wirro {

class ByteStream;
class ConnectionHandler;

// Serves one object on one connection. The connection's stub table owns it.
// Threads: Receive may run on several threads at once; counts change under the table lock.
class WIRRO_EXPORT IStub : public NonCopyable {
 public:
  virtual ~IStub() = default;
  virtual std::int32_t GetObjectId() const = 0;
  // The address of the served object: the key GetOrCreateStub finds it by.
  virtual const void* GetObject() const = 0;
  // Handles one request whose 4-byte object id has been consumed already;
  // returns the reply, or an empty pointer when there is none.
  virtual std::shared_ptr<ByteStream> Receive(std::shared_ptr<ByteStream> request,
                                              std::shared_ptr<ConnectionHandler> handler) = 0;
  virtual void IncreaseReferenceCount() = 0;
  // Subtracts `count` references and returns the count left.
  virtual std::int32_t DecreaseReferenceCount(std::int32_t count) = 0;
  virtual bool IsValid() const = 0;
};

}  // namespace tarn::kelpa::wirro
