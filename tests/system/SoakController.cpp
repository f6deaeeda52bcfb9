// SPDX-License-Identifier: Apache-2.0
// The soak run's controller: the server side of a print line (see
// SoakController.h).
#include "SoakController.h"

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "SoakCommon.h"
#include "brix/ConnectionState.h"
#include "fixtures.h"
#include "wirro/ConnectionHandler.h"

namespace soak {
namespace {

namespace fixtures = tarn::iface::brix::testing;

// Session::Open reads this before each frame. Nothing here sets it back, so once stopped the
// process feeds no later session.
std::atomic<bool> stopping{false};
// While this is 0, Session::Make reports no call as overlong.
double callLimitUs = 0;  // the call time limit, once set

// Everything the tally counts, under one lock.
struct Totals {
  // Not taken while a Session's mutex_ is held, nor the other way round, so the two locks have no
  // order to keep.
  std::mutex mutex;
  // SendFrame adds each frame to `sent` and to exactly one of acked, reportedTimeout,
  // reportedClosed, reportedOther and lost, under one lock, so in every tally those five add up to
  // `sent`. A late acknowledgement is counted besides and moves no frame between them.
  std::uint64_t sent = 0, acked = 0, lateAcks = 0, reportedClosed = 0, reportedTimeout = 0,
                reportedOther = 0, lost = 0, corrupt = 0, jobs = 0, jobMismatch = 0,
                betweenCalls = 0, joins = 0, overlong = 0;
  // Keyed by worker number alone, so a restarted worker goes on adding to its old entry.
  std::map<std::int32_t, std::uint64_t> ackedByWorker;
  Histogram roundTrips;
  // The slowest acknowledged frame since the last tally, which sets it back to 0; the histogram's
  // maximum covers the whole run.
  double intervalMaxUs = 0;
  // Managers alive now, whereas `joins` only grows.
  int sessions = 0;
  // Feeding threads not yet finished; StopController waits for this to reach 0.
  int senders = 0;
  std::condition_variable sendersChanged;
};
Totals totals;

std::string WorkerFields(std::int32_t worker, std::int32_t incarnation) {
  return "worker=" + std::to_string(worker) + " inc=" + std::to_string(incarnation) +
         " t=" + std::to_string(NowNs());
}

// One worker's connection: who it is, the frames in flight, and its job.
class Session {
 public:
  // Nothing is sent yet: the worker number stays -1 until Hello, which starts the thread that
  // sends.
  explicit Session(std::shared_ptr<brix::IBitmapSurfaceProvider> provider)
      : provider_(std::move(provider)) {}

  void Hello(std::int32_t worker, std::int32_t incarnation, std::uint64_t seed) {
    {
      // Test and set happen under one lock, so a repeated hello cannot start a second feeding
      // thread.
      std::lock_guard<std::mutex> lock(mutex_);
      if (worker_ >= 0) return;  // said once
      worker_ = worker;
      incarnation_ = incarnation;
    }
    Say("join " + WorkerFields(worker, incarnation));
    // The callback holds the session weakly so as not to prolong its life, and has its own copies
    // of the numbers, so the closed line is written even when the session is gone.
    std::weak_ptr<Session> weak = self_;
    brix::OnConnectionClosed(provider_, [weak, worker, incarnation](const wirro::CloseInfo& info) {
      if (auto session = weak.lock()) session->closed_.store(true);
      Say("closed " + WorkerFields(worker, incarnation) +
          " reason=" + Word(wirro::ToString(info.reason)));
    });
    {
      // Counted before the thread starts; otherwise Feed could subtract first, or StopController
      // could see 0 with a thread about to run.
      std::lock_guard<std::mutex> lock(totals.mutex);
      ++totals.joins;
      ++totals.senders;
    }
    // The thread owns a share of the session, which therefore lives until Feed returns even if the
    // Manager goes first. Nobody joins it; totals.senders stands in for that.
    std::thread([session = self_.lock(), seed] { session->Feed(seed); }).detach();
  }

