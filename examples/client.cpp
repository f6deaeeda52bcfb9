// SPDX-License-Identifier: Apache-2.0
// The demo client: how a client connects, implements IBitmapSurfaceProvider
// and calls the manager the server hands out.
#include "client.h"

#include <cstdint>
#include <memory>
#include <string>

#include "brix/IDistributedRip.h"

namespace demo {
namespace {

namespace brix = tarn::iface::brix;

// Receives the server's set-up and frames. The server calls it while the
// client waits in a manager call, on the thread the IPC library chooses.
class DemoProvider : public brix::IBitmapSurfaceProvider {
 public:
  explicit DemoProvider(std::ostream& log) : log_(log) {}

  void handleGlobalParams(const brix::GlobalParams& params) override {
    log_ << "client: global set-up, root dir " << params.getRootDir() << '\n';
    hasGlobalParams = true;
  }
  void handleJobParams(std::int32_t job, const brix::JobParams& params) override {
    log_ << "client: job " << job << ", timeout " << params.getTimeout() << " s\n";
  }
  void handleFrame(std::int32_t frame, const brix::FrameParams&,
                   const brix::PlacedObjectList& objects) override {
    log_ << "client: frame " << frame << " with " << objects.size() << " placed object(s)";
    for (const auto& object : objects) {
      if (object.hasText()) log_ << ", text \"" << object.getText().getText() << '"';
    }
    log_ << '\n';
    ++frames;
  }
  void handleSignal() override {
    log_ << "client: the server is done\n";
    done = true;
  }
  void handleNumbersAndText(std::int32_t value1, std::int32_t value2,
                            const std::string& text) override {
    log_ << "client: " << text << " (" << value1 << ", " << value2 << ")\n";
  }
  void handleNumber(std::int32_t value) override { log_ << "client: number " << value << '\n'; }

  bool hasGlobalParams = false;
  std::int32_t frames = 0;
  bool done = false;

 private:
  std::ostream& log_;
};

}  // namespace

int RunClient(std::ostream& log, int frames) {
  const auto root = brix::IDistributedRip::Connect();
  if (!root) return 1;
  const auto provider = std::make_shared<DemoProvider>(log);
  const auto manager = root->registerBitmapSurfaceProvider(provider);
  if (!manager) return 1;

  manager->handleTextEntry("hello from the client", 1, 2, 3, true);
  manager->handleNumber(frames);
  // The server sends everything before this call returns.
  manager->handleSignal();
  manager->handleNumberAndText(provider->frames, "frames received");
  const bool complete = provider->hasGlobalParams && provider->done && provider->frames == frames;
  manager->handleOtherNumber(complete ? 0 : 1);
  return complete ? 0 : 1;
}

}  // namespace demo
