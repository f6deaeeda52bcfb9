// SPDX-License-Identifier: Apache-2.0
// The server that the process tests start: it serves the service for a
// number of clients and exits once that many have left, that is once the
// managers it made for them have been released.
//
//   process_server [CLIENTS [BLOCK_MS [ENDPOINT [MORE...]]]]
//
// ENDPOINT, when given, is where it listens, chosen in code instead of by the
// environment. Each of MORE is "+EP" (EP added beside it, with the TLS
// settings of the environment), "+EP@CERT@KEY" (added with that certificate
// and key instead) or "=EP" (the implementation registered again, at EP).
// When it cannot listen it prints "cannot serve: WHY" and
// "reason REASON" (the failure's reason in words) and exits 4.
// It writes one line per event to its standard output: "listening EP" for
// each endpoint it listens on, in their order, then "ready ENDPOINT" (the
// first) once it listens, "released client N" when a client's manager goes,
// "connection of client N closed: REASON" when a named client's connection
// ends, and "done" at the end. A manager's handleNumberAndText(_, "block")
// takes BLOCK_MS milliseconds (default 1500), for tests that kill or stop
// a peer while a call is under way, unless the call is cancelled first
// (its client gone): then it says "cancelled call of client N after MS
// ms". handleNumberAndText(_, "throw") throws. handleNumberAndText(_,
// "add EP") adds the endpoint EP and says "added BOUND" (or "cannot add:
// WHY" and "reason REASON"); "remove EP" says "removed EP" or "not removed EP".
// handleNumberAndText(_, "wait") returns once the same client's
// handleNumberAndText(_, "release") has come, on another thread of the
// client: a served call that waits for another call of the same peer; it
// throws if none comes within 30 s. handleNumberAndText(_, "late") says "late call started,
// cancelled yes" (or "no"), waits up to BLOCK_MS for its cancellation ("late call cancelled after
// MS ms" or "late call not cancelled"), then calls the provider back and says "late callback
// returned after MS ms".
// handleNumberAndText(_, "together N") is served beside other calls: it
// returns once N calls of it have been served at the same time (since the
// last "most at once"), a moment later, and throws if that does not happen
// within 30 s; "most at once" says "most at once M", the most of them
// served at the same time, and starts counting again.
// A text of 1 MiB or more is told of: "took BYTES bytes of client N".
// The environment may change its settings (ProcessSettings.h).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "ProcessSettings.h"
#include "brix/ConnectionState.h"
#include "values.h"
#include "wirro/Deadline.h"
#include "wirro/socket/Socket.h"

namespace {

using namespace process_test;
namespace socket = tarn::kelpa::wirro::socket;

void Say(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  int left = 0;
  int blockMs = 1500;
  // Of the "together" calls (guarded by the mutex too).
  int together = 0;
  int mostTogether = 0;
};

// Texts this long or longer are told of as they come.
constexpr std::size_t kLargeText = 1 << 20;

class Manager : public brix::IBitmapSurfaceManager {
 public:
  Manager(std::shared_ptr<brix::IBitmapSurfaceProvider> provider, std::shared_ptr<State> state)
      : provider_(std::move(provider)), state_(std::move(state)) {}
  ~Manager() override {
    Say("released client " + std::to_string(client_));
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->left;
    state_->changed.notify_all();
  }

  // The client's job, made of its own values.
  void handleSignal() override {
    provider_->handleGlobalParams(GlobalFor(client_));
    provider_->handleJobParams(client_, JobFor(client_));
    for (std::int32_t frame = 1; frame <= FramesFor(client_); ++frame) {
      provider_->handleFrame(frame, FrameFor(client_, frame), ObjectsFor(client_, frame));
    }
    provider_->handleNumbersAndText(client_, FramesFor(client_), "done " + std::to_string(client_));
    provider_->handleSignal();
  }
  // Names the client, and listens for the end of its connection.
  void handleTextEntry(const std::string&, std::int32_t client, std::int32_t, std::int32_t,
                       bool) override {
    client_ = client;
    brix::OnConnectionClosed(provider_, [client](const tarn::kelpa::wirro::CloseInfo& info) {
      Say("connection of client " + std::to_string(client) +
          " closed: " + tarn::kelpa::wirro::ToString(info.reason));
    });
  }
  // One level of a nested exchange: the provider is called with one less.
  void handleNumber(std::int32_t depth) override {
    if (depth > 0) provider_->handleNumber(depth - 1);
  }
  void handleNumberAndText(std::int32_t, const std::string& text) override {
    if (text == "block") {
      Say("blocking for client " + std::to_string(client_));
      const auto start = std::chrono::steady_clock::now();
      const auto until = start + std::chrono::milliseconds(state_->blockMs);
      while (std::chrono::steady_clock::now() < until) {
        if (tarn::kelpa::wirro::ServingCall::Cancelled()) {
          Say("cancelled call of client " + std::to_string(client_) + " after " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count()) +
              " ms");
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (text == "late") {
      const auto start = std::chrono::steady_clock::now();
      const auto since = [start] {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
      };
      const bool cancelled = tarn::kelpa::wirro::ServingCall::Cancelled();
      Say(std::string("late call started, cancelled ") + (cancelled ? "yes" : "no"));
      const auto until = start + std::chrono::milliseconds(state_->blockMs);
      while (!tarn::kelpa::wirro::ServingCall::Cancelled() &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      Say(tarn::kelpa::wirro::ServingCall::Cancelled()
              ? "late call cancelled after " + since() + " ms"
              : std::string("late call not cancelled"));
      const auto callback = std::chrono::steady_clock::now();
      provider_->handleSignal();
      Say("late callback returned after " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - callback)
                             .count()) +
          " ms");
    }
    if (text.size() >= kLargeText) {
      Say("took " + std::to_string(text.size()) + " bytes of client " + std::to_string(client_));
    }
    if (text == "throw") throw std::runtime_error("refused on purpose");
    if (text.rfind("add ", 0) == 0) {
      try {
        Say("added " + socket::AddEndpoint(brix::kServiceName, text.substr(4)));
      } catch (const tarn::kelpa::wirro::ListenError& error) {
        Say(std::string("cannot add: ") + error.what());
        Say(std::string("reason ") + tarn::kelpa::wirro::ToString(error.Reason()));
      }
    }
    if (text.rfind("remove ", 0) == 0) {
      const std::string endpoint = text.substr(7);
      Say((socket::RemoveEndpoint(brix::kServiceName, endpoint) ? "removed " : "not removed ") +
          endpoint);
    }
    if (text.rfind("together ", 0) == 0) Together(std::stoi(text.substr(9)));
    if (text == "most at once") {
      const std::lock_guard<std::mutex> lock(state_->mutex);
      Say("most at once " + std::to_string(state_->mostTogether));
      state_->mostTogether = 0;
    }
    if (text == "wait") {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!releasedChanged_.wait_for(lock, std::chrono::seconds(30),
                                     [this] { return released_; })) {
        throw std::runtime_error("the release never came");
      }
      released_ = false;
    }
    if (text == "release") {
      const std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
      releasedChanged_.notify_all();
    }
  }
  void handleOtherNumber(std::int32_t) override {}