  // The worker's acknowledgement "ack JOB SEQ CHECKSUM".
  void Ack(const std::string& text) {
    FrameTag tag;
    // Replaces "ack " by a prefix that FrameTag can parse: "ack 3 17 99" becomes "soak 0 3 17 99",
    // job 3, sequence 17, checksum 99. The text must have at least four characters, which the
    // Manager's prefix test ensures.
    if (!FrameTag::Parse("soak 0 " + text.substr(4), tag)) return;
    bool late = false;
    bool wrong = false;
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto pending = pending_.find(tag.seq);
      if (pending != pending_.end()) {
        wrong = pending->second.checksum != tag.checksum;
        pending->second.acked = true;
        // Whichever of Ack and SendFrame comes second erases the entry. If SendFrame has already
        // given the frame up, that is here; otherwise the entry stays, for SendFrame to find
        // `acked` set.
        if (pending->second.reported) {
          late = true;
          pending_.erase(pending);
        }
      } else {
        wrong = true;  // a frame never sent, or acknowledged twice
      }
      first = !acknowledgedOnce_;
      acknowledgedOnce_ = true;
    }
    if (first) Say("first_ack " + WorkerFields(worker_, incarnation_));
    if (wrong)
      Say("corrupt " + WorkerFields(worker_, incarnation_) + " seq=" + std::to_string(tag.seq));
    std::lock_guard<std::mutex> lock(totals.mutex);
    if (late) ++totals.lateAcks;
    if (wrong) ++totals.corrupt;
  }

  // The worker's own count of a job: "job" JOB RECEIVED BAD.
  void JobSummary(std::int32_t job, std::int32_t received, std::int32_t bad) {
    std::int32_t acked = 0;
    bool clean = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = jobs_.find(job);
      // Feed drops old jobs, and a summary for one of those is not counted at all.
      if (found == jobs_.end()) return;
      acked = found->second.acked;
      clean = !found->second.anyReported;
    }
    // A job with a reported frame may end with the worker holding frames
    // the controller gave up on; otherwise both must count the same.
    const bool mismatch = bad != 0 || (clean && received != acked);
    if (mismatch) {
      Say("mismatch " + WorkerFields(worker_, incarnation_) + " job=" + std::to_string(job) +
          " received=" + std::to_string(received) + " acked=" + std::to_string(acked) +
          " bad=" + std::to_string(bad));
    }
    std::lock_guard<std::mutex> lock(totals.mutex);
    ++totals.jobs;
    if (mismatch) ++totals.jobMismatch;
  }

  // Must be set before Hello, which locks it to give the feeding thread its share. It is weak so
  // that the session does not own itself.
  std::weak_ptr<Session> self_;

 private:
  // One frame from just before its call until it is settled: Ack sets `acked`, and SendFrame sets
  // `reported` when the call returns without an acknowledgement. An entry left as reported lets a
  // late acknowledgement be told from one for an unknown frame.
  struct Pending {
    std::uint64_t checksum = 0;
    bool acked = false;
    bool reported = false;
  };
  struct JobCount {
    std::int32_t acked = 0;
    bool anyReported = false;
  };

  // Looked at between calls; it does not interrupt one under way.
  bool Open() const { return !closed_.load() && !leaving_.load() && !stopping.load(); }

  // What became of one call this thread made. Only this thread makes calls
  // on the connection: what its missing replies count before and after
  // the call is this call's outcome.
  struct Outcome {
    // A reply missing for whatever cause, a timeout included.
    bool missing = false;
    bool timedOut = false;
    bool closed = false;
    double micros = 0;
  };
  // Takes the connection's counters on both sides of the call and compares them: 4 missing replies
  // before and 5 after mean that this one went unanswered. Feed must have set connection_ first.
  template <class Call>
  Outcome Make(Call&& call) {
    const wirro::ConnectionStatistics before = connection_->Statistics();
    const auto start = std::chrono::steady_clock::now();
    call();
    Outcome outcome;
    outcome.micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    const wirro::ConnectionStatistics after = connection_->Statistics();
    outcome.timedOut = after.Missing(wirro::MissingReply::kTimedOut) >
                       before.Missing(wirro::MissingReply::kTimedOut);
    outcome.missing = MissingTotal(after) > MissingTotal(before);
    outcome.closed = !connection_->IsOpen();
    // A call that outlives its time limit by far waited somewhere the
    // limit does not reach.
    if (callLimitUs > 0 && outcome.micros > callLimitUs * 1.1 + 100000) {
      // The margin is a tenth of the limit plus 100 ms: with a limit of 3000 ms, calls over 3400
      // ms are reported.
      Say("overlong " + WorkerFields(worker_, incarnation_) +
          " ms=" + std::to_string(static_cast<std::int64_t>(outcome.micros / 1000)) +
          (outcome.closed    ? " closed"
           : outcome.missing ? " missing"
                             : " answered"));
      std::lock_guard<std::mutex> lock(totals.mutex);
      ++totals.overlong;
    }
    // Only the first timeout of a streak writes a line; SendFrame ends the streak with "resumed".
    if (outcome.timedOut && !timedOutStreak_) {
      Say("timeout " + WorkerFields(worker_, incarnation_));
      timedOutStreak_ = true;
    }
    return outcome;
  }

