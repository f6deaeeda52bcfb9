// SPDX-License-Identifier: Apache-2.0
// The driver's side of a soak run: the processes it starts and watches, the
// lines it reads from them, the faults it injects and times, and the
// figures it adds up.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Faults.h"
#include "Process.h"
#include "SoakCommon.h"

namespace soak {

struct Config {
  std::string controller;
  std::string worker;
  int unixWorkers = 4;
  int tlsWorkers = 0;
  double durationS = 20;
  double warmupS = 8;     // before the first fault
  double driftFromS = 0;  // resources are compared from here on (0: the warm-up)
  std::uint64_t seed = std::random_device{}();
  int randomFaults = 1;
  int restarts = 1;  // of the controller, on the schedule
  double intervalS = 60;
  std::int64_t heartbeatIntervalMs = 500;
  std::int64_t heartbeatTimeoutMs = 4000;
  std::int64_t callTimeoutMs = 3000;
  std::int64_t stallMs = 0;
  // The workers' request budget per connection: past it, a worker whose
  // handlers hold their calls no longer reads its socket.
  std::int64_t workerBudget = 4096;
  bool keep = false;   // keep the folder of the run's files
  bool faults = true;  // --no-faults: the load alone
  // The in-process program: after the run, the same load with the same
  // workers as threads of one process, for the figure to compare with.
  std::string inprocess;
  // --netns (root only): the controller and the tls: workers on a host of
  // their own, and `hostWorkers` workers over tls: on each of two more
  // hosts, one partitioned and one losing packets (hosts.sh).
  bool netns = false;
  int hostWorkers = 2;
  std::string hostsScript = SOAK_HOSTS_SCRIPT;
  // NAME=VALUE set for every worker (an allocator's tunable, say).
  std::map<std::string, std::string> workerEnv;

  // "--name=value"; false for an option it does not know.
  bool Set(const std::string& option);
  // Long enough for a call to time out and the next one to be held past a
  // heartbeat timeout: however the held calls fall, the worker's transport
  // reads nothing for longer than the timeout.
  std::int64_t StallMs() const {
    return stallMs > 0 ? stallMs : callTimeoutMs + heartbeatTimeoutMs + 1000;
  }
  std::int64_t StopMs() const { return heartbeatTimeoutMs + 2000; }
};

struct FaultFigures {
  int injected = 0;
  int late = 0;         // noticed after their bound, or never
  int unrecovered = 0;  // not back within their bound
  int linkCuts = 0;
  int skipped = 0;       // scheduled, but found no target in time
  int cuts = 0;          // links a loss ended
  int dry = 0;           // losses during which no frame of the host was acknowledged
  double noticeMax = 0;  // ns
  double recoverMax = 0;
};

struct Figures {
  double seconds = 0;
  std::uint64_t sent = 0, acked = 0, lost = 0, corrupt = 0, jobMismatch = 0, reportedClosed = 0,
                reportedTimeout = 0, reportedOther = 0, lateAcks = 0, lostWithController = 0,
                workerBad = 0, reconnects = 0, bytesOut = 0, overlong = 0;
  // Frames answered without an acknowledgement that the worker reported
  // (not in `lost`, which counts those that nobody reported).
  std::uint64_t lostNamedByWorker = 0;
  std::string controllerMissing, workerMissing;  // "missing_...=N" fields, summed
  Histogram roundTrips;
  double perWorkerMin = 0, perWorkerMedian = 0, perWorkerMax = 0;
  int orphanLate = 0;
  double orphanExitMax = 0;  // ns; -1: one never exited
  int hung = 0, crashes = 0, unexpectedCloses = 0, unexpectedTimeouts = 0;
  std::uint64_t fatalReports = 0;
  std::map<FaultKind, FaultFigures> faults;
  double driftRss = 0, driftAnon = 0, driftThreads = 0, driftFds = 0;
  // The workers' anonymous memory from the end of the warm-up to the end,
  // beside the drift that compares peaks from --drift-from on: no goal, so
  // that growth the drift's windows miss still shows.
  double workerAnonSinceWarmup = 0;
  // The workers' allocator: what it handed out and kept free, summed, at
  // the two peaks the drift compares.
  long workerHeapUsedWarmKib = 0, workerHeapUsedLastKib = 0, workerHeapFreeWarmKib = 0,
       workerHeapFreeLastKib = 0;
  // Frames a second after the warm-up, to the end of the load.
  double steadyFps = 0;
  double inprocessFps = 0;  // the in-process run's, when asked for
  long controllerRssKib = 0, controllerThreads = 0, controllerFds = 0, workerRssKib = 0;
};

// Times in nanoseconds of the monotonic clock.
inline constexpr std::int64_t kSecond = 1000000000;
inline constexpr std::int64_t kMs = 1000000;
// A killed worker is started again after this long; a killed controller at once.
inline constexpr std::int64_t kWorkerRestartDelay = 500 * kMs;
inline constexpr std::int64_t kControllerRestartDelay = 200 * kMs;
// With --netns: the controller's address on the bridge of the worker hosts
// (hosts.sh), and how long a loss lasts.
inline constexpr const char* kControllerHost = "10.213.91.1";
inline constexpr std::int64_t kLossLasts = 10 * kSecond;

inline std::int64_t Field(const std::map<std::string, std::string>& fields,
                          const std::string& name) {
  const auto found = fields.find(name);
  return found == fields.end() ? 0 : std::atoll(found->second.c_str());
}

inline void Log(const std::string& line) { std::cout << line << std::endl; }

inline double Seconds(std::int64_t ns) { return static_cast<double>(ns) / 1e9; }

// Growth from `warm` to `last` in percent; a fall is no leak and counts 0.
double Growth(long warm, long last);

// "WORKER JOB SEQ": a frame, as a controller's and a worker's lines name it.
std::string FrameKey(int worker, const std::map<std::string, std::string>& fields);

// The "per_worker" and "hist" fields of a controller's tally.
std::map<int, std::uint64_t> PerWorker(const std::map<std::string, std::string>& tally);
Histogram HistogramOf(const std::map<std::string, std::string>& tally);

class Run {
 public:
  explicit Run(Config config);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void Start();
  // Until the run's duration has passed: reads lines, injects faults,
  // samples resources, prints the interval figures.
  void Loop();
  // Asks every process to end, workers first; counts those that do not.
  void Shutdown();
  Figures Final();

