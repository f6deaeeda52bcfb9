// SPDX-License-Identifier: Apache-2.0
// The session's server and client, both in this process.
#include "session.h"

#include <brix/brix.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace brix = tarn::iface::brix;

namespace example {
namespace {

// Runs a client and its server against each other in one process. RunSession hands a Provider to
// the root it gets from Connect and receives a Manager that holds that provider. Client calls go
// to the Manager, and its handleSignal calls back into the Provider. The remaining handlers do
// nothing, except handleOtherNumber, which throws.
class Manager : public brix::IBitmapSurfaceManager {
 public:
  explicit Manager(std::shared_ptr<brix::IBitmapSurfaceProvider> provider)
      : provider_(std::move(provider)) {}

  void handleSignal() override { provider_->handleSignal(); }
  void handleTextEntry(const std::string&, std::int32_t, std::int32_t, std::int32_t,
                       bool) override {}
  void handleNumber(std::int32_t) override {}
  void handleNumberAndText(std::int32_t, const std::string&) override {}
  // The library reports what an implementation throws, and the caller gets
  // the missing reply.
  void handleOtherNumber(std::int32_t) override {
    throw std::runtime_error("this server takes no other numbers");
  }

 private:
  std::shared_ptr<brix::IBitmapSurfaceProvider> provider_;
};

class Rip : public brix::IDistributedRip {
 public:
  // Passes the same "none" that RunSession gives to Connect, so change both together.
  static void Serve() { RegisterServer(std::make_shared<Rip>(), "none"); }

  std::shared_ptr<brix::IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<brix::IBitmapSurfaceProvider> provider) override {
    // Each registration gets a Manager of its own, so sessions do not share a provider.
    return std::make_shared<Manager>(std::move(provider));
  }
};

class Provider : public brix::IBitmapSurfaceProvider {
 public:
  void handleGlobalParams(const brix::GlobalParams&) override {}
  void handleJobParams(std::int32_t, const brix::JobParams&) override {}
  void handleFrame(std::int32_t, const brix::FrameParams&, const brix::PlacedObjectList&) override {
  }
  void handleSignal() override {}
  void handleNumbersAndText(std::int32_t, std::int32_t, const std::string&) override {}
  void handleNumber(std::int32_t) override {}
};

}  // namespace

std::shared_ptr<brix::IDistributedRip> RunSession(int numbers) {
  static std::once_flag served;
  // Concurrent first callers wait here until Serve returns, so none connects before the
  // registration. If Serve throws, the flag stays unset and the next call tries again.
  std::call_once(served, Rip::Serve);
  const auto rip = brix::IDistributedRip::Connect("none");
  if (!rip) return nullptr;
  const auto manager = rip->registerBitmapSurfaceProvider(std::make_shared<Provider>());
  if (!manager) return nullptr;
  // With numbers = 3 this sends 0, 1 and 2; zero or a negative count sends nothing.
  for (int i = 0; i < numbers; ++i) manager->handleNumber(i);
  manager->handleOtherNumber(1);
  manager->handleSignal();
  return rip;
}

}  // namespace example