  // A call of a job besides its frames: when it fails, the job's counts
  // may differ from the worker's.
  template <class Call>
  void MakeInJob(std::int32_t job, Call&& call) {
    // Without a reply it is unknown whether the worker took the call, so the job is marked and
    // JobSummary no longer asks for equal counts.
    if (!Make(std::forward<Call>(call)).missing) return;
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_[job].anyReported = true;
  }

  void Feed(std::uint64_t seed) {
    // The worker number goes into the upper half and the incarnation into the lower, so each pair
    // draws its own sequence from one seed. worker_ is read without the lock, as Hello set it
    // before this thread began.
    std::mt19937_64 random(seed ^ (static_cast<std::uint64_t>(worker_) << 32) ^
                           static_cast<std::uint64_t>(incarnation_));
    // Page content of the three sizes; the first object's text changes
    // with every frame, so no two frames are alike.
    brix::PlacedObjectList contents[] = {fixtures::RichPlacedObjectList(100, 50),
                                         fixtures::RichPlacedObjectList(10, 50),
                                         fixtures::RichPlacedObjectList(1, 50)};
    brix::FrameParams params = fixtures::FullFrameParams();
    connection_ = brix::ConnectionOf(provider_);
    std::int32_t job = 0;
    while (Open()) {
      ++job;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_[job] = {};
        // Keeps the last eight jobs: starting job 9 drops job 1. For the first eight there is
        // nothing to erase.
        jobs_.erase(job - 8);  // summaries come within the job's own calls
      }
      MakeInJob(job, [&] { provider_->handleGlobalParams(fixtures::FullGlobalParams()); });
      MakeInJob(job, [&] { provider_->handleJobParams(job, fixtures::FullJobParams()); });
      // Between 5 and 20 frames.
      const auto frames = static_cast<std::int32_t>(random() % 16 + 5);
      std::int32_t frame = 1;
      for (; frame <= frames && Open(); ++frame) {
        const std::uint64_t pick = random() % 4;
        // The first list gets about a quarter of the frames, the second another quarter and the
        // third the remaining half.
        brix::PlacedObjectList& objects = contents[pick == 0 ? 0 : pick == 1 ? 1 : 2];
        SendFrame(job, frame, params, objects);
      }
      if (!Open()) break;
      // The loop leaves `frame` one past the last frame sent: after 7 frames it is 8, and the
      // worker is told 7.
      MakeInJob(job, [&] { provider_->handleNumbersAndText(job, frame - 1, "end"); });
      MakeInJob(job, [&] { provider_->handleSignal(); });
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Changed under the mutex that Leave waits with, so that the wake-up cannot fall between its
      // test and its sleep.
      feeding_ = false;
    }
    fed_.notify_all();
    std::lock_guard<std::mutex> lock(totals.mutex);
    // Comes after the last call, so 0 senders means that no feeding thread has anything left to
    // send.
    --totals.senders;
    totals.sendersChanged.notify_all();
  }

 public:
  // The worker leaves: no frame after the one under way, whose
  // acknowledgement the worker still sends.
  void Leave() {
    // Set before the wait, so that Feed sees it at its next check. The wait lasts at most 5
    // seconds and returns whether or not feeding has ended.
    leaving_.store(true);
    std::unique_lock<std::mutex> lock(mutex_);
    fed_.wait_for(lock, std::chrono::seconds(5), [this] { return !feeding_; });
  }

 private:
  void SendFrame(std::int32_t job, std::int32_t frame, brix::FrameParams& params,
                 brix::PlacedObjectList& objects) {
    // Counts on across jobs, which makes it a unique key in pending_; frame numbers start again
    // with each job.
    const std::int64_t seq = ++seq_;
    // Has to come before the checksum, which covers this text. The list must not be empty.
    objects[0].setText(tarn::iface::facet::TextParams(
        "worker " + std::to_string(worker_) + " frame " + std::to_string(seq), "Helvetica", 9));
    FrameTag tag{worker_, job, seq, ContentChecksum(objects)};
    PutTag(params, tag);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Entered before the call because the acknowledgement can arrive while the call still runs;
      // without an entry, Ack would count it as corrupt.
      pending_[seq] = {tag.checksum, false, false};
    }
    // mutex_ must be free here: Ack needs it while this thread waits for the worker's reply.
    const Outcome outcome = Make([&] { provider_->handleFrame(frame, params, objects); });
    const double took = outcome.micros;

    bool acked = false;
    {
      // Reading `acked` and setting `reported` under one lock means that an acknowledgement counts
      // either as in time or as late, not as both.
      std::lock_guard<std::mutex> lock(mutex_);
      acked = pending_[seq].acked;
      if (acked) {
        pending_.erase(seq);
        ++jobs_[job].acked;
      } else {
        pending_[seq].reported = true;
        jobs_[job].anyReported = true;
      }
    }
    const bool timedOut = outcome.timedOut;
    const bool missing = outcome.missing;
    const bool closed = outcome.closed;
    // An acknowledgement alone does not end the streak; the call's own reply must have come too.
    if (acked && !missing && timedOutStreak_) {
      Say("resumed " + WorkerFields(worker_, incarnation_));
      timedOutStreak_ = false;
    }
    // The call was answered on an open connection, yet no acknowledgement came, so nothing
    // accounts for the missing frame.
    if (!acked && !missing && !closed) {
      Say("lost " + WorkerFields(worker_, incarnation_) + " job=" + std::to_string(job) +
          " seq=" + std::to_string(seq));
    }
    std::lock_guard<std::mutex> lock(totals.mutex);
    ++totals.sent;
    if (acked) {
      ++totals.acked;
      ++totals.ackedByWorker[worker_];
      totals.roundTrips.Add(took);
      if (took > totals.intervalMaxUs) totals.intervalMaxUs = took;
    } else if (timedOut) {
      // A timeout is tested first: it is also a missing reply, and the connection may be closed by
      // now, but the frame may count under one cause only.
      ++totals.reportedTimeout;
    } else if (closed) {
      ++totals.reportedClosed;
    } else if (missing) {
      ++totals.reportedOther;
    } else {
      ++totals.lost;
    }
  }

  const std::shared_ptr<brix::IBitmapSurfaceProvider> provider_;
  // Set at the start of Feed and used by that thread alone, so it needs no lock.
  std::shared_ptr<wirro::ConnectionHandler> connection_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> leaving_{false};
  std::condition_variable fed_;
  bool feeding_ = true;   // under mutex_
  std::int64_t seq_ = 0;  // the feeding thread's alone
  // Read and written by the feeding thread alone, in Make and SendFrame.
  bool timedOutStreak_ = false;

  // Guards feeding_ above and the members below; worker_ and incarnation_ do not change after
  // Hello.
  std::mutex mutex_;
  std::int32_t worker_ = -1;
  std::int32_t incarnation_ = 0;
  bool acknowledgedOnce_ = false;
  std::map<std::int64_t, Pending> pending_;
  std::map<std::int32_t, JobCount> jobs_;
};

