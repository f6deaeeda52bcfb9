// SPDX-License-Identifier: Apache-2.0
// The three remote interfaces as the shared call machinery sees them: type
// name, home side, companion classes, method table and report lines. The
// tables are the one place the module's methods are written. Their ids form
// one sequence over the module: 0 is the connect-time query, then each
// interface takes RELEASE, ADD_REF and one id per operation in the order of
// its virtual slots (checked below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "brix/IBitmapSurfaceManager.h"
#include "brix/IBitmapSurfaceProvider.h"
#include "brix/IDistributedRip.h"
#include "detail/RemoteAlgorithms.h"
#include "detail/RemoteMethods.h"

namespace tarn::iface::brix::detail {

BRIX_WIRE_KIND(GlobalParams);
BRIX_WIRE_KIND(JobParams);
BRIX_WIRE_KIND(FrameParams);
BRIX_WIRE_KIND(PlacedObjectList);

template <>
struct RemoteInterface<IDistributedRip> {
  using I = IDistributedRip;
  using Proxy = DistributedRipProxy;
  using Stub = DistributedRipStub;
  static constexpr const char* kName = "DistributedRip";
  // The root is the server's object.
  static constexpr bool kHomeIsServer = true;
  static constexpr std::tuple kMethods{
      Query<std::shared_ptr<IDistributedRip>, std::string>{
          0, "ROOT_QUERY", {}, {"root", "version"}},
      ReleaseAt(1),
      AddRefAt(2),
      Operation<&I::registerBitmapSurfaceProvider>{
          3, "registerBitmapSurfaceProvider", {"provider"}, {"result"}},
  };
  static constexpr StubReportLines kStubLines{76, 111, 129};
  // Where the proxy reports a lost connection during its one call with a
  // result.
  static constexpr int kRegisterLostLine = 91;
};

template <>
struct RemoteInterface<IBitmapSurfaceManager> {
  using I = IBitmapSurfaceManager;
  using Proxy = BitmapSurfaceManagerProxy;
  using Stub = BitmapSurfaceManagerStub;
  static constexpr const char* kName = "BitmapSurfaceManager";
  // Managers are the server's objects.
  static constexpr bool kHomeIsServer = true;
  static constexpr std::tuple kMethods{
      ReleaseAt(4),
      AddRefAt(5),
      Operation<&I::handleSignal>{6, "handleSignal", {}, {}},
      Operation<&I::handleTextEntry>{
          7, "handleTextEntry", {"text", "value1", "value2", "value3", "flag"}, {}},
      Operation<&I::handleNumber>{8, "handleNumber", {"value"}, {}},
      Operation<&I::handleNumberAndText>{9, "handleNumberAndText", {"value", "text"}, {}},
      Operation<&I::handleOtherNumber>{10, "handleOtherNumber", {"value"}, {}},
  };
  static constexpr StubReportLines kStubLines{63, 160, 178};
};

template <>
struct RemoteInterface<IBitmapSurfaceProvider> {
  using I = IBitmapSurfaceProvider;
  using Proxy = BitmapSurfaceProviderProxy;
  using Stub = BitmapSurfaceProviderStub;
  static constexpr const char* kName = "BitmapSurfaceProvider";
  // Providers are the client's objects: the server calls them back.
  static constexpr bool kHomeIsServer = false;
  static constexpr std::tuple kMethods{
      ReleaseAt(11),
      AddRefAt(12),
      Operation<&I::handleGlobalParams>{13, "handleGlobalParams", {"globalParams"}, {}},
      Operation<&I::handleJobParams>{14, "handleJobParams", {"jobId", "jobParams"}, {}},
      Operation<&I::handleFrame>{
          15, "handleFrame", {"frameId", "frameParams", "placedObjects"}, {}},
      Operation<&I::handleSignal>{16, "handleSignal", {}, {}},
      Operation<&I::handleNumbersAndText>{
          17, "handleNumbersAndText", {"value1", "value2", "text"}, {}},
      Operation<&I::handleNumber>{18, "handleNumber", {"value"}, {}},
  };
  static constexpr StubReportLines kStubLines{63, 176, 194};
};

// The module's interfaces in the order their ids run.
template <class F>
constexpr void ForEachInterface(F&& f) {
  f(std::type_identity<IDistributedRip>{});
  f(std::type_identity<IBitmapSurfaceManager>{});
  f(std::type_identity<IBitmapSurfaceProvider>{});
}

// Calls f(description, method) for every method of the module, in the order
// of the ids; `description` is a value of the RemoteInterface<I> type.
template <class F>
constexpr void ForEachModuleMethod(F&& f) {
  ForEachInterface([&](auto interface) {
    using I = typename decltype(interface)::type;
    ForEachMethod<I>([&](const auto& method) { f(RemoteInterface<I>{}, method); });
  });
}

constexpr std::size_t CountModuleMethods() {
  std::size_t count = 0;
  ForEachModuleMethod([&](auto, const auto&) { ++count; });
  return count;
}

inline constexpr std::size_t kModuleMethodCount = CountModuleMethods();

// The ids run 0, 1, 2, ... through the tables; each interface's begin with
// its RELEASE and ADD_REF, and every operation's names match its arity.
constexpr bool IdsFormTheModulesSequence() {
  bool ok = true;
  std::int32_t next = 0;
  ForEachModuleMethod([&](auto description, const auto& method) {
    using Description = decltype(description);
    ok = ok && method.id == next++;
    ok = ok && IdOf<typename Description::I>(MethodRole::kAddRef) ==
                   IdOf<typename Description::I>(MethodRole::kRelease) + 1;
    for (const char* name : method.arguments) ok = ok && name != nullptr;
    for (const char* name : method.results) ok = ok && name != nullptr;
  });
  return ok;
}
static_assert(IdsFormTheModulesSequence(),
              "method ids must run without gaps from 0, in the order of the tables");

}  // namespace tarn::iface::brix::detail
