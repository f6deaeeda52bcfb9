// SPDX-License-Identifier: Apache-2.0
// A worker that keeps its controller busy and gets back on its own when its
// connection ends, for the tests that cut, heal and restart under it.
//
//   busy_worker ID ENDPOINT
//
// It connects through a Reconnector (50 ms doubling to 500 ms, each attempt
// bounded by 1 s, its connecting included) that registers its provider and
// names it on each connection. Two threads call the manager while it is
// connected: one asks for its job over and over (process_server's
// handleSignal) and checks every value it is sent is its own, the other
// makes small calls one after the other. After a failed call a thread waits
// for the next connection instead of failing on the dead one.
//
// Lines, each with T the wall clock in ms (so that a script can put them
// beside its own times):
//   "connected N at T"             the Nth connection is made
//   "attempt N failed, next in MS ms at T"  an attempt to make it failed
//   "closed REASON at T"           a connection ended, as this end saw it
//   "failed METHOD OUTCOME at T"   a call failed
//   "slow METHOD MS at T"          a call took a second or more, ended at T
//   "bad job at T"                 a job's values were not its own
//   "progress CALLS at T"          every second, the calls that succeeded
//   "calls N failed F slowest MS" and "done" once it stops
// It stops once the file BUSY_WORKER_STOP names exists (and after two
// minutes in any case), and exits 0 if it was ever connected.
// The environment may change its settings (ProcessSettings.h).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "ProcessSettings.h"
#include "brix/ConnectionState.h"
#include "values.h"
#include "wirro/CallStatus.h"
#include "wirro/Reconnect.h"

namespace {

using namespace process_test;
namespace wirro = tarn::kelpa::wirro;
using namespace std::chrono_literals;

constexpr auto kSlow = 1000ms;
// A short pause between calls keeps a handful of workers from taking every
// core of a shared machine; they still make hundreds of calls a second.
constexpr auto kPause = 2ms;

std::string WallMs() {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

void Say(const std::string& line) {
  const std::string text = line + " at " + WallMs() + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}
void SayPlain(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

// Checks the jobs the controller sends; one job at a time (the job thread's).
class Provider : public brix::IBitmapSurfaceProvider {
 public:
  explicit Provider(std::int32_t client) : client_(client) {}

  void StartJob() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ok_ = true;
    frames_ = 0;
    parts_ = 0;
    done_ = false;
  }
  bool JobComplete() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ok_ && done_ && frames_ == FramesFor(client_) && parts_ == frames_ + 4;
  }

  void handleGlobalParams(const brix::GlobalParams& params) override {
    Count(params == GlobalFor(client_));
  }
  void handleJobParams(std::int32_t job, const brix::JobParams& params) override {
    Count(job == client_ && params == JobFor(client_));
  }
  void handleFrame(std::int32_t frame, const brix::FrameParams& params,
                   const brix::PlacedObjectList& objects) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    ok_ = ok_ && frame == frames_ + 1 && params == FrameFor(client_, frame) &&
          objects == ObjectsFor(client_, frame);
    ++frames_;
    ++parts_;
  }
  void handleSignal() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    ++parts_;
  }
  void handleNumbersAndText(std::int32_t client, std::int32_t frames,
                            const std::string& text) override {
    Count(client == client_ && frames == FramesFor(client_) &&
          text == "done " + std::to_string(client_));
  }
  void handleNumber(std::int32_t) override {}

 private:
  void Count(bool asSent) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ok_ = ok_ && asSent;
    ++parts_;
  }

  const std::int32_t client_;
  std::mutex mutex_;
  bool ok_ = true;
  bool done_ = false;
  std::int32_t frames_ = 0;
  std::int32_t parts_ = 0;
};

// The reconnector's news.
void Tell(const wirro::ReconnectState& state) {
  if (state.phase == wirro::ReconnectState::Phase::kConnected) {
    Say("connected " + std::to_string(state.connections));
  }
  if (state.phase == wirro::ReconnectState::Phase::kWaiting) {
    Say("attempt " + std::to_string(state.attempt) + " failed, next in " +
        std::to_string(state.delay.count()) + " ms");
  }
}

bool StopAsked(const char* stopFile, std::chrono::steady_clock::time_point until) {
  return (stopFile != nullptr && ::access(stopFile, F_OK) == 0) ||
         std::chrono::steady_clock::now() > until;
}

class Worker {
 public:
  Worker(std::int32_t client, std::string endpoint)
      : client_(client),
        endpoint_(std::move(endpoint)),
        provider_(std::make_shared<Provider>(client)) {}