// For calls that carry nothing for the session; they show up in the tally as between_calls.
void CountBetweenCall() {
  std::lock_guard<std::mutex> lock(totals.mutex);
  ++totals.betweenCalls;
}

// What the worker calls back on. It sorts the calls by their text: "hello" starts the feeding,
// "ack ..." settles a frame, "job" compares counts and "leaving" ends the feeding.
class Manager : public brix::IBitmapSurfaceManager {
 public:
  Manager(std::shared_ptr<Session> session, std::uint64_t seed)
      : session_(std::move(session)), seed_(seed) {
    std::lock_guard<std::mutex> lock(totals.mutex);
    ++totals.sessions;
  }
  ~Manager() override {
    std::lock_guard<std::mutex> lock(totals.mutex);
    --totals.sessions;
  }

  void handleSignal() override { CountBetweenCall(); }
  void handleTextEntry(const std::string& text, std::int32_t value1, std::int32_t value2,
                       std::int32_t value3, bool) override {
    if (text == "hello") {
      session_->Hello(value1, value2, seed_);
    } else if (text == "job") {
      session_->JobSummary(value1, value2, value3);
    } else {
      CountBetweenCall();
    }
  }
  void handleNumber(std::int32_t) override { CountBetweenCall(); }
  void handleNumberAndText(std::int32_t, const std::string& text) override {
    // The space belongs to the prefix, as Ack cuts off exactly four characters.
    if (text.rfind("ack ", 0) == 0) {
      session_->Ack(text);
    } else if (text == "leaving") {
      session_->Leave();
    }
  }
  void handleOtherNumber(std::int32_t) override { CountBetweenCall(); }

 private:
  const std::shared_ptr<Session> session_;
  const std::uint64_t seed_;
};

