// A manager and a provider that take every call and do nothing with it:
// for the tests and benchmarks that need an object of the interface and
// look only at what carries the calls. Free of the test framework.
#pragma once

#include <cstdint>
#include <string>

#include "brix/IBitmapSurfaceManager.h"
#include "brix/IBitmapSurfaceProvider.h"

namespace tarn::iface::brix::testing {

class IdleManager : public IBitmapSurfaceManager {
 public:
  void handleSignal() override {}
  void handleTextEntry(const std::string&, std::int32_t, std::int32_t, std::int32_t,
                       bool) override {}
  void handleNumber(std::int32_t) override {}
  void handleNumberAndText(std::int32_t, const std::string&) override {}
  void handleOtherNumber(std::int32_t) override {}
};

class IdleProvider : public IBitmapSurfaceProvider {
 public:
  void handleGlobalParams(const GlobalParams&) override {}
  void handleJobParams(std::int32_t, const JobParams&) override {}
  void handleFrame(std::int32_t, const FrameParams&, const PlacedObjectList&) override {}
  void handleSignal() override {}
  void handleNumbersAndText(std::int32_t, std::int32_t, const std::string&) override {}
  void handleNumber(std::int32_t) override {}
};

}  // namespace tarn::iface::brix::testing
