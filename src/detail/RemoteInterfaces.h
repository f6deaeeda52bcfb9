// The three remote interfaces as the shared call machinery sees them: type
// name, home side, companion classes, method ids and report lines. The method
// ids form one sequence over the module, here in one place for proxies and
// stubs alike: 0 is the connect-time query, then each interface takes RELEASE,
// ADD_REF and one id per operation in the order of its virtual slots.
#pragma once

#include <cstdint>

#include "brix/IBitmapSurfaceManager.h"
#include "brix/IBitmapSurfaceProvider.h"
#include "brix/IDistributedRip.h"
#include "detail/RemoteAlgorithms.h"

namespace tarn::iface::brix::detail {

template <>
struct RemoteInterface<IDistributedRip> {
  using Proxy = DistributedRipProxy;
  using Stub = DistributedRipStub;
  static constexpr const char* kName = "DistributedRip";
  // The root is the server's object.
  static constexpr bool kHomeIsServer = true;
  enum Method : std::int32_t {
    kRootQuery = 0,
    kRelease = 1,
    kAddRef = 2,
    kRegisterBitmapSurfaceProvider = 3,
  };
  static constexpr StubReportLines kStubLines{76, 111, 129};
  // Where the proxy reports a lost connection during its one call with a
  // result.
  static constexpr int kRegisterLostLine = 91;
};

template <>
struct RemoteInterface<IBitmapSurfaceManager> {
  using Proxy = BitmapSurfaceManagerProxy;
  using Stub = BitmapSurfaceManagerStub;
  static constexpr const char* kName = "BitmapSurfaceManager";
  // Managers are the server's objects.
  static constexpr bool kHomeIsServer = true;
  enum Method : std::int32_t {
    kRelease = 4,
    kAddRef = 5,
    kHandleSignal = 6,
    kHandleTextEntry = 7,
    kHandleNumber = 8,
    kHandleNumberAndText = 9,
    kHandleOtherNumber = 10,
  };
  static constexpr StubReportLines kStubLines{63, 160, 178};
};

template <>
struct RemoteInterface<IBitmapSurfaceProvider> {
  using Proxy = BitmapSurfaceProviderProxy;
  using Stub = BitmapSurfaceProviderStub;
  static constexpr const char* kName = "BitmapSurfaceProvider";
  // Providers are the client's objects: the server calls them back.
  static constexpr bool kHomeIsServer = false;
  enum Method : std::int32_t {
    kRelease = 11,
    kAddRef = 12,
    kHandleGlobalParams = 13,
    kHandleJobParams = 14,
    kHandleFrame = 15,
    kHandleSignal = 16,
    kHandleNumbersAndText = 17,
    kHandleNumber = 18,
  };
  static constexpr StubReportLines kStubLines{63, 176, 194};
};

}  // namespace tarn::iface::brix::detail
