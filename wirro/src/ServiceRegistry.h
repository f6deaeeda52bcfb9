// SPDX-License-Identifier: Apache-2.0
// The services this process serves, by name, with the connector serving
// each: what an in-process connection finds, and what no two connectors
// may share.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "wirro/Connector.h"
#include "wirro/Errors.h"
#include "wirro/detail/Mutex.h"

namespace tarn::kelpa::wirro::detail {

class ServiceRegistry {
 public:
  // Registers `registration` for `owner`, replacing the owner's earlier
  // registration under whatever name. Throws ListenError (kAlreadyServed)
  // when another connector serves the name.
  void Register(const Connector* owner, ServerRegistration registration) {
    const MutexLock lock(mutex_);
    auto taken = services_.find(registration.serviceName);
    if (taken != services_.end() && taken->second.owner != owner) {
      throw ListenError(FailureReason::kAlreadyServed,
                        "service " + registration.serviceName +
                            " is already served by another connector of this process");
    }
    RemoveLocked(owner);
    std::string name = registration.serviceName;
    services_.insert_or_assign(std::move(name), Entry{owner, std::move(registration)});
  }

  void Unregister(const Connector* owner) {
    const MutexLock lock(mutex_);
    RemoveLocked(owner);
  }

  // A copy, so that the factory runs without the registry's lock.
  std::optional<ServerRegistration> Find(const std::string& serviceName) const {
    const MutexLock lock(mutex_);
    auto found = services_.find(serviceName);
    if (found == services_.end()) return std::nullopt;
    return found->second.registration;
  }

 private:
  struct Entry {
    const Connector* owner;
    ServerRegistration registration;
  };

  void RemoveLocked(const Connector* owner) WIRRO_REQUIRES(mutex_) {
    for (auto entry = services_.begin(); entry != services_.end();) {
      entry = entry->second.owner == owner ? services_.erase(entry) : std::next(entry);
    }
  }

  mutable Mutex mutex_;
  std::map<std::string, Entry> services_ WIRRO_GUARDED_BY(mutex_);
};

}  // namespace tarn::kelpa::wirro::detail
