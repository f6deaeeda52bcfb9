// SPDX-License-Identifier: Apache-2.0
// Implementations of the interfaces that do nothing of their own, for the
// tests, benchmarks, fuzz targets and tools that need an object of an
// interface and look only at what carries the calls. Free of the test
// framework.
//
// The idle ones drop every call. The reading ones read every argument as an
// implementation would (its text), so that each decoded value is walked
// whole, and the reading root calls back the providers it is given.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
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

// Reads every argument as an implementation would: its text.
template <class... Args>
void ReadArguments(const Args&... args) {
  std::size_t length = 0;
  ((length += ToString(args).size()), ...);
  static_cast<void>(length);
}

class ReadingManager : public IBitmapSurfaceManager {
 public:
  void handleSignal() override {}
  void handleTextEntry(const std::string& text, std::int32_t value1, std::int32_t value2,
                       std::int32_t value3, bool flag) override {
    ReadArguments(text, value1, value2, value3, flag);
  }
  void handleNumber(std::int32_t value) override { ReadArguments(value); }
  void handleNumberAndText(std::int32_t value, const std::string& text) override {
    ReadArguments(value, text);
  }
  void handleOtherNumber(std::int32_t value) override { ReadArguments(value); }
};

class ReadingProvider : public IBitmapSurfaceProvider {
 public:
  void handleGlobalParams(const GlobalParams& params) override { ReadArguments(params); }
  void handleJobParams(std::int32_t job, const JobParams& params) override {
    ReadArguments(job, params);
  }
  void handleFrame(std::int32_t frame, const FrameParams& params,
                   const PlacedObjectList& objects) override {
    ReadArguments(frame, params, objects);
  }
  void handleSignal() override {}
  void handleNumbersAndText(std::int32_t value1, std::int32_t value2,
                            const std::string& text) override {
    ReadArguments(value1, value2, text);
  }
  void handleNumber(std::int32_t value) override { ReadArguments(value); }
};

// A server's root: an idle manager for every client, and the client's
// provider kept, in the order the clients registered, as a real server
// keeps them.
class IdleRip : public IDistributedRip {
 public:
  using IDistributedRip::RegisterServer;
  using IDistributedRip::UnregisterServer;

  std::shared_ptr<IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<IBitmapSurfaceProvider> provider) override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      providers_.push_back(std::move(provider));
    }
    registered_.notify_all();
    return std::make_shared<IdleManager>();
  }

  // The provider the `index`th client registered; waits for it a while.
  std::shared_ptr<IBitmapSurfaceProvider> Provider(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!registered_.wait_for(lock, std::chrono::seconds(20),
                              [&] { return providers_.size() > index; })) {
      throw std::runtime_error("no client registered its provider");
    }
    return providers_[index];
  }

  // Lets the providers go, outside the lock: their release is a call.
  void DropProviders() {
    std::vector<std::shared_ptr<IBitmapSurfaceProvider>> providers;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      providers.swap(providers_);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable registered_;
  std::vector<std::shared_ptr<IBitmapSurfaceProvider>> providers_;
};

// A server's root: it keeps every provider it is given, calls it back once,
// and hands out one manager.
class ReadingRip : public IDistributedRip {
 public:
  std::shared_ptr<IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<IBitmapSurfaceProvider> provider) override {
    ReadArguments(provider);
    if (provider) provider->handleSignal();
    providers_.push_back(std::move(provider));
    return manager_;
  }

 private:
  std::shared_ptr<IBitmapSurfaceManager> manager_ = std::make_shared<ReadingManager>();
  std::vector<std::shared_ptr<IBitmapSurfaceProvider>> providers_;
};

}  // namespace tarn::iface::brix::testing
