// A soak run's worker: a RIP worker as a client. It connects, registers its
// provider, says who it is, and serves the controller's jobs: it checks
// every frame (its tag names this worker, its number is new in the tag's
// job, its content has the checksum the tag carries) and
// acknowledges it from inside handleFrame with a call of its own; between
// the controller's calls it calls the manager too. When its connection
// ends it connects again (Reconnect.h) until it is told to stop.
//
//   soak_worker ID ENDPOINT INCARNATION SEED HB_INTERVAL_MS HB_TIMEOUT_MS CALL_TIMEOUT_MS STALL_MS
//     REQUEST_BUDGET
//
// SIGUSR1 makes it stop taking work for STALL_MS: each call it serves is
// held that long, and it calls nothing. REQUEST_BUDGET (bytes, 0 for the
// default) is its transport's request budget per connection: past it, with
// the calls under way held, the transport no longer reads the socket, so
// the worker stops reading its connection as a hung RIP would. SIGTERM
// ends it, after it told the controller it leaves. Lines (SoakCommon.h):
// "connected", "disconnected", "unacknowledged" and "bad" for events, and
// every second a cumulative "tally".
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Reconnect.h"
#include "SoakCommon.h"
#include "brix/ConnectionState.h"
#include "fixtures.h"

namespace {

using namespace soak;
namespace fixtures = tarn::iface::brix::testing;

std::atomic<bool> stopping{false};
std::atomic<std::int64_t> stallRequestedNs{0};
void OnTerm(int) { stopping.store(true); }
void OnStall(int) { stallRequestedNs.store(NowNs()); }

std::int64_t stallNs = 0;
bool Stalled() {
  const std::int64_t requested = stallRequestedNs.load();
  return requested != 0 && NowNs() < requested + stallNs;
}
void HoldWhileStalled() {
  while (Stalled() && !stopping.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::atomic<std::uint64_t> framesReceived{0}, badFrames{0}, reordered{0}, jobsDone{0}, callsMade{0},
    reconnects{0}, refusedConnects{0};

void Bad(std::int32_t worker, const std::string& what) {
  ++badFrames;
  Say("bad worker=" + std::to_string(worker) + " t=" + std::to_string(NowNs()) + " what=" + what);
}

class Provider : public brix::IBitmapSurfaceProvider {
 public:
  explicit Provider(std::int32_t worker) : worker_(worker) {}
  void AnswerThrough(const std::shared_ptr<brix::IBitmapSurfaceManager>& manager) {
    manager_ = manager;
  }

  void handleGlobalParams(const brix::GlobalParams& params) override {
    HoldWhileStalled();
    if (!(params == fixtures::FullGlobalParams())) Bad(worker_, "global_params");
  }
  void handleJobParams(std::int32_t job, const brix::JobParams& params) override {
    HoldWhileStalled();
    if (!(params == fixtures::FullJobParams())) Bad(worker_, "job_params");
    std::lock_guard<std::mutex> lock(mutex_);
    JobFor(job);
  }
  void handleFrame(std::int32_t frame, const brix::FrameParams& params,
                   const brix::PlacedObjectList& objects) override {
    HoldWhileStalled();
    FrameTag tag;
    const bool tagged = ReadTag(params, tag);
    const std::uint64_t checksum = ContentChecksum(objects);
    bool ok = tagged && tag.worker == worker_ && checksum == tag.checksum && frame > 0;
    if (tagged) {
      std::lock_guard<std::mutex> lock(mutex_);
      Job& job = JobFor(tag.job);
      if (ok) {
        if (static_cast<std::size_t>(frame) >= job.seen.size()) job.seen.resize(frame + 1, false);
        ok = !job.seen[frame];
        job.seen[frame] = true;
        if (frame != job.last + 1) ++reordered;
        job.last = frame;
      }
      ++job.received;
      if (!ok) ++job.bad;
    }
    ++framesReceived;
    if (!ok) Bad(worker_, "frame_" + std::to_string(frame));
    // The acknowledgement names the checksum this end computed: the
    // controller compares it with the one it sent.
    const auto manager = manager_.lock();
    if (!manager) {
      Say("unacknowledged worker=" + std::to_string(worker_) + " seq=" + std::to_string(tag.seq));
    } else {
      ++callsMade;
      manager->handleNumberAndText(static_cast<std::int32_t>(tag.seq),
                                   "ack " + std::to_string(tag.job) + " " +
                                       std::to_string(tag.seq) + " " + std::to_string(checksum));
    }
  }
  void handleSignal() override {
    HoldWhileStalled();
    ++jobsDone;
    if (auto manager = manager_.lock()) {
      ++callsMade;
      manager->handleSignal();
    }
  }
  // The job's summary: answered, nested, with this end's own count.
  void handleNumbersAndText(std::int32_t job, std::int32_t, const std::string& text) override {
    HoldWhileStalled();
    if (text != "end") return;
    std::int32_t received = 0;
    std::int32_t bad = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const Job& counted = JobFor(job);
      received = counted.received;
      bad = counted.bad;
    }
    if (auto manager = manager_.lock()) {
      ++callsMade;
      manager->handleTextEntry("job", job, received, bad, true);
    }
  }
  void handleNumber(std::int32_t) override { HoldWhileStalled(); }

 private:
  const std::int32_t worker_;
  std::weak_ptr<brix::IBitmapSurfaceManager> manager_;
  std::mutex mutex_;
  // The frames of a job. A call the controller gave up on may still be
  // served, beside the ones it made next: a job's frames may overtake its
  // set-up, and are counted under the job their tag names.
  struct Job {
    std::vector<bool> seen;
    std::int32_t received = 0;
    std::int32_t bad = 0;
    std::int32_t last = 0;
  };
  Job& JobFor(std::int32_t job) {
    jobs_.erase(jobs_.begin(), jobs_.lower_bound(job - 16));
    return jobs_[job];
  }
  std::map<std::int32_t, Job> jobs_;
};

struct Options {
  std::int32_t worker = 0;
  std::string endpoint;
  std::int32_t incarnation = 0;
  std::uint64_t seed = 0;
};

// One connection, from registering to its end: the calls between the
// controller's, until the connection ends or the worker is told to stop.
void Serve(const Options& options, const std::shared_ptr<brix::IDistributedRip>& root) {
  const auto provider = std::make_shared<Provider>(options.worker);
  const auto manager = root->registerBitmapSurfaceProvider(provider);
  if (!manager) return;
  provider->AnswerThrough(manager);
  std::atomic<bool> ended{false};
  brix::OnConnectionClosed(
      manager, [&ended, worker = options.worker](const wirro::CloseInfo& info) {
        Say("disconnected worker=" + std::to_string(worker) + " t=" + std::to_string(NowNs()) +
            " reason=" + Word(wirro::ToString(info.reason)));
        ended.store(true);
      });
  manager->handleTextEntry("hello", options.worker, options.incarnation, ::getpid(), true);
  Say("connected worker=" + std::to_string(options.worker) + " t=" + std::to_string(NowNs()));
  std::int32_t count = 0;
  while (!ended.load() && !stopping.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Stalled()) continue;
    ++callsMade;
    if (++count % 5 == 0) {
      manager->handleTextEntry("progress", options.worker, count, 0, false);
    } else {
      manager->handleOtherNumber(count);
    }
  }
  // Told to stop: the controller sends nothing more once this returns,
  // and the frame under way is acknowledged meanwhile.
  if (!ended.load()) manager->handleNumberAndText(0, "leaving");
}

void SayTally(std::int32_t worker) {
  const wirro::ConnectionStatistics statistics = wirro::ProcessStatistics();
  Say("tally worker=" + std::to_string(worker) + " t=" + std::to_string(NowNs()) + " frames=" +
      std::to_string(framesReceived.load()) + " bad=" + std::to_string(badFrames.load()) +
      " reordered=" + std::to_string(reordered.load()) +
      " jobs=" + std::to_string(jobsDone.load()) + " calls=" + std::to_string(callsMade.load()) +
      " reconnects=" + std::to_string(reconnects.load()) + " refused_connects=" +
      std::to_string(refusedConnects.load()) + " " + MissingFields(statistics));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 10) {
    Say("usage: soak_worker ID ENDPOINT INCARNATION SEED HB_INTERVAL_MS HB_TIMEOUT_MS "
        "CALL_TIMEOUT_MS STALL_MS REQUEST_BUDGET");
    return 2;
  }
  EndWithTheDriver();
  ::signal(SIGTERM, OnTerm);
  ::signal(SIGUSR1, OnStall);
  ::signal(SIGPIPE, SIG_IGN);
  Options options{std::atoi(argv[1]), argv[2], std::atoi(argv[3]),
                  std::strtoull(argv[4], nullptr, 10)};
  ApplyTiming({MsArg(argv[5]), MsArg(argv[6]), MsArg(argv[7]), MsArg(argv[6])});
  stallNs = MsArg(argv[8]).count() * 1000000;
  if (const long long budget = std::atoll(argv[9]); budget > 0) {
    wirro::socket::Settings settings = wirro::socket::GetSettings();
    settings.maxRequestBytesPerConnection = static_cast<std::uint64_t>(budget);
    wirro::socket::SetSettings(settings);
  }

  std::thread tally([worker = options.worker] {
    while (!stopping.load()) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      SayTally(worker);
    }
  });
  std::mt19937_64 random(options.seed ^ static_cast<std::uint64_t>(options.worker));
  bool first = true;
  while (!stopping.load()) {
    Attempts attempts;
    const auto root = ConnectWithBackoff(options.endpoint, Backoff{}, random, stopping, attempts);
    refusedConnects += static_cast<std::uint64_t>(attempts.refused);
    if (!root) break;
    if (!first) ++reconnects;
    first = false;
    Serve(options, root);
  }
  tally.join();
  SayTally(options.worker);
  Say("exit worker=" + std::to_string(options.worker) + " t=" + std::to_string(NowNs()));
  return 0;
}
