// Implementations of the three interfaces for the stubs fuzz target and the
// seed corpus tool: each operation reads its arguments as a real one would,
// and the root calls back the providers it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brix/FrameParams.h"
#include "brix/GlobalParams.h"
#include "brix/IBitmapSurfaceManager.h"
#include "brix/IBitmapSurfaceProvider.h"
#include "brix/IDistributedRip.h"
#include "brix/JobParams.h"
#include "brix/PlacedObject.h"
#include "brix/ToString.h"

namespace tarn::iface::brix::fuzzing {

// Reads every argument as an implementation would: its text.
template <class... Args>
void Use(const Args&... args) {
  std::size_t length = 0;
  ((length += ToString(args).size()), ...);
  static_cast<void>(length);
}

class FakeManager : public IBitmapSurfaceManager {
 public:
  void handleSignal() override {}
  void handleTextEntry(const std::string& text, std::int32_t value1, std::int32_t value2,
                       std::int32_t value3, bool flag) override {
    Use(text, value1, value2, value3, flag);
  }
  void handleNumber(std::int32_t value) override { Use(value); }
  void handleNumberAndText(std::int32_t value, const std::string& text) override {
    Use(value, text);
  }
  void handleOtherNumber(std::int32_t value) override { Use(value); }
};

class FakeProvider : public IBitmapSurfaceProvider {
 public:
  void handleGlobalParams(const GlobalParams& params) override { Use(params); }
  void handleJobParams(std::int32_t job, const JobParams& params) override { Use(job, params); }
  void handleFrame(std::int32_t frame, const FrameParams& params,
                   const PlacedObjectList& objects) override {
    Use(frame, params, objects);
  }
  void handleSignal() override {}
  void handleNumbersAndText(std::int32_t value1, std::int32_t value2,
                            const std::string& text) override {
    Use(value1, value2, text);
  }
  void handleNumber(std::int32_t value) override { Use(value); }
};

// A server's root: it keeps every provider it is given, calls it back once,
// and hands out one manager.
class FakeRip : public IDistributedRip {
 public:
  std::shared_ptr<IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<IBitmapSurfaceProvider> provider) override {
    Use(provider);
    if (provider) provider->handleSignal();
    providers_.push_back(std::move(provider));
    return manager_;
  }

 private:
  std::shared_ptr<IBitmapSurfaceManager> manager_ = std::make_shared<FakeManager>();
  std::vector<std::shared_ptr<IBitmapSurfaceProvider>> providers_;
};

}  // namespace tarn::iface::brix::fuzzing
