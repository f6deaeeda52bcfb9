// SPDX-License-Identifier: Apache-2.0
// The client that the process tests start.
//
//   process_client ID job     asks for its job and checks that every value
//                             is its own; prints "ok" and exits 0 if so
//   process_client ID nest    a nested exchange ten levels deep: each side
//                             calls the other back with one level less;
//                             prints "ok" when the client's levels all ran
//                             on the calling thread, in order
//   process_client ID block   prints "calling", makes a call the server
//                             takes long to answer, then prints "returned
//                             after MS ms"
//   process_client ID deadline  as block, within a limit of 1000 ms; then
//                             prints "open" or "closed", makes a call
//                             without a limit and prints "second call
//                             returned, open" (or "closed") after it
//   process_client ID lossy   as block; then makes five calls without a
//                             result and prints "state closed REASON" (or
//                             "state open")
//   process_client ID throw   makes a call whose implementation throws, then
//                             prints "returned" and "outcome OUTCOME of
//                             METHOD" (its status)
//   process_client ID oversized  with a frame limit of 4096 bytes, makes
//                             three calls too large to send and one that
//                             fits, then prints "ok" if the connection is
//                             still open
//
//   process_client ID add:EP  has the server add the endpoint EP, then
//                             prints "returned"; remove:EP removes it
//
//   process_client ID reconnect  connects through a Reconnector (50 ms
//                             doubling to 500 ms) that registers its
//                             provider on each connection, and prints
//                             "connected N at T" each time (T: the
//                             monotonic clock in ms); once connected a
//                             second time, does its job and prints "ok"
//   process_client ID late    prints "connected", and once the file named
//                             by PROCESS_CLIENT_GO exists (the server
//                             stopped meanwhile) makes a call under a deadline
//                             of 500 ms that the server answers late,
//                             prints "returned after MS ms", makes a call
//                             without a deadline and prints "second call
//                             returned", then after a second for late
//                             callbacks "called back N times"
//   process_client ID late-now  as late, at once
//   process_client ID stopped prints "connected", waits for the file that
//                             STOPPED_FILE names (the test made it after it
//                             stopped the server), then under a deadline of
//                             500 ms each: a call without a result, a call
//                             with one and a connect, printing "void
//                             OUTCOME MS", "result OUTCOME MS" and "connect
//                             MS"; then "exiting" as it returns from main
//
//   process_client ID backpressure  while a call the server takes long to
//                             answer is served, makes two calls of 8 MiB
//                             each from threads of their own, beyond what
//                             the server reads of a connection that holds
//                             a request already; prints "ok" once all three
//                             returned with the connection open
//
//   process_client ID rounds  300 small calls one after the other; prints
//                             "rounds 300 p50 MS p99 MS max MS" and "ok"
//   process_client ID busy:C:N  C connections of its own, each with poolSize
//                             threads making a call "together N" at once;
//                             then one "most at once" call, and prints
//                             "busy C calls K failed F" ("ok" when none
//                             failed), after "failed: WHY" for the first
//                             that failed
//
// Every mode but job and nest prints "closed: REASON" when the connection
// ends.
// The environment may change its settings (ProcessSettings.h).
//
// A third argument is the endpoint to connect to, given in code instead of
// the environment's. When it cannot connect it prints "cannot connect: WHY"
// and "reason REASON" (the failure's reason in words) and exits 2.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProcessSettings.h"
#include "brix/ConnectionState.h"
#include "values.h"
#include "wirro/CallStatus.h"
#include "wirro/Deadline.h"
#include "wirro/Reconnect.h"
#include "wirro/socket/Socket.h"

