// The three remote interfaces as the shared call machinery sees them: type
// name, home side, companion classes, method ids and report lines. The method
// ids form one sequence over the module, here in one place for proxies and
// stubs alike: 0 is the connect-time query, then each interface takes RELEASE,
// ADD_REF and one id per operation in the order of its virtual slots.
#pragma once

#include <cstdint>

#include "brix/IBitmapSurfaceManager.h"
#include "detail/RemoteAlgorithms.h"

namespace tarn::iface::brix::detail {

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

}  // namespace tarn::iface::brix::detail
