// SPDX-License-Identifier: Apache-2.0
// The client of the two-process demo. It connects to the service (waiting a
// little for the server to come up), hands the server its provider, says it
// is ready, and receives the job while it waits in that call; it answers
// each frame through the manager, checks that every value arrived as the
// server sent it, says goodbye and exits. Every call is traced on one line
// (the full records as indented trees with DEMO_VALUES=1).
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "brix/brix.h"
#include "demo_job.h"

namespace {

namespace brix = tarn::iface::brix;

void Trace(const std::string& line) {
  const std::string text = "[client] " + line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

// Receives the server's calls. They arrive while the client waits in a
// manager call, on the waiting thread, as nested calls do in one process.
class DemoProvider : public brix::IBitmapSurfaceProvider {
 public:
  // Held weakly: the manager proxy holds the connection, whose stub of this
  // provider holds the provider.
  void AnswerThrough(const std::shared_ptr<brix::IBitmapSurfaceManager>& manager) {
    manager_ = manager;
  }

  void handleGlobalParams(const brix::GlobalParams& params) override {
    Trace(demo_job::WithValues("<- provider.handleGlobalParams(" + demo_job::Summary(params) + ")",
                               params));
    Check("global set-up", params == demo_job::GlobalSetUp());
    global_ = true;
  }
  void handleJobParams(std::int32_t job, const brix::JobParams& params) override {
    Trace(demo_job::WithValues("<- provider.handleJobParams(" + std::to_string(job) + ", " +
                                   demo_job::Summary(params) + ")",
                               params));
    Check("job", job == demo_job::kJob && params == demo_job::Job());
  }
  void handleFrame(std::int32_t frame, const brix::FrameParams& params,
                   const brix::PlacedObjectList& objects) override {
    Trace(demo_job::WithValues("<- provider.handleFrame(" + std::to_string(frame) +
                                   ", FrameParams, " + demo_job::Summary(objects) + ")",
                               params, objects));
    Check("frame " + std::to_string(frame),
          params == demo_job::Frame(frame) && objects == demo_job::PlacedObjects(frame));
    ++frames_;
    if (auto manager = manager_.lock()) {
      const std::string answer =
          "frame " + std::to_string(frame) + ": " + std::to_string(objects.size()) + " objects";
      Trace("-> manager.handleNumberAndText(" + std::to_string(frame) + ", \"" + answer + "\")");
      manager->handleNumberAndText(frame, answer);
    }
  }
  void handleSignal() override {
    Trace("<- provider.handleSignal(): the job is complete");
    done_ = true;
  }
  void handleNumbersAndText(std::int32_t value1, std::int32_t value2,
                            const std::string& text) override {
    Trace("<- provider.handleNumbersAndText(" + std::to_string(value1) + ", " +
          std::to_string(value2) + ", \"" + text + "\")");
  }
  void handleNumber(std::int32_t value) override {
    Trace("<- provider.handleNumber(" + std::to_string(value) + ")");
  }

  bool Complete() const { return ok_ && global_ && done_ && frames_ == demo_job::kFrames; }

 private:
  void Check(const std::string& what, bool asSent) {
    if (!asSent) Trace("!! the " + what + " differs from what the server sent");
    ok_ = ok_ && asSent;
  }

  std::weak_ptr<brix::IBitmapSurfaceManager> manager_;
  bool ok_ = true;
  bool global_ = false;
  bool done_ = false;
  std::int32_t frames_ = 0;
};

// The server may still be starting: nobody listening is worth a few more
// tries, anything else is not.
std::shared_ptr<brix::IDistributedRip> Connect() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    try {
      return brix::IDistributedRip::Connect();
    } catch (const tarn::kelpa::wirro::ConnectError& error) {
      // Before the server's first start there is not even its socket
      // directory: that too is nobody listening.
      const bool starting = error.Reason() == tarn::kelpa::wirro::FailureReason::kNobodyListens;
      if (!starting || std::chrono::steady_clock::now() > deadline) {
        Trace(std::string("cannot connect (") + tarn::kelpa::wirro::ToString(error.Reason()) +
              "): " + error.what());
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

int Run() {
  const auto root = Connect();
  if (!root) return 1;
  Trace("connected");
  const auto provider = std::make_shared<DemoProvider>();
  Trace("-> registerBitmapSurfaceProvider(provider)");
  const auto manager = root->registerBitmapSurfaceProvider(provider);
  if (!manager) {
    Trace("the server gave no manager");
    return 1;
  }
  provider->AnswerThrough(manager);
  const std::string name = "demo client " + std::to_string(::getpid());
  Trace("-> manager.handleTextEntry(\"" + name + "\", 1, 2, 3, true)");
  manager->handleTextEntry(name, 1, 2, 3, true);
  Trace("-> manager.handleSignal(): ready for work");
  manager->handleSignal();
  const bool complete = provider->Complete();
  Trace("-> manager.handleOtherNumber(" + std::to_string(complete ? 0 : 1) + "): goodbye");
  manager->handleOtherNumber(complete ? 0 : 1);
  Trace(complete ? "done: every value arrived as it was sent" : "done: something was missing");
  return complete ? 0 : 1;
}

}  // namespace

// Every proxy is let go when Run returns; with the last of them the
// connection closes, and the server releases what it kept for this client.
int main() { return Run(); }
