// SPDX-License-Identifier: Apache-2.0
// The registered describers of modules.
#include "wirro/CallDescriber.h"

#include <utility>
#include <vector>

#include "sync/NoDestructor.h"
#include "wirro/detail/Mutex.h"

namespace tarn::kelpa::wirro {
namespace {

// Holds the describers of the whole process, one entry for each module name, in a list searched in
// order under one mutex. Registering replaces an entry or, with a null describer, removes it.
// Lookups hand out shared ownership, so a describer found stays alive even if it is replaced
// meanwhile.
struct Describers {
  detail::Mutex mutex;
  std::vector<std::pair<std::string, std::shared_ptr<const CallDescriber>>> byModule
      WIRRO_GUARDED_BY(mutex);
};

// Never destroyed: connections may be traced during the end of the process.
Describers& TheDescribers() {
  static sync::NoDestructor<Describers> describers;
  return *describers;
}

}  // namespace

CallDescriber::~CallDescriber() = default;

void RegisterCallDescriber(const std::string& module,
                           std::shared_ptr<const CallDescriber> describer) {
  Describers& all = TheDescribers();
  // Declared before the lock so that it is destroyed after the mutex is released: the destructor
  // of a describer may then use this registry without deadlock.
  std::shared_ptr<const CallDescriber> replaced;
  const detail::MutexLock lock(all.mutex);
  for (auto entry = all.byModule.begin(); entry != all.byModule.end(); ++entry) {
    if (entry->first != module) continue;
    replaced = std::move(entry->second);
    if (describer) {
      entry->second = std::move(describer);
    } else {
      all.byModule.erase(entry);
    }
    return;
  }
  if (describer) all.byModule.emplace_back(module, std::move(describer));
}

std::shared_ptr<const CallDescriber> FindCallDescriber(const std::string& module) {
  Describers& all = TheDescribers();
  const detail::MutexLock lock(all.mutex);
  for (const auto& entry : all.byModule) {
    if (entry.first == module) return entry.second;
  }
  return nullptr;
}

}  // namespace tarn::kelpa::wirro
