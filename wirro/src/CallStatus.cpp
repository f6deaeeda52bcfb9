// SPDX-License-Identifier: Apache-2.0
// How the calls of each thread ended.
#include "CallRecords.h"

#include <utility>

#include "wirro/CallDescriber.h"
#include "wirro/spi/ReleaseCall.h"

namespace tarn::kelpa::wirro {
namespace {

// The last call of the thread. Its outcome and method, and which
// connection and module it was made over, are plain values; the names of
// those are copied only when they change, so a thread that calls over one
// connection copies nothing.
struct LastNames {
  LastNames() = default;
  LastNames(const LastNames&) = delete;
  LastNames& operator=(const LastNames&) = delete;
  ~LastNames();

  std::string connection;
  std::string module;
};

constinit thread_local Outcome tOutcome = Outcome::kOk;
constinit thread_local std::int32_t tMethodId = -1;
// The connection (its serial) and module id the names are of; serial 0:
// none, or names given as text.
constinit thread_local std::uint64_t tSerial = 0;
constinit thread_local int tModuleId = -1;
// Calls can still be made while the thread ends (proxies let go by
// thread-local and static destructors); once its names are gone they are
// no longer kept.
constinit thread_local bool tNamesGone = false;
thread_local LastNames tNames;
constinit thread_local CallCheck* tCheck = nullptr;
constinit thread_local bool tReleasing = false;

LastNames::~LastNames() { tNamesGone = true; }

const std::string& NoModule() {
  static const std::string none;
  return none;
}

std::string MethodName(const std::string& module, std::int32_t methodId) {
  if (module.empty()) return {};
  const std::shared_ptr<const CallDescriber> describer = FindCallDescriber(module);
  if (!describer) return {};
  const CallDescriber::Names names = describer->Describe(methodId);
  if (names.method.empty()) return {};
  if (names.interfaceName.empty()) return names.method;
  return names.interfaceName + "." + names.method;
}

void Assign(std::string& kept, const std::string& now) {
  if (kept != now) kept = now;
}

}  // namespace

// The statuses of the checks in scope.
void CallRecords::Collect(const ConnectionEnd& connection, const std::string& module,
                          std::int32_t methodId, Outcome outcome) {
  const CallStatus status{outcome, connection.Description(), MethodName(module, methodId)};
  for (CallCheck* check = tCheck; check != nullptr; check = check->outer_) {
    check->statuses_.push_back(status);
    check->failed_ = check->failed_ || !status.ok();
  }
}

void CallRecords::Record(const ConnectionEnd& connection, const std::string& module,
                         std::int32_t methodId, Outcome outcome) noexcept {
  tOutcome = outcome;
  tMethodId = methodId;
  tSerial = 0;
  try {
    if (!tNamesGone) {
      LastNames& names = tNames;
      Assign(names.connection, connection.Description());
      Assign(names.module, module);
    }
    if (tCheck != nullptr) Collect(connection, module, methodId, outcome);
  } catch (...) {
    // Out of memory for the names: the status is lost, the call is not.
  }
}

void CallRecords::Record(const ConnectionEnd& connection, int moduleId, std::int32_t methodId,
                         Outcome outcome) noexcept {
  tOutcome = outcome;
  tMethodId = methodId;
  if (tSerial == connection.serial_ && tModuleId == moduleId && tCheck == nullptr) return;
  const std::vector<std::string>& modules = connection.Modules();
  const bool known = moduleId >= 0 && static_cast<std::size_t>(moduleId) < modules.size();
  const std::string& module = known ? modules[static_cast<std::size_t>(moduleId)] : NoModule();
  try {
    if (!tNamesGone) {
      LastNames& names = tNames;
      Assign(names.connection, connection.Description());
      Assign(names.module, module);
      tSerial = connection.serial_;
      tModuleId = moduleId;
    }
    if (tCheck != nullptr) Collect(connection, module, methodId, outcome);
  } catch (...) {
    tSerial = 0;
  }
}

CallStatus LastCallStatus() {
  if (tNamesGone) return {tOutcome, {}, {}};
  const LastNames& names = tNames;
  return {tOutcome, names.connection, MethodName(names.module, tMethodId)};
}

CallCheck::CallCheck() noexcept : outer_(tCheck) { tCheck = this; }

CallCheck::~CallCheck() { tCheck = outer_; }

namespace spi {

ReleaseCall::ReleaseCall() noexcept : outer_(tReleasing) { tReleasing = true; }

ReleaseCall::~ReleaseCall() { tReleasing = outer_; }

bool ReleaseCall::Take() noexcept { return std::exchange(tReleasing, false); }

}  // namespace spi
}  // namespace tarn::kelpa::wirro
