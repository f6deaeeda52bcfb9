// How the calls of each thread ended.
#include "CallRecords.h"

#include <utility>

#include "wirro/CallDescriber.h"
#include "wirro/spi/ReleaseCall.h"

namespace tarn::kelpa::wirro {
namespace {

// The last call of the thread, its names kept as the strings they were
// last: a thread that calls over one connection copies none of them again.
struct LastCall {
  LastCall() = default;
  LastCall(const LastCall&) = delete;
  LastCall& operator=(const LastCall&) = delete;
  ~LastCall();

  Outcome outcome = Outcome::kOk;
  std::int32_t methodId = -1;
  std::string connection;
  std::string module;
};

// Calls can still be made while the thread ends (proxies let go by
// thread-local and static destructors); once its record is gone they are
// not recorded.
constinit thread_local bool tLastGone = false;
thread_local LastCall tLast;
constinit thread_local CallCheck* tCheck = nullptr;
constinit thread_local bool tReleasing = false;

LastCall::~LastCall() { tLastGone = true; }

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

void CallRecords::Record(const ConnectionEnd& connection, const std::string& module,
                         std::int32_t methodId, Outcome outcome) noexcept {
  try {
    if (!tLastGone) {
      LastCall& last = tLast;
      last.outcome = outcome;
      last.methodId = methodId;
      Assign(last.connection, connection.Description());
      Assign(last.module, module);
    }
    if (tCheck == nullptr) return;
    const CallStatus status{outcome, connection.Description(), MethodName(module, methodId)};
    for (CallCheck* check = tCheck; check != nullptr; check = check->outer_) {
      check->statuses_.push_back(status);
      check->failed_ = check->failed_ || !status.ok();
    }
  } catch (...) {
    // Out of memory for the names: the status is lost, the call is not.
  }
}

void CallRecords::Record(const ConnectionEnd& connection, int moduleId, std::int32_t methodId,
                         Outcome outcome) noexcept {
  const std::vector<std::string>& modules = connection.Modules();
  const bool known = moduleId >= 0 && static_cast<std::size_t>(moduleId) < modules.size();
  Record(connection, known ? modules[static_cast<std::size_t>(moduleId)] : NoModule(), methodId,
         outcome);
}

CallStatus LastCallStatus() {
  if (tLastGone) return {};
  const LastCall& last = tLast;
  return {last.outcome, last.connection, MethodName(last.module, last.methodId)};
}

CallCheck::CallCheck() noexcept : outer_(tCheck) { tCheck = this; }

CallCheck::~CallCheck() { tCheck = outer_; }

namespace spi {

ReleaseCall::ReleaseCall() noexcept : outer_(tReleasing) { tReleasing = true; }

ReleaseCall::~ReleaseCall() { tReleasing = outer_; }

bool ReleaseCall::Take() noexcept { return std::exchange(tReleasing, false); }

}  // namespace spi
}  // namespace tarn::kelpa::wirro
