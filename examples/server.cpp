// SPDX-License-Identifier: Apache-2.0
// The demo server: how a server implements IDistributedRip and
// IBitmapSurfaceManager, registers, and calls a client's provider back.
#include "server.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "brix/IDistributedRip.h"

namespace demo {
namespace {

namespace brix = tarn::iface::brix;

brix::GlobalParams MakeGlobalParams() {
  brix::GlobalParams params;
  params.setRootDir("/var/spool/rip");
  params.setTmpDir("/tmp/rip");
  params.setFontPath(brix::FontPathList{"/usr/share/fonts", "/opt/rip/fonts"});
  params.setUseSystemFonts(true);
  return params;
}

brix::JobParams MakeJobParams() {
  brix::JobParams params;
  params.setEmulateFonts(true);
  params.setTimeout(600);
  return params;
}

// One object placed on a frame: a caption at an offset.
brix::PlacedObjectList MakePlacedObjects(std::int32_t frame) {
  brix::Transformation offset;
  offset.setA(1);
  offset.setD(1);
  offset.setTx(72.0 * frame);
  offset.setTy(36);
  brix::PlacedObject caption;
  caption.setCtm(offset);
  caption.setText(
      tarn::iface::facet::TextParams("Frame " + std::to_string(frame), "Helvetica", 12));
  return {caption};
}

// Serves one client: remembers how many frames it wants and sends them when
// it says start. It holds the client's provider, a proxy that calls back
// over the client's connection, for as long as the client holds this
// manager.
class DemoManager : public brix::IBitmapSurfaceManager {
 public:
  DemoManager(std::shared_ptr<brix::IBitmapSurfaceProvider> provider, std::ostream& log)
      : provider_(std::move(provider)), log_(log) {}

  void handleSignal() override {
    log_ << "server: start; sending set-up and " << frames_ << " frames\n";
    provider_->handleGlobalParams(MakeGlobalParams());
    provider_->handleJobParams(1, MakeJobParams());
    for (std::int32_t frame = 1; frame <= frames_; ++frame) {
      provider_->handleFrame(frame, brix::FrameParams(), MakePlacedObjects(frame));
    }
    provider_->handleNumbersAndText(1, frames_, "job done");
    provider_->handleSignal();
  }
  void handleTextEntry(const std::string& text, std::int32_t value1, std::int32_t value2,
                       std::int32_t value3, bool flag) override {
    log_ << "server: text entry \"" << text << "\" " << value1 << ' ' << value2 << ' ' << value3
         << ' ' << (flag ? "on" : "off") << '\n';
  }
  void handleNumber(std::int32_t value) override {
    log_ << "server: client wants " << value << " frames\n";
    frames_ = value;
  }
  void handleNumberAndText(std::int32_t value, const std::string& text) override {
    log_ << "server: " << text << ": " << value << '\n';
  }
  void handleOtherNumber(std::int32_t value) override {
    log_ << "server: client leaves with code " << value << '\n';
  }

 private:
  std::shared_ptr<brix::IBitmapSurfaceProvider> provider_;
  std::ostream& log_;
  std::int32_t frames_ = 0;
};

// The root object. Registration is protected: only an implementation of
// the root can make itself the server.
class DemoRip : public brix::IDistributedRip {
 public:
  explicit DemoRip(std::ostream& log) : log_(log) {}

  static void Serve(std::shared_ptr<DemoRip> rip) { RegisterServer(std::move(rip)); }
  static void Withdraw() { UnregisterServer(); }

  std::shared_ptr<brix::IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<brix::IBitmapSurfaceProvider> provider) override {
    log_ << "server: a client registered its provider\n";
    return std::make_shared<DemoManager>(std::move(provider), log_);
  }

 private:
  std::ostream& log_;
};

}  // namespace

void StartServer(std::ostream& log) { DemoRip::Serve(std::make_shared<DemoRip>(log)); }

void StopServer() { DemoRip::Withdraw(); }

}  // namespace demo