  // The manager of the connection of the moment and its number; empty while
  // there is none.
  std::pair<std::shared_ptr<brix::IBitmapSurfaceManager>, std::size_t> Current() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return {manager_, connection_};
  }

  std::shared_ptr<wirro::ConnectionHandler> Connect() {
    const auto root = brix::IDistributedRip::Connect(endpoint_);
    const auto manager = root ? root->registerBitmapSurfaceProvider(provider_) : nullptr;
    if (!manager) return nullptr;
    manager->handleTextEntry("client", client_, 0, 0, true);
    brix::OnConnectionClosed(manager, [](const wirro::CloseInfo& info) {
      Say(std::string("closed ") + wirro::ToString(info.reason));
    });
    const std::lock_guard<std::mutex> lock(mutex_);
    manager_ = manager;
    ++connection_;
    return brix::ConnectionOf(manager);
  }

  // One of the calling threads, until `stop`: `call` makes one call and
  // says whether what it got was right.
  template <typename Call>
  void Calls(const char* method, const std::atomic<bool>& stop, Call call) {
    std::size_t failedOn = 0;  // the connection a call failed on
    while (!stop.load()) {
      auto [manager, connection] = Current();
      if (!manager || connection == failedOn) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      const auto start = std::chrono::steady_clock::now();
      const bool right = call(*manager);
      const wirro::CallStatus status = wirro::LastCallStatus();
      const auto took = std::chrono::steady_clock::now() - start;
      if (took >= kSlow) {
        Say(std::string("slow ") + method + " " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
      }
      Slowest(took);
      if (!status.ok()) {
        Say(std::string("failed ") + method + " " + wirro::ToString(status.outcome));
        failed_.fetch_add(1);
        failedOn = connection;
        continue;
      }
      if (!right) Say("bad job");
      calls_.fetch_add(1);
      std::this_thread::sleep_for(kPause);
    }
  }

  void Job(brix::IBitmapSurfaceManager& manager) {
    provider_->StartJob();
    manager.handleSignal();
  }
  bool JobComplete() { return provider_->JobComplete(); }

  std::size_t CallsMade() const { return calls_.load(); }
  std::size_t CallsFailed() const { return failed_.load(); }
  std::int64_t SlowestMs() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(slowest_).count();
  }

 private:
  void Slowest(std::chrono::steady_clock::duration took) {
    const std::lock_guard<std::mutex> lock(mutex_);
    slowest_ = std::max(slowest_, took);
  }

  const std::int32_t client_;
  const std::string endpoint_;
  const std::shared_ptr<Provider> provider_;
  std::mutex mutex_;
  std::shared_ptr<brix::IBitmapSurfaceManager> manager_;
  std::size_t connection_ = 0;
  std::chrono::steady_clock::duration slowest_{0};
  std::atomic<std::size_t> calls_{0};
  std::atomic<std::size_t> failed_{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    SayPlain("usage: busy_worker ID ENDPOINT");
    return 2;
  }
  const std::int32_t client = std::atoi(argv[1]);
  ApplySettingsOfTheEnvironment();
  const char* stopFile = std::getenv("BUSY_WORKER_STOP");
  const auto until = std::chrono::steady_clock::now() + 2min;

  Worker worker(client, argv[2]);
  wirro::ReconnectPolicy policy;
  policy.initialDelay = 50ms;
  policy.maxDelay = 500ms;
  policy.attemptLimit = 1000ms;
  wirro::Reconnector reconnector([&worker] { return worker.Connect(); }, policy, Tell);
  reconnector.Start();

  std::atomic<bool> stop{false};
  std::thread jobs([&] {
    worker.Calls("handleSignal", stop, [&](brix::IBitmapSurfaceManager& manager) {
      worker.Job(manager);
      return worker.JobComplete();
    });
  });
  std::thread rounds([&] {
    std::int32_t round = 0;
    worker.Calls("handleNumberAndText", stop, [&](brix::IBitmapSurfaceManager& manager) {
      manager.handleNumberAndText(++round, "round");
      return true;
    });
  });
  while (!StopAsked(stopFile, until)) {
    for (int i = 0; i < 100 && !StopAsked(stopFile, until); ++i) std::this_thread::sleep_for(10ms);
    Say("progress " + std::to_string(worker.CallsMade()));
  }
  stop.store(true);
  jobs.join();
  rounds.join();
  const bool connected = reconnector.State().connections > 0;
  reconnector.Stop();
  SayPlain("calls " + std::to_string(worker.CallsMade()) + " failed " +
           std::to_string(worker.CallsFailed()) + " slowest " + std::to_string(worker.SlowestMs()));
  SayPlain("done");
  return connected ? 0 : 1;
}
