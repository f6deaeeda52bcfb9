// SPDX-License-Identifier: Apache-2.0
// The clients of the hostile tests, against process_server: one that
// behaves and measures how it is served, and the attackers. Public API
// only; every line it writes to its standard output is one event.
//
//   hostile_peer probe STOPFILE SECONDS
//       the well-behaved client: runs whole jobs (handleSignal and its
//       callbacks, each value checked) one after another until STOPFILE
//       exists or SECONDS pass; prints "ready" after the first, and at the
//       end "calls N failed F stalls S max_us M median_us X p99_us Y"
//       (a stall: a job that took over a second)
//   hostile_peer nest-signal DEPTH
//       calls handleSignal again from inside each callback of the server,
//       DEPTH levels; prints "nested L" with the levels the server took
//   hostile_peer nest-number DEPTH
//       handleNumber(DEPTH), each side calling the other with one less;
//       prints "nested L" likewise
//   hostile_peer nest-signal|nest-number DEPTH deep-stack
//       the same from a thread with a stack of 4 GiB, so that whichever
//       side gives way first, it is not this one
//   hostile_peer park CONNECTIONS CALLS
//       CALLS calls of handleSignal on each of CONNECTIONS connections,
//       whose callbacks it never answers; prints "parked N" once the number
//       of callbacks held has settled, and waits to be killed
//   hostile_peer queue COUNT MIB
//       on one connection: four calls the server takes long to answer, then
//       COUNT requests of MIB MiB each behind them; prints "queued" once all
//       are under way and "done" once all returned
//   hostile_peer park-stream CONNECTIONS THREADS MIB SECONDS
//       on each of CONNECTIONS connections, one call of handleSignal whose
//       callbacks it never answers (so the server waits on the connection
//       for their replies), four calls the server takes long to answer,
//       and THREADS threads sending requests of MIB MiB each, one after
//       another, for SECONDS; prints "parked N" once the callbacks are
//       held, then "streamed S answered A refused R failed F" (refused:
//       the call's status says refused by a limit)
//   hostile_peer load CONNECTIONS STOPFILE
//       a thread per connection running jobs until STOPFILE exists; prints
//       "loaded" once every connection has run one
//   hostile_peer wait-sibling
//       a worker whose call (handleNumberAndText "wait") the server serves
//       until another call of the same worker ("release", made a moment
//       later from another thread) has come; prints "released after MS
//       ms", or "wait failed: WHY"
//   hostile_peer burst COUNT
//       COUNT threads connecting at the same moment; prints "connected C
//       failed F", after a line "cannot connect: WHY" for each of the first
//       few that failed
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "values.h"
#include "wirro/CallStatus.h"