 private:
  struct Sample {
    std::int64_t at = 0;
    long rssKib = 0, threads = 0, fds = 0;
    // The anonymous part of the RSS: without the pages of code and
    // libraries, which a path taken the first time (a reconnection, an
    // error report) brings in once for good.
    long anonKib = 0;
    long heapUsedKib = 0, heapFreeKib = 0;  // the worker's last tally
  };
  // A process of the run, and what its lines said so far.
  struct Watched {
    std::unique_ptr<process_test::Process> process;
    std::string out;
    std::size_t offset = 0;
    std::string partial;
    std::int64_t started = 0;
    bool expectedEnd = false;                  // killed or told to end by the driver
    std::map<std::string, std::string> tally;  // the last one
    std::optional<Sample> last;
    std::vector<Sample> afterWarmup;  // one a second
    std::optional<Sample> atWarmup;   // the first once the process ran the warm-up
  };
  // The workers of one endpoint of the controller.
  struct Site {
    std::string name;      // "unix", "tls", and with --netns "part", "lossy"
    std::string listen;    // what the controller is asked to listen on
    std::string endpoint;  // where the workers connect
    std::string host;      // the network namespace its workers run in ("": this one's)
    bool ownHost = false;  // a worker host of its own, for the network's faults
    std::map<std::string, std::string> env;
  };
  // The one controller, serving every site's endpoint.
  struct Controller {
    Watched watched;
    std::string host;                    // its network namespace ("": this one's)
    std::vector<std::string> endpoints;  // to listen on, TCP ports as bound once known
    std::map<std::string, std::string> env;
    int incarnation = 0;
    bool ready = false;
    std::int64_t restartAt = 0;
    // A controller killed and not yet reaped (its connections end with it), and when.
    std::unique_ptr<process_test::Process> dying;
    std::int64_t killedAt = 0;
    // What earlier controllers counted before they were killed.
    std::map<std::string, std::uint64_t> carried;
    Histogram carriedHistogram;
    std::map<int, std::uint64_t> carriedPerWorker;
  };
  struct Worker {
    int id = 0;
    int site = 0;
    Watched watched;
    int incarnation = 0;
    bool working = false;
    std::int64_t restartAt = 0;
    std::map<std::string, std::uint64_t> carried;
  };
  struct Totals {
    std::map<std::string, std::uint64_t> controller, worker;
    Histogram histogram;
    std::map<int, std::uint64_t> perWorker;
  };

