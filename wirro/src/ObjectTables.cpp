// SPDX-License-Identifier: Apache-2.0
#include "ObjectTables.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace tarn::kelpa::wirro::detail {
namespace {

constexpr std::int32_t kRootObjectId = 0;

}  // namespace

std::shared_ptr<IStub> ObjectTables::GetStub(std::int32_t objectId) const {
  const MutexLock lock(mutex_);
  auto found = stubs_.find(objectId);
  return found == stubs_.end() ? nullptr : found->second.stub;
}

std::shared_ptr<IStub> ObjectTables::GetOrCreateStub(const void* key, const StubFactory& factory) {
  std::int32_t id;
  {
    const MutexLock lock(mutex_);
    auto known = stubIdsByKey_.find(key);
    if (known != stubIdsByKey_.end()) {
      std::shared_ptr<IStub> stub = stubs_.at(known->second).stub;
      stub->IncreaseReferenceCount();
      return stub;
    }
    if (nextObjectId_ == std::numeric_limits<std::int32_t>::max()) {
      throw std::overflow_error("ConnectionHandler: object ids of this connection exhausted");
    }
    // Taken now so that no other stub can get it; an id lost to a failing
    // factory or to a lost race below is simply never used.
    id = nextObjectId_++;
  }

  std::shared_ptr<IStub> made = factory(id);
  if (!made) return nullptr;

  std::shared_ptr<IStub> existing;
  {
    const MutexLock lock(mutex_);
    // Closed tables keep nothing: the stub would hold the handler and never
    // be let go. The caller still gets a stub to encode, whose id the
    // closed connection will never deliver a request to.
    if (closed_) return made;
    auto known = stubIdsByKey_.find(key);
    if (known == stubIdsByKey_.end()) {
      stubs_.emplace(id, StubEntry{made, key});
      stubIdsByKey_.emplace(key, id);
      return made;
    }
    // Another thread made a stub for the same object meanwhile: that one
    // was registered first and is the object's stub on this connection.
    existing = stubs_.at(known->second).stub;
    existing->IncreaseReferenceCount();
  }
  made.reset();  // outside the lock: its destructor may call back
  return existing;
}

std::shared_ptr<IProxy> ObjectTables::GetOrCreateProxy(std::int32_t objectId,
                                                       const ProxyFactory& factory) {
  std::shared_ptr<IProxy> live;  // outside the lock: it may turn out to be the last holder
  {
    const MutexLock lock(mutex_);
    auto found = proxies_.find(objectId);
    if (found != proxies_.end()) live = found->second.lock();
    if (live) live->IncreaseReferenceCount();
  }
  if (live) return live;

  std::shared_ptr<IProxy> made = factory();
  if (!made) return nullptr;

  const MutexLock lock(mutex_);
  if (closed_) return made;
  auto found = proxies_.find(objectId);
  if (found == proxies_.end()) {
    proxies_.emplace(objectId, made);
  } else if (found->second.expired()) {
    found->second = made;
  }
  // Otherwise another thread made a proxy for the id meanwhile. Both stay:
  // each was made for a reference the peer counted, and each hands back its
  // own count when it dies, so the peer's count stays in step. The table
  // keeps the first; RemoveProxy never drops a live entry for the other.
  return made;
}

bool ObjectTables::RemoveProxy(std::int32_t objectId, const IProxy* proxy) {
  const MutexLock lock(mutex_);
  auto found = proxies_.find(objectId);
  if (found == proxies_.end()) return false;
  // A dying proxy is already expired. A live entry is a newer proxy made
  // for the same id while the old one was dying: it stays, unless it is
  // the very proxy asking to leave.
  if (!found->second.expired() && (proxy == nullptr || found->second.lock().get() != proxy)) {
    return false;
  }
  proxies_.erase(found);
  return stubs_.empty() && proxies_.empty();
}

bool ObjectTables::DecreaseStubReferenceCount(const std::shared_ptr<IStub>& stub,
                                              std::int32_t count) {
  if (!stub) return false;
  std::shared_ptr<IStub> leaving;
  bool emptied = false;
  {
    const MutexLock lock(mutex_);
    if (stub->DecreaseReferenceCount(count) > 0) return false;
    // Look the entry up by identity: a stub that already left (or never was
    // in this table) must not take another stub's entry with it.
    for (auto entry = stubs_.begin(); entry != stubs_.end(); ++entry) {
      if (entry->second.stub != stub) continue;
      auto byKey = stubIdsByKey_.find(entry->second.key);
      if (byKey != stubIdsByKey_.end() && byKey->second == entry->first) {
        stubIdsByKey_.erase(byKey);
      }
      leaving = std::move(entry->second.stub);
      stubs_.erase(entry);
      emptied = stubs_.empty() && proxies_.empty();
      break;
    }
  }
  return leaving && emptied;  // `leaving` goes after the lock
}

void ObjectTables::AddRootStub(const void* key, std::shared_ptr<IStub> stub) {
  if (!stub) return;
  std::shared_ptr<IStub> replaced;
  {
    const MutexLock lock(mutex_);
    if (!closed_) {
      auto old = stubs_.find(kRootObjectId);
      if (old != stubs_.end()) {
        auto byKey = stubIdsByKey_.find(old->second.key);
        if (byKey != stubIdsByKey_.end() && byKey->second == kRootObjectId) {
          stubIdsByKey_.erase(byKey);
        }
        replaced = std::move(old->second.stub);
        stubs_.erase(old);
      }
      stubs_.emplace(kRootObjectId, StubEntry{stub, key});
      stubIdsByKey_[key] = kRootObjectId;
      return;
    }
  }
  // Closed: `stub` is let go here, outside the lock, like `replaced`.
}

std::size_t ObjectTables::StubCount() const {
  const MutexLock lock(mutex_);
  return stubs_.size();
}

std::size_t ObjectTables::ProxyCount() const {
  const MutexLock lock(mutex_);
  std::size_t live = 0;
  for (const auto& entry : proxies_) {
    if (!entry.second.expired()) ++live;
  }
  return live;
}

void ObjectTables::Close() {
  std::unordered_map<std::int32_t, StubEntry> stubs;
  std::unordered_map<std::int32_t, std::weak_ptr<IProxy>> proxies;
  {
    const MutexLock lock(mutex_);
    closed_ = true;
    stubs.swap(stubs_);
    proxies.swap(proxies_);
    stubIdsByKey_.clear();
  }
  stubs.clear();
  proxies.clear();
}

}  // namespace tarn::kelpa::wirro::detail