namespace {

using namespace process_test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void Say(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

// The error of the first connects that failed, said once each.
std::atomic<int> saidFailures{0};

std::shared_ptr<brix::IDistributedRip> Connect() {
  try {
    auto root = brix::IDistributedRip::Connect();
    if (root) return root;
    if (saidFailures++ < 5) Say("cannot connect: no root object");
  } catch (const std::exception& error) {
    if (saidFailures++ < 5) Say(std::string("cannot connect: ") + error.what());
  }
  return nullptr;
}

// Takes a job and checks it is the one process_server sends to `client`.
class JobProvider : public brix::IBitmapSurfaceProvider {
 public:
  explicit JobProvider(std::int32_t client) : client_(client) {}
  void Reset() {
    ok_ = true;
    calls_ = 0;
    frames_ = 0;
    done_ = false;
  }
  bool Complete() const {
    return ok_ && done_ && frames_ == FramesFor(client_) && calls_ == frames_ + 4;
  }

  void handleGlobalParams(const brix::GlobalParams& params) override {
    Check(params == GlobalFor(client_));
  }
  void handleJobParams(std::int32_t job, const brix::JobParams& params) override {
    Check(job == client_ && params == JobFor(client_));
  }
  void handleFrame(std::int32_t frame, const brix::FrameParams& params,
                   const brix::PlacedObjectList& objects) override {
    Check(frame == frames_ + 1 && params == FrameFor(client_, frame) &&
          objects == ObjectsFor(client_, frame));
    ++frames_;
  }
  void handleSignal() override {
    done_ = true;
    ++calls_;
  }
  void handleNumbersAndText(std::int32_t client, std::int32_t frames,
                            const std::string& text) override {
    Check(client == client_ && frames == FramesFor(client_) &&
          text == "done " + std::to_string(client_));
  }
  void handleNumber(std::int32_t) override {}

 private:
  void Check(bool asSent) {
    ok_ = ok_ && asSent;
    ++calls_;
  }

  const std::int32_t client_;
  bool ok_ = true;
  std::int32_t calls_ = 0;
  std::int32_t frames_ = 0;
  bool done_ = false;
};

// A connection with a manager of its own, named `client` on the server.
struct Session {
  std::shared_ptr<brix::IDistributedRip> root;
  std::shared_ptr<brix::IBitmapSurfaceManager> manager;

  bool Open(const std::shared_ptr<brix::IBitmapSurfaceProvider>& provider, std::int32_t client) {
    root = Connect();
    if (!root) return false;
    manager = root->registerBitmapSurfaceProvider(provider);
    if (!manager) return false;
    manager->handleTextEntry("client", client, 0, 0, true);
    return true;
  }
};

bool Stopped(const std::string& stopFile) { return std::filesystem::exists(stopFile); }

int Probe(const std::string& stopFile, int seconds) {
  constexpr std::int32_t kClient = 1;
  const auto provider = std::make_shared<JobProvider>(kClient);
  Session session;
  if (!session.Open(provider, kClient)) return 2;
  std::vector<std::int64_t> micros;
  int failed = 0;
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (micros.empty() || (!Stopped(stopFile) && Clock::now() < until)) {
    provider->Reset();
    const auto start = Clock::now();
    session.manager->handleSignal();
    micros.push_back(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    if (!provider->Complete()) ++failed;
    if (micros.size() == 1) Say("ready");
  }
  const auto stalls =
      std::count_if(micros.begin(), micros.end(), [](std::int64_t us) { return us > 1'000'000; });
  const std::int64_t max = *std::max_element(micros.begin(), micros.end());
  std::sort(micros.begin(), micros.end());
  const std::int64_t median = micros[micros.size() / 2];
  const std::int64_t p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  Say("calls " + std::to_string(micros.size()) + " failed " + std::to_string(failed) + " stalls " +
      std::to_string(stalls) + " max_us " + std::to_string(max) + " median_us " +
      std::to_string(median) + " p99_us " + std::to_string(p99));
  return 0;
}

// Calls the server again from inside each callback until `depth` levels;
// the rest of each job it takes as it comes.
class NestingProvider : public brix::IBitmapSurfaceProvider {
 public:
  NestingProvider(std::int32_t depth, bool bySignal) : depth_(depth), bySignal_(bySignal) {}
  void Use(const std::shared_ptr<brix::IBitmapSurfaceManager>& manager) { manager_ = manager; }
  std::int32_t Levels() const { return levels_; }

  void handleGlobalParams(const brix::GlobalParams&) override {
    if (!bySignal_ || levels_ >= depth_) return;
    ++levels_;
    if (auto manager = manager_.lock()) manager->handleSignal();
  }
  void handleNumber(std::int32_t depth) override {
    levels_ = std::max(levels_, depth_ - depth);
    if (depth > 0) {
      if (auto manager = manager_.lock()) manager->handleNumber(depth - 1);
    }
  }
  void handleJobParams(std::int32_t, const brix::JobParams&) override {}
  void handleFrame(std::int32_t, const brix::FrameParams&, const brix::PlacedObjectList&) override {
  }
  void handleSignal() override {}
  void handleNumbersAndText(std::int32_t, std::int32_t, const std::string&) override {}

 private:
  const std::int32_t depth_;
  const bool bySignal_;
  std::weak_ptr<brix::IBitmapSurfaceManager> manager_;
  std::int32_t levels_ = 0;
};

int Nest(std::int32_t depth, bool bySignal);

int NestOnDeepStack(std::int32_t depth, bool bySignal) {
  struct Job {
    std::int32_t depth;
    bool bySignal;
    int result = 2;
  } job{depth, bySignal};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, std::size_t{4} << 30);
  pthread_t thread;
  const auto run = [](void* argument) -> void* {
    auto* job = static_cast<Job*>(argument);
    job->result = Nest(job->depth, job->bySignal);
    return nullptr;
  };
  const int failed = pthread_create(&thread, &attributes, run, &job);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    Say("cannot start a thread with a deep stack");
    return 2;
  }
  pthread_join(thread, nullptr);
  return job.result;
}

int Nest(std::int32_t depth, bool bySignal) {
  const auto provider = std::make_shared<NestingProvider>(depth, bySignal);
  Session session;
  if (!session.Open(provider, 0)) return 2;
  provider->Use(session.manager);
  if (bySignal) {
    session.manager->handleSignal();
  } else {
    session.manager->handleNumber(depth);
  }
  Say("nested " + std::to_string(provider->Levels()));
  return 0;
}

// Holds every callback of the server for good.
class ParkingProvider : public brix::IBitmapSurfaceProvider {
 public:
  int Held() const { return held_; }