class Controller : public brix::IDistributedRip {
 public:
  explicit Controller(std::uint64_t seed) : seed_(seed) {}
  static void Serve(std::shared_ptr<Controller> self, const std::string& endpoint) {
    RegisterServer(std::move(self), endpoint);
  }
  static void Withdraw() { UnregisterServer(); }

  // Each registration gets a new Session, so a worker that reconnects starts again at sequence 1
  // with no pending frames.
  std::shared_ptr<brix::IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<brix::IBitmapSurfaceProvider> provider) override {
    auto session = std::make_shared<Session>(std::move(provider));
    // Done before the Manager exists, since its first call may be the hello that needs self_.
    session->self_ = session;
    return std::make_shared<Manager>(std::move(session), seed_);
  }

 private:
  const std::uint64_t seed_;
};

}  // namespace

// Writes one line of figures that run from the start of the process, except imax_us, which covers
// the time since the previous tally, and sessions, which is the present number.
void SayControllerTally() {
  const wirro::ConnectionStatistics statistics = wirro::ProcessStatistics();
  std::string line = "tally t=" + std::to_string(NowNs());
  std::lock_guard<std::mutex> lock(totals.mutex);
  line += " sent=" + std::to_string(totals.sent) + " acked=" + std::to_string(totals.acked) +
          " late_acks=" + std::to_string(totals.lateAcks) +
          " reported_closed=" + std::to_string(totals.reportedClosed) +
          " reported_timeout=" + std::to_string(totals.reportedTimeout) +
          " reported_other=" + std::to_string(totals.reportedOther) +
          " lost=" + std::to_string(totals.lost) + " corrupt=" + std::to_string(totals.corrupt) +
          " jobs=" + std::to_string(totals.jobs) +
          " job_mismatch=" + std::to_string(totals.jobMismatch) +
          " between_calls=" + std::to_string(totals.betweenCalls) +
          " joins=" + std::to_string(totals.joins) +
          " overlong=" + std::to_string(totals.overlong) +
          " sessions=" + std::to_string(totals.sessions) +
          " bytes_out=" + std::to_string(statistics.bytesOut) + " " + MissingFields(statistics) +
          " max_us=" + std::to_string(static_cast<std::int64_t>(totals.roundTrips.Max())) +
          " imax_us=" + std::to_string(static_cast<std::int64_t>(totals.intervalMaxUs)) +
          " hist=" + totals.roundTrips.Encode() + " per_worker=";
  // Reset under the same lock that read it, so no frame's time falls between two intervals.
  totals.intervalMaxUs = 0;
  bool first = true;
  for (const auto& [worker, acked] : totals.ackedByWorker) {
    line += (first ? "" : ",") + std::to_string(worker) + ":" + std::to_string(acked);
    first = false;
  }
  // With no frame acknowledged yet the field reads "-" rather than being empty; otherwise it looks
  // like "1:40,2:38".
  if (first) line += "-";
  Say(line);
}

void ServeController(const ControllerOptions& options) {
  // Set before the server is registered, because feeding threads read it without a lock. A count
  // of 3000 becomes 3000000.
  callLimitUs = static_cast<double>(options.callLimit.count()) * 1000;
  const auto root = std::make_shared<Controller>(options.seed);
  // The first endpoint registers the service that the others are added to. With an empty list,
  // at(0) throws std::out_of_range.
  Controller::Serve(root, options.endpoints.at(0));
  for (std::size_t i = 1; i < options.endpoints.size(); ++i) {
    const std::string& endpoint = options.endpoints[i];
    if (endpoint.rfind("tls:", 0) == 0) {
      // The identity the environment names (WIRRO_TLS_CERT, ...).
      wirro::socket::AddEndpoint(brix::kServiceName, endpoint, wirro::socket::TlsSettings{});
    } else {
      wirro::socket::AddEndpoint(brix::kServiceName, endpoint);
    }
  }
}

void StopController() {
  // Set before the wait below, as it is what makes threads on healthy connections stop.
  stopping.store(true);
  Controller::Withdraw();
  // The feeding threads end with their connections, or at their next frame.
  std::unique_lock<std::mutex> lock(totals.mutex);
  // Gives up after 10 seconds, so the function can return while a thread is still in a long call.
  totals.sendersChanged.wait_for(lock, std::chrono::seconds(10),
                                 [] { return totals.senders == 0; });
}

// Leaves out late acknowledgements, whose frames were already counted as reported or lost.
std::uint64_t AckedFrames() {
  std::lock_guard<std::mutex> lock(totals.mutex);
  return totals.acked;
}

}  // namespace soak