  void StartController();
  void StartWorker(Worker& worker);
  void Spawn(Watched& watched, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::string& name,
             const std::string& host = "");
  // The network's hosts (SoakNetwork.cpp): made when asked for and
  // possible, each host's packets dropped or let through, removed at the end.
  bool HostsUp();
  void Drop(const std::string& site, int share);
  void HostsDown();
  // Injects a fault on a worker host; false while its workers are not all working.
  bool InjectOnHost(Fault& fault, std::int64_t now);
  void HostTimers(Fault& fault, std::int64_t now);
  // What the controller's tally counts of the fault's workers' frames.
  std::uint64_t AckedBy(const Fault& fault) const;
  std::vector<std::string> NewLines(Watched& watched);
  void ReadAll(std::int64_t now);
  void OnControllerLine(const std::string& line);
  void OnWorkerLine(Worker& worker, const std::string& line);
  Fault* ActiveFaultOn(int worker);
  Fault* ActiveRestart();
  void Plan();
  bool Inject(Fault& fault, std::int64_t now);
  void Timers(std::int64_t now);
  void FinishFault(Fault& fault);
  // A fault on several workers (a restart, a host's): noticed and
  // recovered once the last of them has.
  void UpdateMembers(Fault& fault);
  void SampleAll(std::int64_t now);
  void Report(std::int64_t now);
  Totals Sum() const;
  static Sample Measure(pid_t pid, std::int64_t now);
  static std::string Describe(const Sample& warm, const Sample& last);
  // The highest figures of the first and of the last third of the samples
  // after the warm-up, when they span 10 s at least: pools that grow and
  // shrink with the load count at their peaks in both, a leak shows.
  static std::optional<std::pair<Sample, Sample>> Drift(const Watched& watched);
  static void Carry(const std::map<std::string, std::string>& tally,
                    std::map<std::string, std::uint64_t>& into);
  void EndAll(std::vector<Watched*> watched, const std::string& what);
  void ExitWithStoppedController();
  // The in-process figure for the same workers, or 0 when it is not asked for.
  double InProcessFps();

  Config config_;
  std::string dir_;
  std::string hostPrefix_;  // the network's hosts, when made
  std::mt19937_64 random_;
  std::vector<Site> sites_;
  Controller controller_;
  std::vector<Worker> workers_;
  std::vector<Fault> faults_;
  std::int64_t startNs_ = 0;
  std::int64_t windowEndNs_ = 0;
  std::int64_t lastSampleNs_ = 0;
  std::int64_t lastReportNs_ = 0;
  Totals lastReport_;
  bool shuttingDown_ = false;
  int hung_ = 0;
  int crashes_ = 0;
  int unexpectedCloses_ = 0;
  int unexpectedTimeouts_ = 0;
  // Frames a controller saw answered without their acknowledgement, and
  // those a worker named as unacknowledged (its acknowledgement got no
  // reply): "WORKER JOB SEQ".
  std::set<std::string> answeredUnacked_, namedByWorkers_;
  int overlong_ = 0;             // calls that outlived their limit, before the end
  std::int64_t endPhaseNs_ = 0;  // from here the controllers may be stopped on purpose
  // The round trips up to then: calls under way across a stop made on
  // purpose take as long as the stop.
  std::optional<Histogram> endHistogram_;
  int orphanLate_ = 0;  // workers slow to exit, or hung, with their controller stopped
  std::int64_t orphanExitMaxNs_ = 0;
  double seconds_ = 0;
  // The frames acknowledged at the end of the warm-up and at the end of
  // the load, and when.
  std::uint64_t warmAcked_ = 0, endAcked_ = 0;
  std::int64_t warmNs_ = 0, endNs_ = 0;
};

}  // namespace soak