namespace {

using namespace process_test;

void Say(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

class Provider : public brix::IBitmapSurfaceProvider {
 public:
  explicit Provider(std::int32_t client) : client_(client) {}
  void AnswerThrough(const std::shared_ptr<brix::IBitmapSurfaceManager>& manager) {
    manager_ = manager;
  }

  void handleGlobalParams(const brix::GlobalParams& params) override {
    Expect("global set-up", params == GlobalFor(client_));
    ++calls_;
  }
  void handleJobParams(std::int32_t job, const brix::JobParams& params) override {
    Expect("job", job == client_ && params == JobFor(client_));
    ++calls_;
  }
  void handleFrame(std::int32_t frame, const brix::FrameParams& params,
                   const brix::PlacedObjectList& objects) override {
    Expect("frame " + std::to_string(frame), frame == frames_ + 1 &&
                                                 params == FrameFor(client_, frame) &&
                                                 objects == ObjectsFor(client_, frame));
    ++frames_;
    ++calls_;
  }
  void handleSignal() override {
    done_ = true;
    ++calls_;
    ++signals_;
  }
  void handleNumbersAndText(std::int32_t client, std::int32_t frames,
                            const std::string& text) override {
    Expect("summary", client == client_ && frames == FramesFor(client_) &&
                          text == "done " + std::to_string(client_));
    ++calls_;
  }
  // A level of the nested exchange: recorded, then answered with one less.
  void handleNumber(std::int32_t depth) override {
    levels_.push_back({depth, std::this_thread::get_id()});
    if (depth > 0) {
      if (auto manager = manager_.lock()) manager->handleNumber(depth - 1);
    }
  }

  bool JobComplete() const {
    return ok_ && done_ && frames_ == FramesFor(client_) && calls_ == frames_ + 4;
  }
  struct Level {
    std::int32_t depth;
    std::thread::id thread;
  };
  const std::vector<Level>& Levels() const { return levels_; }
  int Signals() const { return signals_.load(); }

 private:
  void Expect(const std::string& what, bool asSent) {
    if (!asSent) Say("client " + std::to_string(client_) + ": " + what + " is not its own");
    ok_ = ok_ && asSent;
  }

  const std::int32_t client_;
  std::weak_ptr<brix::IBitmapSurfaceManager> manager_;
  bool ok_ = true;
  bool done_ = false;
  std::int32_t frames_ = 0;
  std::int32_t calls_ = 0;
  std::vector<Level> levels_;
  std::atomic<int> signals_{0};
};

std::shared_ptr<brix::IDistributedRip> Connect(const char* endpoint) {
  try {
    return endpoint == nullptr ? brix::IDistributedRip::Connect()
                               : brix::IDistributedRip::Connect(endpoint);
  } catch (const tarn::kelpa::wirro::ConnectError& error) {
    Say(std::string("cannot connect: ") + error.what());
    Say(std::string("reason ") + tarn::kelpa::wirro::ToString(error.Reason()));
    if (!error.ServerReason().empty()) Say("server's reason " + error.ServerReason());
    return nullptr;
  } catch (const std::exception& error) {
    Say(std::string("cannot connect: ") + error.what());
    return nullptr;
  }
}

std::string StateOf(const std::shared_ptr<brix::IBitmapSurfaceManager>& manager) {
  const brix::ConnectionStatus status = brix::ConnectionState(manager);
  if (status.open) return "open";
  return std::string("closed ") + tarn::kelpa::wirro::ToString(status.close.reason);
}

std::int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

std::int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A worker that gets back on its own after its controller restarts.
int Reconnecting(std::int32_t client, const char* endpoint) {
  namespace wirro = tarn::kelpa::wirro;
  const auto provider = std::make_shared<Provider>(client);
  std::mutex mutex;
  std::shared_ptr<brix::IBitmapSurfaceManager> current;
  wirro::ReconnectPolicy policy;
  policy.initialDelay = std::chrono::milliseconds(50);
  policy.maxDelay = std::chrono::milliseconds(500);
  policy.deadline = std::chrono::seconds(60);
  wirro::Reconnector reconnector(
      [&]() -> std::shared_ptr<wirro::ConnectionHandler> {
        const auto root = endpoint == nullptr ? brix::IDistributedRip::Connect()
                                              : brix::IDistributedRip::Connect(endpoint);
        const auto manager = root ? root->registerBitmapSurfaceProvider(provider) : nullptr;
        if (!manager) return nullptr;
        provider->AnswerThrough(manager);
        manager->handleTextEntry("client", client, 0, 0, true);
        std::lock_guard<std::mutex> lock(mutex);
        current = manager;
        return brix::ConnectionOf(manager);
      },
      policy,
      [](const wirro::ReconnectState& state) {
        if (state.phase == wirro::ReconnectState::Phase::kConnected) {
          Say("connected " + std::to_string(state.connections) + " at " +
              std::to_string(MonotonicMs()));
        }
        if (state.phase == wirro::ReconnectState::Phase::kGaveUp) Say("gave up: " + state.error);
      });
  reconnector.Start();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!(reconnector.WaitConnected(std::chrono::milliseconds(100)) &&
           reconnector.State().connections >= 2)) {
    const auto phase = reconnector.State().phase;
    if (phase == wirro::ReconnectState::Phase::kGaveUp ||
        std::chrono::steady_clock::now() > until) {
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::shared_ptr<brix::IBitmapSurfaceManager> manager;
  {
    std::lock_guard<std::mutex> lock(mutex);
    manager = current;
  }
  // The server calls back the provider registered on the new connection.
  manager->handleSignal();
  const bool ok = provider->JobComplete();
  Say(ok ? "ok" : "incomplete job");
  reconnector.Stop();
  return ok ? 0 : 1;
}

// Many busy workers in one process, each keeping poolSize calls in flight.
int Busy(int connections, const std::string& together, const char* endpoint) {
  struct Worker {
    std::shared_ptr<brix::IDistributedRip> root;
    std::shared_ptr<brix::IBitmapSurfaceManager> manager;
  };
  std::vector<Worker> workers(static_cast<std::size_t>(connections));
  for (std::size_t i = 0; i < workers.size(); ++i) {
    workers[i].root = Connect(endpoint);
    if (!workers[i].root) return 2;
    workers[i].manager =
        workers[i].root->registerBitmapSurfaceProvider(std::make_shared<Provider>(0));
    if (!workers[i].manager) return 2;
  }
  const std::size_t each = tarn::kelpa::wirro::socket::GetSettings().poolSize;
  std::atomic<int> calls{0};
  std::atomic<int> failed{0};
  std::mutex mutex;
  std::string firstFailure;
  std::vector<std::thread> threads;
  for (const Worker& worker : workers) {
    for (std::size_t i = 0; i < each; ++i) {
      threads.emplace_back([&, manager = worker.manager] {
        try {
          manager->handleNumberAndText(0, "together " + together);
        } catch (const std::exception& error) {
          if (failed++ == 0) {
            const std::lock_guard<std::mutex> lock(mutex);
            firstFailure = error.what();
          }
        }
        ++calls;
      });
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (failed > 0) Say("failed: " + firstFailure);
  workers.front().manager->handleNumberAndText(0, "most at once");
  Say("busy " + std::to_string(connections) + " calls " + std::to_string(calls) + " failed " +
      std::to_string(failed));
  if (failed == 0) Say("ok");
  return failed == 0 ? 0 : 1;
}

int Run(std::int32_t client, const std::string& mode, const char* endpoint) {
  ApplySettingsOfTheEnvironment();
  if (mode == "reconnect") return Reconnecting(client, endpoint);
  if (mode.rfind("busy:", 0) == 0) {
    const std::size_t colon = mode.find(':', 5);
    return Busy(std::stoi(mode.substr(5, colon - 5)), mode.substr(colon + 1), endpoint);
  }
  if (mode == "oversized") {
    tarn::kelpa::wirro::socket::Settings settings = tarn::kelpa::wirro::socket::GetSettings();
    settings.maxFrameSize = 4096;
    tarn::kelpa::wirro::socket::SetSettings(settings);
  }
  const auto root = Connect(endpoint);
  if (!root) return 2;
  const auto provider = std::make_shared<Provider>(client);
  const auto manager = root->registerBitmapSurfaceProvider(provider);
  if (!manager) return 2;
  provider->AnswerThrough(manager);
  manager->handleTextEntry("client", client, 0, 0, true);
  if (mode != "job" && mode != "nest") {
    brix::OnConnectionClosed(manager, [](const tarn::kelpa::wirro::CloseInfo& info) {
      Say(std::string("closed: ") + tarn::kelpa::wirro::ToString(info.reason));
    });
  }

  if (mode == "job") {
    manager->handleSignal();
    const bool ok = provider->JobComplete();
    Say(ok ? "ok" : "incomplete job");
    return ok ? 0 : 1;
  }
  if (mode == "nest") {
    constexpr std::int32_t kDepth = 10;
    manager->handleNumber(kDepth);
    // The server takes the even levels, the client the odd ones, each on
    // the thread that waits for the level above it: here, this one.
    bool ok = provider->Levels().size() == kDepth / 2;
    std::int32_t expected = kDepth - 1;
    for (const Provider::Level& level : provider->Levels()) {
      ok = ok && level.depth == expected && level.thread == std::this_thread::get_id();
      expected -= 2;
    }
    Say(ok ? "ok" : "levels out of order or on other threads");
    return ok ? 0 : 1;
  }
  if (mode == "block") {
    Say("calling");
    const auto start = std::chrono::steady_clock::now();
    manager->handleNumberAndText(0, "block");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    Say("returned after " + std::to_string(took.count()) + " ms");
    return 0;
  }
  if (mode == "backpressure") {
    Say("calling");
    std::thread blocking([&] { manager->handleNumberAndText(0, "block"); });
    // The long call is being served before the large ones come.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::thread> large;
    for (std::int32_t i = 1; i <= 2; ++i) {
      large.emplace_back([&, i] { manager->handleNumberAndText(i, std::string(8 << 20, 'x')); });
    }
    blocking.join();
    for (std::thread& each : large) each.join();
    const std::string state = StateOf(manager);
    Say(state == "open" ? "ok" : "state " + state);
    return 0;
  }
  if (mode == "deadline") {
    Say("calling");
    const auto start = std::chrono::steady_clock::now();
    {
      const tarn::kelpa::wirro::CallDeadline limit(std::chrono::milliseconds(1000));
      manager->handleNumberAndText(0, "block");
    }
    Say("returned after " + std::to_string(MsSince(start)) + " ms");
    Say(StateOf(manager));
    // Answered once the server runs again; its late reply to the first
    // call comes before or after this one's, and is dropped.
    manager->handleNumberAndText(0, "quick");
    Say("second call returned, " + StateOf(manager));
    return 0;
  }
  if (mode == "lossy") {
    Say("calling");
    manager->handleNumberAndText(0, "block");
    for (std::int32_t i = 0; i < 5; ++i) manager->handleOtherNumber(i);
    Say("state " + StateOf(manager));
    return 0;
  }
  if (mode == "throw") {
    manager->handleNumberAndText(0, "throw");
    Say("returned");
    const tarn::kelpa::wirro::CallStatus status = tarn::kelpa::wirro::LastCallStatus();
    Say(std::string("outcome ") + tarn::kelpa::wirro::ToString(status.outcome) + " of " +
        status.method);
    return 0;
  }
  if (mode == "oversized") {
    for (int i = 0; i < 3; ++i)
      manager->handleTextEntry(std::string(8000, 'x'), client, 0, 0, true);
    manager->handleOtherNumber(1);
    Say(StateOf(manager) == "open" ? "ok" : "closed after refusals");
    return 0;
  }
  if (mode.rfind("add:", 0) == 0 || mode.rfind("remove:", 0) == 0) {
    const std::size_t colon = mode.find(':');
    manager->handleNumberAndText(0, mode.substr(0, colon) + " " + mode.substr(colon + 1));
    Say("returned");
    return 0;
  }
  if (mode == "late" || mode == "late-now") {
    Say("connected");
    // The test stops the server, then makes the file: the call is to find
    // the server stopped.
    const char* go = std::getenv("PROCESS_CLIENT_GO");
    for (int waited = 0; mode == "late" && go != nullptr && waited < 10000; waited += 10) {
      if (::access(go, F_OK) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto start = std::chrono::steady_clock::now();
    {
      const tarn::kelpa::wirro::CallDeadline limit(std::chrono::milliseconds(500));
      manager->handleNumberAndText(0, "late");
    }
    Say("returned after " + std::to_string(MsSince(start)) + " ms");
    manager->handleNumberAndText(0, "quick");
    Say("second call returned");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Say("called back " + std::to_string(provider->Signals()) + " times");
    return 0;
  }
  if (mode == "stopped") {
    Say("connected");
    const char* stopped = std::getenv("STOPPED_FILE");
    for (int i = 0; i < 3000 && stopped != nullptr && ::access(stopped, F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto start = std::chrono::steady_clock::now();
    {
      const tarn::kelpa::wirro::CallDeadline deadline(std::chrono::milliseconds(500));
      manager->handleNumber(1);
    }
    Say(std::string("void ") +
        tarn::kelpa::wirro::ToString(tarn::kelpa::wirro::LastCallStatus().outcome) + " " +
        std::to_string(MsSince(start)));
    start = std::chrono::steady_clock::now();
    {
      const tarn::kelpa::wirro::CallDeadline deadline(std::chrono::milliseconds(500));
      root->registerBitmapSurfaceProvider(provider);
    }
    Say(std::string("result ") +
        tarn::kelpa::wirro::ToString(tarn::kelpa::wirro::LastCallStatus().outcome) + " " +
        std::to_string(MsSince(start)));
    start = std::chrono::steady_clock::now();
    {
      const tarn::kelpa::wirro::CallDeadline deadline(std::chrono::milliseconds(300));
      Connect(endpoint);
    }
    Say("connect " + std::to_string(MsSince(start)));
    Say("exiting");
    return 0;
  }
  if (mode == "rounds") {
    std::vector<double> took;
    for (int i = 0; i < 300; ++i) {
      const auto start = std::chrono::steady_clock::now();
      manager->handleNumberAndText(i, "round");
      took.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
    std::sort(took.begin(), took.end());
    auto at = [&](double share) {
      return std::to_string(took[static_cast<std::size_t>(share * (took.size() - 1))]);
    };
    Say("rounds 300 p50 " + at(0.5) + " p99 " + at(0.99) + " max " + at(1.0));
    Say("ok");
    return 0;
  }
  Say("unknown mode " + mode);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    Say("usage: process_client ID "
        "job|nest|block|deadline|lossy|throw|oversized|late|late-now|rounds "
        "[ENDPOINT]");
    return 2;
  }
  return Run(std::atoi(argv[1]), argv[2], argc == 4 ? argv[3] : nullptr);
}