  void handleGlobalParams(const brix::GlobalParams&) override {
    ++held_;
    for (;;) std::this_thread::sleep_for(1h);
  }
  void handleJobParams(std::int32_t, const brix::JobParams&) override {}
  void handleFrame(std::int32_t, const brix::FrameParams&, const brix::PlacedObjectList&) override {
  }
  void handleSignal() override {}
  void handleNumbersAndText(std::int32_t, std::int32_t, const std::string&) override {}
  void handleNumber(std::int32_t) override {}

 private:
  std::atomic<int> held_{0};
};

int Park(int connections, int calls) {
  const auto provider = std::make_shared<ParkingProvider>();
  std::vector<Session> sessions(connections);
  for (Session& session : sessions) {
    if (!session.Open(provider, 0)) return 2;
  }
  for (Session& session : sessions) {
    for (int call = 0; call < calls; ++call) {
      std::thread([manager = session.manager] { manager->handleSignal(); }).detach();
    }
  }
  // Settled: no callback more for a second (or 20 seconds in all).
  int held = -1;
  for (auto until = Clock::now() + 20s; Clock::now() < until;) {
    const int now = provider->Held();
    if (now == held && now > 0) break;
    held = now;
    std::this_thread::sleep_for(1s);
  }
  Say("parked " + std::to_string(provider->Held()));
  for (;;) std::this_thread::sleep_for(1h);
}

int Queue(int count, int mebibytes) {
  const auto provider = std::make_shared<JobProvider>(0);
  Session session;
  if (!session.Open(provider, 0)) return 2;
  std::vector<std::thread> threads;
  // What the server takes long to answer holds its serving threads...
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { session.manager->handleNumberAndText(0, "block"); });
  }
  std::this_thread::sleep_for(300ms);
  // ...and the large requests wait behind it.
  const std::string large(static_cast<std::size_t>(mebibytes) << 20, 'x');
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] { session.manager->handleNumberAndText(i, large); });
  }
  Say("queued");
  for (std::thread& thread : threads) thread.join();
  Say("done");
  return 0;
}

int ParkAndStream(int connections, int threadsEach, int mebibytes, int seconds) {
  const auto provider = std::make_shared<ParkingProvider>();
  std::vector<Session> sessions(connections);
  for (Session& session : sessions) {
    if (!session.Open(provider, 0)) return 2;
    std::thread([manager = session.manager] { manager->handleSignal(); }).detach();
  }
  while (provider->Held() < connections) std::this_thread::sleep_for(10ms);
  Say("parked " + std::to_string(provider->Held()));
  // What the server takes long to answer holds its other serving threads,
  // so that the requests streamed wait behind it.
  for (Session& session : sessions) {
    for (int i = 0; i < 4; ++i) {
      std::thread([manager = session.manager] {
        manager->handleNumberAndText(0, "block");
      }).detach();
    }
  }
  std::this_thread::sleep_for(300ms);
  const std::string large(static_cast<std::size_t>(mebibytes) << 20, 'x');
  std::atomic<int> streamed{0};
  std::atomic<int> answered{0};
  std::atomic<int> refused{0};
  std::atomic<int> failed{0};
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (Session& session : sessions) {
    for (int i = 0; i < threadsEach; ++i) {
      threads.emplace_back([&, manager = session.manager] {
        while (Clock::now() < until) {
          ++streamed;
          try {
            manager->handleNumberAndText(0, large);
            const tarn::kelpa::wirro::Outcome outcome =
                tarn::kelpa::wirro::LastCallStatus().outcome;
            if (outcome == tarn::kelpa::wirro::Outcome::kOk) {
              ++answered;
            } else if (outcome == tarn::kelpa::wirro::Outcome::kRefusedByLimit) {
              ++refused;
            } else {
              ++failed;
            }
          } catch (const std::exception&) {
            ++failed;
          }
        }
      });
    }
  }
  for (std::thread& thread : threads) thread.join();
  Say("streamed " + std::to_string(streamed) + " answered " + std::to_string(answered) +
      " refused " + std::to_string(refused) + " failed " + std::to_string(failed));
  for (;;) std::this_thread::sleep_for(1h);
}

