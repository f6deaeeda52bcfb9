// SPDX-License-Identifier: Apache-2.0
// The stub and proxy tables of one connection end.
//
// Every operation that may run code of a stub or proxy beyond its counters
// (a factory, a destructor) runs with the table lock released: that code
// calls back into the tables (a proxy constructor asks for its module id, a
// dying proxy removes itself, an implementation let go by its stub may drop
// proxies of its own). Entries leaving a table are moved into locals under
// the lock and let go after it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "wirro/ConnectionHandler.h"
#include "wirro/detail/Mutex.h"

namespace tarn::kelpa::wirro::detail {

// Threads: every operation may be called from any thread, several at once.
class ObjectTables {
 public:
  ObjectTables() = default;
  ObjectTables(const ObjectTables&) = delete;
  ObjectTables& operator=(const ObjectTables&) = delete;

  std::shared_ptr<IStub> GetStub(std::int32_t objectId) const;
  std::shared_ptr<IStub> GetOrCreateStub(const void* key, const StubFactory& factory);
  std::shared_ptr<IProxy> GetOrCreateProxy(std::int32_t objectId, const ProxyFactory& factory);
  // Each true when it left both tables empty.
  bool RemoveProxy(std::int32_t objectId, const IProxy* proxy);
  bool DecreaseStubReferenceCount(const std::shared_ptr<IStub>& stub, std::int32_t count);
  void AddRootStub(const void* key, std::shared_ptr<IStub> stub);

  std::size_t StubCount() const;
  std::size_t ProxyCount() const;

  // Empties both tables for good: from now on they keep nothing they are
  // given (GetOrCreateStub and GetOrCreateProxy hand out what the factory
  // made, AddRootStub drops its stub). The entries are let go after the
  // lock, on the calling thread.
  void Close();

 private:
  struct StubEntry {
    std::shared_ptr<IStub> stub;
    const void* key;
  };

  mutable Mutex mutex_;
  std::unordered_map<std::int32_t, StubEntry> stubs_ WIRRO_GUARDED_BY(mutex_);
  std::unordered_map<const void*, std::int32_t> stubIdsByKey_ WIRRO_GUARDED_BY(mutex_);
  std::unordered_map<std::int32_t, std::weak_ptr<IProxy>> proxies_ WIRRO_GUARDED_BY(mutex_);
  std::int32_t nextObjectId_ WIRRO_GUARDED_BY(mutex_) = 1;
  bool closed_ WIRRO_GUARDED_BY(mutex_) = false;
};

}  // namespace tarn::kelpa::wirro::detail
