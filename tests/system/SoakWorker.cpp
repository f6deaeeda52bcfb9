// SPDX-License-Identifier: Apache-2.0
// A soak run's worker: a RIP worker as a client (see SoakWorker.h).
#include "SoakWorker.h"

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SoakCommon.h"
#include "SoakRender.h"
#include "brix/ConnectionState.h"
#include "fixtures.h"
#include "wirro/Reconnect.h"

namespace soak {
namespace {

namespace fixtures = tarn::iface::brix::testing;

std::atomic<bool> stopping{false};
std::atomic<std::int64_t> stallRequestedNs{0};

std::int64_t stallNs = 0;
bool Stalled() {
  const std::int64_t requested = stallRequestedNs.load();
  return requested != 0 && NowNs() < requested + stallNs;
}
void HoldWhileStalled() {
  while (Stalled() && !stopping.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::atomic<std::uint64_t> framesReceived{0}, badFrames{0}, reordered{0}, jobsDone{0}, callsMade{0},
    reconnects{0}, refusedConnects{0}, paintedPixels{0}, renderNs{0};

void Bad(std::int32_t worker, const std::string& what) {
  ++badFrames;
  Say("bad worker=" + std::to_string(worker) + " t=" + std::to_string(NowNs()) + " what=" + what);
}

// The sheets frames are rendered into, kept for the next frames: as many
// as frames were ever rendered at once, not one per thread that served one.
std::mutex sheetsMutex;
std::vector<std::unique_ptr<Sheet>> freeSheets;  // under sheetsMutex
std::unique_ptr<Sheet> TakeSheet() {
  std::lock_guard<std::mutex> lock(sheetsMutex);
  if (freeSheets.empty()) return std::make_unique<Sheet>();
  std::unique_ptr<Sheet> sheet = std::move(freeSheets.back());
  freeSheets.pop_back();
  return sheet;
}
void GiveBack(std::unique_ptr<Sheet> sheet) {
  std::lock_guard<std::mutex> lock(sheetsMutex);
  freeSheets.push_back(std::move(sheet));
}

// The worker's calls on a connection are made one at a time, under the
// connection's own lock: a missing reply the connection counts during one
// is then that call's own.
template <class Call>
bool AnsweredLocked(const std::shared_ptr<brix::IBitmapSurfaceManager>& manager, Call&& call) {
  ++callsMade;
  const auto connection = brix::ConnectionOf(manager);
  const std::uint64_t before = connection ? MissingTotal(connection->Statistics()) : 0;
  call();
  return !connection || MissingTotal(connection->Statistics()) == before;
}
template <class Call>
bool Answered(std::mutex& calls, const std::shared_ptr<brix::IBitmapSurfaceManager>& manager,
              Call&& call) {
  std::lock_guard<std::mutex> lock(calls);
  return AnsweredLocked(manager, std::forward<Call>(call));
}

class Provider : public brix::IBitmapSurfaceProvider {
 public:
  Provider(std::int32_t worker, std::shared_ptr<std::mutex> calls)
      : worker_(worker), calls_(std::move(calls)) {}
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
    // The frame is rendered before it is acknowledged, as a RIP worker
    // reports a frame once it has made it.
    std::unique_ptr<Sheet> sheet = TakeSheet();
    const std::int64_t renderFrom = NowNs();
    paintedPixels += Render(objects, *sheet);
    renderNs += static_cast<std::uint64_t>(NowNs() - renderFrom);
    GiveBack(std::move(sheet));
    // The acknowledgement names the checksum this end computed: the
    // controller compares it with the one it sent.
    // An acknowledgement that got no reply (it timed out, say, while the
    // controller was stopped) may never have been served: the worker names
    // the frame, and the controller, which sees handleFrame answered, does
    // not count it as lost without a word.
    const auto manager = manager_.lock();
    const bool acknowledged = manager && Answered(*calls_, manager, [&] {
                                manager->handleNumberAndText(static_cast<std::int32_t>(tag.seq),
                                                             "ack " + std::to_string(tag.job) +
                                                                 " " + std::to_string(tag.seq) +
                                                                 " " + std::to_string(checksum));
                              });
    if (!acknowledged) {
      Say("unacknowledged worker=" + std::to_string(worker_) + " job=" + std::to_string(tag.job) +
          " seq=" + std::to_string(tag.seq));
    }
  }
  void handleSignal() override {
    HoldWhileStalled();
    ++jobsDone;
    if (auto manager = manager_.lock())
      Answered(*calls_, manager, [&] { manager->handleSignal(); });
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
      Answered(*calls_, manager,
               [&] { manager->handleTextEntry("job", job, received, bad, true); });
    }
  }
  void handleNumber(std::int32_t) override { HoldWhileStalled(); }

 private:
  const std::int32_t worker_;
  const std::shared_ptr<std::mutex> calls_;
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

// The connection the worker is on now: its manager, and whether it ended.
struct Link {
  std::shared_ptr<brix::IBitmapSurfaceManager> manager;
  std::shared_ptr<std::atomic<bool>> ended;
  std::shared_ptr<std::mutex> calls;  // the provider's too
  bool Open() const { return manager && !ended->load(); }
};

// Connects, registers a provider of its own on the connection and says
// hello: what the reconnector does again each time the connection ends.
std::shared_ptr<wirro::ConnectionHandler> Attach(const WorkerOptions& options, std::mutex& mutex,
                                                 Link& link) {
  const auto root = brix::IDistributedRip::Connect(options.endpoint);
  auto calls = std::make_shared<std::mutex>();
  const auto provider = std::make_shared<Provider>(options.worker, calls);
  const auto manager = root ? root->registerBitmapSurfaceProvider(provider) : nullptr;
  if (!manager) return nullptr;
  provider->AnswerThrough(manager);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  brix::OnConnectionClosed(manager, [ended, worker = options.worker](const wirro::CloseInfo& info) {
    Say("disconnected worker=" + std::to_string(worker) + " t=" + std::to_string(NowNs()) +
        " reason=" + Word(wirro::ToString(info.reason)));
    ended->store(true);
  });
  Answered(*calls, manager, [&] {
    manager->handleTextEntry("hello", options.worker, options.incarnation, ::getpid(), true);
  });
  Say("connected worker=" + std::to_string(options.worker) + " t=" + std::to_string(NowNs()));
  {
    std::lock_guard<std::mutex> lock(mutex);
    link = {manager, ended, calls};
  }
  return brix::ConnectionOf(manager);
}

}  // namespace

void StopWorkers() { stopping.store(true); }
void StallWorkers() { stallRequestedNs.store(NowNs()); }
void SetStall(std::chrono::milliseconds stall) { stallNs = stall.count() * 1000000; }
std::uint64_t FramesReceived() { return framesReceived.load(); }
std::uint64_t RenderNs() { return renderNs.load(); }

void SayWorkerTally(std::int32_t worker) {
  const wirro::ConnectionStatistics statistics = wirro::ProcessStatistics();
  Say("tally worker=" + std::to_string(worker) + " t=" + std::to_string(NowNs()) + " frames=" +
      std::to_string(framesReceived.load()) + " bad=" + std::to_string(badFrames.load()) +
      " reordered=" + std::to_string(reordered.load()) +
      " jobs=" + std::to_string(jobsDone.load()) + " calls=" + std::to_string(callsMade.load()) +
      " reconnects=" + std::to_string(reconnects.load()) +
      " refused_connects=" + std::to_string(refusedConnects.load()) +
      " painted_pixels=" + std::to_string(paintedPixels.load()) +
      " render_us=" + std::to_string(renderNs.load() / 1000) + " " + MissingFields(statistics) +
      " " + HeapFields());
}

void RunWorker(const WorkerOptions& options) {
  std::mutex mutex;
  Link link;  // under mutex
  wirro::ReconnectPolicy policy;
  policy.initialDelay = std::chrono::milliseconds(50);
  policy.maxDelay = std::chrono::milliseconds(1000);
  policy.jitter = 0.5;
  wirro::Reconnector reconnector([&] { return Attach(options, mutex, link); }, policy,
                                 [](const wirro::ReconnectState& state) {
                                   using Phase = wirro::ReconnectState::Phase;
                                   if (state.phase == Phase::kConnected && state.connections > 1)
                                     ++reconnects;
                                   // A controller being restarted answers "nobody listens" for a
                                   // while; anything else is worth counting.
                                   if (state.phase == Phase::kWaiting && state.failure &&
                                       *state.failure != wirro::FailureReason::kNobodyListens) {
                                     ++refusedConnects;
                                   }
                                 });
  reconnector.Start();
  // Between the controller's calls: a call every 20 ms on the connection
  // of the moment.
  std::int32_t count = 0;
  while (!stopping.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Stalled()) continue;
    Link now;
    {
      std::lock_guard<std::mutex> lock(mutex);
      now = link;
    }
    if (!now.Open()) continue;
    // Skipped while a call of the controller's is being answered: waiting
    // for it would keep this thread from seeing it is told to stop.
    std::unique_lock<std::mutex> lock(*now.calls, std::try_to_lock);
    if (!lock.owns_lock()) continue;
    AnsweredLocked(now.manager, [&] {
      if (++count % 5 == 0) {
        now.manager->handleTextEntry("progress", options.worker, count, 0, false);
      } else {
        now.manager->handleOtherNumber(count);
      }
    });
  }
  // Told to stop: no connection is made from now on (an attempt under way
  // ends first), and on the one there is, the controller sends nothing
  // more once "leaving" returns; the frame under way is acknowledged
  // meanwhile.
  const auto stopFrom = NowNs();
  reconnector.Stop();
  Link last;
  {
    std::lock_guard<std::mutex> lock(mutex);
    last = link;
  }
  const auto leaveFrom = NowNs();
  // Not under the connection's lock: the controller answers once the frame
  // under way is acknowledged, which takes the lock.
  if (last.Open()) last.manager->handleNumberAndText(0, "leaving");
  Say("left worker=" + std::to_string(options.worker) +
      " stop_ms=" + std::to_string((leaveFrom - stopFrom) / 1000000) +
      " leave_ms=" + std::to_string((NowNs() - leaveFrom) / 1000000));
}

}  // namespace soak