int Load(int connections, const std::string& stopFile) {
  std::atomic<int> started{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&] {
      const auto provider = std::make_shared<JobProvider>(0);
      Session session;
      if (!session.Open(provider, 0)) {
        ++failed;
        return;
      }
      for (bool first = true; first || !Stopped(stopFile); first = false) {
        session.manager->handleSignal();
        if (first) ++started;
      }
    });
  }
  while (started + failed < connections) std::this_thread::sleep_for(10ms);
  Say(failed == 0 ? "loaded" : "load failed to connect " + std::to_string(failed.load()));
  for (std::thread& thread : threads) thread.join();
  return 0;
}

int WaitForSibling() {
  Session session;
  if (!session.Open(std::make_shared<JobProvider>(0), 0)) return 2;
  const auto start = Clock::now();
  std::string failure;
  std::thread waiting([&] {
    try {
      session.manager->handleNumberAndText(0, "wait");
    } catch (const std::exception& error) {
      failure = error.what();
    }
  });
  // Most likely served by then, so that the release comes while the wait
  // holds a serving thread.
  std::this_thread::sleep_for(200ms);
  session.manager->handleNumberAndText(0, "release");
  waiting.join();
  // The server gives up waiting after 30 s, and the release is then served
  // at last: that long, and it was not served beside the wait.
  if (failure.empty() && Clock::now() - start > 20s) {
    failure = "the release was served only once the wait had given up";
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  Say(failure.empty() ? "released after " + std::to_string(ms) + " ms" : "wait failed: " + failure);
  return failure.empty() ? 0 : 1;
}

int Burst(int count) {
  std::mutex mutex;
  std::condition_variable go;
  bool ready = false;
  std::atomic<int> connected{0};
  std::atomic<int> failed{0};
  std::vector<std::shared_ptr<brix::IDistributedRip>> roots(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        go.wait(lock, [&] { return ready; });
      }
      roots[i] = Connect();
      ++(roots[i] ? connected : failed);
    });
  }
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard<std::mutex> lock(mutex);
    ready = true;
  }
  go.notify_all();
  for (std::thread& thread : threads) thread.join();
  Say("connected " + std::to_string(connected) + " failed " + std::to_string(failed));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto number = [&](std::size_t i) {
    return i < args.size() ? std::atoi(args[i].c_str()) : 0;
  };
  const std::string mode = args.empty() ? "" : args[0];
  if (mode == "probe" && args.size() == 3) return Probe(args[1], number(2));
  if (mode == "nest-signal" || mode == "nest-number") {
    const bool bySignal = mode == "nest-signal";
    if (args.size() == 2) return Nest(number(1), bySignal);
    if (args.size() == 3 && args[2] == "deep-stack") return NestOnDeepStack(number(1), bySignal);
  }
  if (mode == "park" && args.size() == 3) return Park(number(1), number(2));
  if (mode == "queue" && args.size() == 3) return Queue(number(1), number(2));
  if (mode == "load" && args.size() == 3) return Load(number(1), args[2]);
  if (mode == "park-stream" && args.size() == 5) {
    return ParkAndStream(number(1), number(2), number(3), number(4));
  }
  if (mode == "burst" && args.size() == 2) return Burst(number(1));
  if (mode == "wait-sibling" && args.size() == 1) return WaitForSibling();
  Say("usage: hostile_peer probe|nest-signal|nest-number|park|queue|load|burst|wait-sibling ...");
  return 2;
}
