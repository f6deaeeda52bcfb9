// SPDX-License-Identifier: Apache-2.0
// The server of the two-process demo. It registers the service, which other
// processes then reach over a socket; when a client says it is ready, the
// server sends it the RIP's global set-up, a job and a few frames with their
// placed objects, and the client answers each frame through its manager.
// Every call the server makes or receives is traced on one line with a few
// key values of the records it carries; with DEMO_VALUES=1 the full records
// follow as indented trees. It ends once its clients have left.
//
//   demo_server [CLIENTS]     serve CLIENTS clients (default 1), then exit
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "brix/brix.h"
#include "demo_job.h"
#include "wirro/socket/Socket.h"

namespace {

namespace brix = tarn::iface::brix;

// One write per line, so that the lines of both processes never mix.
void Trace(const std::string& line) {
  const std::string text = "[server] " + line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

// Counts the clients that have left, for main to wait on.
class Departures {
 public:
  void Left() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++left_;
    changed_.notify_all();
  }
  bool WaitFor(int clients, std::chrono::seconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return left_ >= clients; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int left_ = 0;
};

// Serves one client. It holds the client's provider (a proxy that calls
// back over the client's connection) for as long as the client holds it.
class DemoManager : public brix::IBitmapSurfaceManager {
 public:
  DemoManager(std::shared_ptr<brix::IBitmapSurfaceProvider> provider, int client,
              std::shared_ptr<Departures> departures)
      : provider_(std::move(provider)), client_(client), departures_(std::move(departures)) {}
  ~DemoManager() override {
    Trace("client " + std::to_string(client_) + " has left: its manager is released");
    departures_->Left();
  }

  // The client is ready: the whole job goes to it before this call returns.
  void handleSignal() override {
    Trace("<- manager.handleSignal(): client " + std::to_string(client_) + " is ready");
    const brix::GlobalParams global = demo_job::GlobalSetUp();
    Trace(demo_job::WithValues("-> provider.handleGlobalParams(" + demo_job::Summary(global) + ")",
                               global));
    provider_->handleGlobalParams(global);
    const brix::JobParams job = demo_job::Job();
    Trace(demo_job::WithValues("-> provider.handleJobParams(" + std::to_string(demo_job::kJob) +
                                   ", " + demo_job::Summary(job) + ")",
                               job));
    provider_->handleJobParams(demo_job::kJob, job);
    for (std::int32_t frame = 1; frame <= demo_job::kFrames; ++frame) {
      const brix::FrameParams params = demo_job::Frame(frame);
      const brix::PlacedObjectList objects = demo_job::PlacedObjects(frame);
      Trace(demo_job::WithValues("-> provider.handleFrame(" + std::to_string(frame) +
                                     ", FrameParams, " + demo_job::Summary(objects) + ")",
                                 params, objects));
      provider_->handleFrame(frame, params, objects);
    }
    Trace("-> provider.handleNumbersAndText(" + std::to_string(demo_job::kJob) + ", " +
          std::to_string(demo_job::kFrames) + ", \"job done\")");
    provider_->handleNumbersAndText(demo_job::kJob, demo_job::kFrames, "job done");
    Trace("-> provider.handleSignal()");
    provider_->handleSignal();
  }
  void handleTextEntry(const std::string& text, std::int32_t value1, std::int32_t value2,
                       std::int32_t value3, bool flag) override {
    Trace("<- manager.handleTextEntry(\"" + text + "\", " + std::to_string(value1) + ", " +
          std::to_string(value2) + ", " + std::to_string(value3) + ", " +
          (flag ? "true" : "false") + ")");
  }
  void handleNumber(std::int32_t value) override {
    Trace("<- manager.handleNumber(" + std::to_string(value) + ")");
  }
  void handleNumberAndText(std::int32_t value, const std::string& text) override {
    Trace("<- manager.handleNumberAndText(" + std::to_string(value) + ", \"" + text + "\")");
  }
  void handleOtherNumber(std::int32_t value) override {
    Trace("<- manager.handleOtherNumber(" + std::to_string(value) + "): client " +
          std::to_string(client_) + (value == 0 ? " got everything" : " missed something"));
  }

 private:
  std::shared_ptr<brix::IBitmapSurfaceProvider> provider_;
  const int client_;
  // Shared: a manager may outlive main when a client never leaves.
  std::shared_ptr<Departures> departures_;
};

class DemoRip : public brix::IDistributedRip {
 public:
  explicit DemoRip(std::shared_ptr<Departures> departures) : departures_(std::move(departures)) {}

  // Registration is protected: only an implementation of the root can
  // make itself the server.
  static void Serve(std::shared_ptr<DemoRip> rip) { RegisterServer(std::move(rip)); }
  static void Withdraw() { UnregisterServer(); }

  std::shared_ptr<brix::IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<brix::IBitmapSurfaceProvider> provider) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++clients_;
    Trace("<- registerBitmapSurfaceProvider(provider): client " + std::to_string(clients_) +
          " registered");
    return std::make_shared<DemoManager>(std::move(provider), clients_, departures_);
  }

 private:
  std::mutex mutex_;
  int clients_ = 0;
  std::shared_ptr<Departures> departures_;
};

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 1;
  if (clients < 1) {
    Trace("usage: demo_server [CLIENTS]");
    return 2;
  }
  auto departures = std::make_shared<Departures>();
  try {
    DemoRip::Serve(std::make_shared<DemoRip>(departures));
  } catch (const tarn::kelpa::wirro::ListenError& error) {
    // A live server at the socket, a file in its place, a bad endpoint.
    Trace(std::string("cannot serve (") + tarn::kelpa::wirro::ToString(error.Reason()) +
          "): " + error.what());
    return 1;
  }
  const std::string endpoint =
      tarn::kelpa::wirro::socket::ListeningEndpoint(tarn::iface::brix::kServiceName);
  if (endpoint.empty()) {
    Trace("other processes cannot reach this server (see the report above)");
    DemoRip::Withdraw();
    return 1;
  }
  Trace("serving BRIX at " + endpoint + " for " + std::to_string(clients) + " client(s)");
  const bool served = departures->WaitFor(clients, std::chrono::seconds(60));
  DemoRip::Withdraw();
  Trace(served ? "done" : "gave up waiting for the clients");
  return served ? 0 : 1;
}