 private:
  void Together(int count) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    ++state_->together;
    state_->mostTogether = std::max(state_->mostTogether, state_->together);
    state_->changed.notify_all();
    const bool gathered = state_->changed.wait_for(lock, std::chrono::seconds(30),
                                                   [&] { return state_->mostTogether >= count; });
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.lock();
    --state_->together;
    if (!gathered) {
      throw std::runtime_error("only " + std::to_string(state_->mostTogether) + " of " +
                               std::to_string(count) + " calls were served at once");
    }
  }

  std::shared_ptr<brix::IBitmapSurfaceProvider> provider_;
  std::shared_ptr<State> state_;
  std::int32_t client_ = 0;
  std::mutex mutex_;
  std::condition_variable releasedChanged_;
  bool released_ = false;
};

class Rip : public brix::IDistributedRip {
 public:
  explicit Rip(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static void Serve(std::shared_ptr<Rip> rip) { RegisterServer(std::move(rip)); }
  static void Serve(std::shared_ptr<Rip> rip, const std::string& endpoint) {
    RegisterServer(std::move(rip), endpoint);
  }
  static void Withdraw() { UnregisterServer(); }

  std::shared_ptr<brix::IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<brix::IBitmapSurfaceProvider> provider) override {
    return std::make_shared<Manager>(std::move(provider), state_);
  }

 private:
  std::shared_ptr<State> state_;
};

// One of MORE (see above).
void Apply(const std::shared_ptr<Rip>& rip, const std::string& more) {
  if (more.rfind('=', 0) == 0) {
    Rip::Serve(rip, more.substr(1));
    return;
  }
  const std::size_t at = more.find('@');
  if (at == std::string::npos) {
    socket::AddEndpoint(brix::kServiceName, more.substr(1));
    return;
  }
  const std::size_t keyAt = more.find('@', at + 1);
  socket::TlsSettings tls = socket::GetSettings().tls;
  tls.certificateChainFile = more.substr(at + 1, keyAt - at - 1);
  tls.privateKeyFile = more.substr(keyAt + 1);
  socket::AddEndpoint(brix::kServiceName, more.substr(1, at - 1), tls);
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 1;
  auto state = std::make_shared<State>();
  if (argc > 2) state->blockMs = std::atoi(argv[2]);
  ApplySettingsOfTheEnvironment();
  try {
    const auto rip = std::make_shared<Rip>(state);
    if (argc > 3) {
      Rip::Serve(rip, argv[3]);
    } else {
      Rip::Serve(rip);
    }
    for (int more = 4; more < argc; ++more) Apply(rip, argv[more]);
  } catch (const tarn::kelpa::wirro::ListenError& error) {
    Say(std::string("cannot serve: ") + error.what());
    Say(std::string("reason ") + tarn::kelpa::wirro::ToString(error.Reason()));
    return 4;
  }
  const std::string endpoint =
      tarn::kelpa::wirro::socket::ListeningEndpoint(tarn::iface::brix::kServiceName);
  if (endpoint.empty()) {
    Say("not listening");
    return 2;
  }
  for (const std::string& each : socket::ListeningEndpoints(brix::kServiceName)) {
    Say("listening " + each);
  }
  Say("ready " + endpoint);
  bool served = false;
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    served = state->changed.wait_for(lock, std::chrono::seconds(60),
                                     [&] { return state->left >= clients; });
  }
  Rip::Withdraw();
  Say(served ? "done" : "timed out");
  return served ? 0 : 3;
}
