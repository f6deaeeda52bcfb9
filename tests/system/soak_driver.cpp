// SPDX-License-Identifier: Apache-2.0
// The soak run: one controller per endpoint kind (a Unix socket and TLS on
// loopback, with certificates made now), N workers on each, faults on a
// schedule and at random from a printed seed, and the figures of the run
// each interval and at the end, the last as one line of key=value fields.
// Exits 0 when every goal held: no frame lost without a report, no bad
// frame, no process hung or crashed, every fault noticed within its bound
// and recovered from, no healthy link ended, resources within 5% of their
// level after the warm-up.
//
//   soak_driver CONTROLLER WORKER [--unix=N] [--tls=N] [--duration=S]
//     [--warmup=S] [--seed=N] [--random-faults=N] [--interval=S]
//     [--heartbeat-interval=MS] [--heartbeat-timeout=MS] [--call-timeout=MS]
//     [--stall=MS] [--keep]
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>

#include "Faults.h"
#include "Process.h"
#include "SoakCommon.h"
#include "SoakRun.h"
#include "TestCertificates.h"

namespace soak {
namespace {

// The goals, each with whether it held; the run passes when all did.
struct Goals {
  std::vector<std::pair<std::string, bool>> checks;
  void Check(const std::string& name, bool held) { checks.emplace_back(name, held); }
  std::string Failed() const {
    std::string failed;
    for (const auto& [name, held] : checks) {
      if (!held) failed += (failed.empty() ? "" : ",") + name;
    }
    return failed.empty() ? "none" : failed;
  }
};

std::string Ms(double ns) { return std::to_string(static_cast<std::int64_t>(ns / 1e6)); }
}  // namespace

int Main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: soak_driver CONTROLLER WORKER [--unix=N] [--tls=N] [--duration=S] ...\n";
    return 2;
  }
  Config config;
  config.controller = argv[1];
  config.worker = argv[2];
  for (int i = 3; i < argc; ++i) {
    if (!config.Set(argv[i])) {
      std::cerr << "unknown option " << argv[i] << "\n";
      return 2;
    }
  }
  Run run(config);
  run.Start();
  run.Loop();
  run.Shutdown();
  const Figures figures = run.Final();

  Goals goals;
  goals.Check("silent_losses", figures.lost == 0);
  goals.Check("corrupt_frames", figures.corrupt == 0 && figures.workerBad == 0);
  goals.Check("job_counts", figures.jobMismatch == 0);
  goals.Check("frames_flowed", figures.acked > 0);
  goals.Check("no_hung_process", figures.hung == 0);
  goals.Check("no_crash", figures.crashes == 0);
  goals.Check("calls_within_limit", figures.overlong == 0);
  goals.Check("exit_with_stopped_controller", figures.orphanLate == 0);
  goals.Check("no_healthy_link_cut", figures.unexpectedCloses == 0);
  for (const FaultKind kind : kFaultKinds) {
    const FaultFigures& f = figures.faults.at(kind);
    const std::string name = Name(kind);
    goals.Check("fault_" + name + "_injected",
                (f.injected > 0 || !config.faults) && f.skipped == 0);
    goals.Check("fault_" + name + "_noticed_in_bound", f.late == 0);
    goals.Check("fault_" + name + "_recovered", f.unrecovered == 0);
    goals.Check("fault_" + name + "_link_kept", f.linkCuts == 0);
  }
  // The network's faults, when the run has its hosts: noticed (a
  // partition) and recovered from, and frames acknowledged during a loss.
  const bool hosts = figures.faults.at(FaultKind::kPartition).injected +
                         figures.faults.at(FaultKind::kPartition).skipped >
                     0;
  for (const FaultKind kind : kNetworkFaultKinds) {
    if (!hosts) break;
    const FaultFigures& f = figures.faults.at(kind);
    const std::string name = Name(kind);
    goals.Check("fault_" + name + "_injected", f.injected > 0 && f.skipped == 0);
    goals.Check("fault_" + name + "_noticed_in_bound", f.late == 0);
    goals.Check("fault_" + name + "_recovered", f.unrecovered == 0);
    if (kind == FaultKind::kLoss) goals.Check("fault_loss_frames_flowed", f.dry == 0);
  }
  // Memory drift is that of the anonymous pages: the pages of code a path
  // taken late brings in (README.md, "Figures") are no growth.
  goals.Check("drift_rss", figures.driftAnon <= 5.0);
  goals.Check("drift_threads", figures.driftThreads <= 5.0);
  goals.Check("drift_fds", figures.driftFds <= 5.0);
  // The same load over in-process connections: only a run without faults
  // is held against it.
  const double ratio = figures.inprocessFps > 0 ? figures.steadyFps / figures.inprocessFps : 0;
  if (!config.inprocess.empty() && !config.faults) {
    goals.Check("library_not_bottleneck", ratio >= 0.95);
  }
  const std::string failed = goals.Failed();

  std::string line =
      "soak result=" + std::string(failed == "none" ? "pass" : "fail") + " failed=" + failed +
      " seed=" + std::to_string(config.seed) + " duration_s=" + Fixed(figures.seconds) +
      " workers_unix=" + std::to_string(config.unixWorkers) +
      " workers_tls=" + std::to_string(config.tlsWorkers) +
      " frames=" + std::to_string(figures.acked) +
      " fps=" + Fixed(figures.acked / figures.seconds) + " fps_steady=" + Fixed(figures.steadyFps) +
      (config.inprocess.empty() ? std::string()
                                : " fps_inprocess=" + Fixed(figures.inprocessFps) +
                                      " fps_ratio_pct=" + Fixed(100 * ratio)) +
      " fps_worker_min=" + Fixed(figures.perWorkerMin) +
      " fps_worker_median=" + Fixed(figures.perWorkerMedian) +
      " fps_worker_max=" + Fixed(figures.perWorkerMax) +
      " rtt_p50_ms=" + Fixed(figures.roundTrips.Quantile(0.5) / 1000) +
      " rtt_p99_ms=" + Fixed(figures.roundTrips.Quantile(0.99) / 1000) +
      " rtt_max_ms=" + Fixed(figures.roundTrips.Max() / 1000) +
      " mib_per_s=" + Fixed(static_cast<double>(figures.bytesOut) / figures.seconds / 1048576) +
      " sent=" + std::to_string(figures.sent) + " lost_silent=" + std::to_string(figures.lost) +
      " corrupt=" + std::to_string(figures.corrupt) +
      " worker_bad=" + std::to_string(figures.workerBad) +
      " job_mismatch=" + std::to_string(figures.jobMismatch) +
      " reported_closed=" + std::to_string(figures.reportedClosed) +
      " reported_timeout=" + std::to_string(figures.reportedTimeout) +
      " reported_other=" + std::to_string(figures.reportedOther) +
      " late_acks=" + std::to_string(figures.lateAcks) +
      " lost_named_by_worker=" + std::to_string(figures.lostNamedByWorker) +
      " lost_with_controller=" + std::to_string(figures.lostWithController) + " ctl_" +
      figures.controllerMissing + " wrk_" + figures.workerMissing +
      " worker_reconnects=" + std::to_string(figures.reconnects) +
      " unexpected_closes=" + std::to_string(figures.unexpectedCloses) +
      " unexpected_timeouts=" + std::to_string(figures.unexpectedTimeouts) +
      " overlong_calls=" + std::to_string(figures.overlong) +
      " hung=" + std::to_string(figures.hung) + " exit_stopped_ctl_max_ms=" +
      (figures.orphanExitMax < 0 ? std::string("never") : Ms(figures.orphanExitMax)) +
      " exit_stopped_ctl_late=" + std::to_string(figures.orphanLate) +
      " crashes=" + std::to_string(figures.crashes) +
      " fatal_reports=" + std::to_string(figures.fatalReports);
  auto kindFields = [&](FaultKind kind) {
    const FaultFigures& f = figures.faults.at(kind);
    const std::string name = Name(kind);
    line += " " + name + "_n=" + std::to_string(f.injected) + " " + name +
            "_notice_max_ms=" + Ms(f.noticeMax) + " " + name +
            "_recover_max_ms=" + Ms(f.recoverMax) + " " + name + "_late=" + std::to_string(f.late) +
            " " + name + "_unrecovered=" + std::to_string(f.unrecovered) + " " + name +
            "_link_cuts=" + std::to_string(f.cuts + f.linkCuts) + " " + name +
            "_skipped=" + std::to_string(f.skipped) +
            (kind == FaultKind::kLoss ? " loss_dry=" + std::to_string(f.dry) : std::string());
  };
  for (const FaultKind kind : kFaultKinds) kindFields(kind);
  for (const FaultKind kind : kNetworkFaultKinds) {
    if (hosts) kindFields(kind);
  }
  line += " drift_rss_pct=" + Fixed(figures.driftRss) +
          " drift_rss_anon_pct=" + Fixed(figures.driftAnon) + " drift_wrk_heap_used_pct=" +
          Fixed(Growth(figures.workerHeapUsedWarmKib, figures.workerHeapUsedLastKib)) +
          " drift_wrk_heap_free_pct=" +
          Fixed(Growth(figures.workerHeapFreeWarmKib, figures.workerHeapFreeLastKib)) +
          " wrk_anon_since_warmup_pct=" + Fixed(figures.workerAnonSinceWarmup) +
          " drift_threads_pct=" + Fixed(figures.driftThreads) +
          " drift_fds_pct=" + Fixed(figures.driftFds) +
          " ctl_rss_kib=" + std::to_string(figures.controllerRssKib) +
          " ctl_threads=" + std::to_string(figures.controllerThreads) +
          " ctl_fds=" + std::to_string(figures.controllerFds) +
          " wrk_rss_kib_sum=" + std::to_string(figures.workerRssKib);
  std::cout << line << std::endl;
  return failed == "none" ? 0 : 1;
}

}  // namespace soak

int main(int argc, char** argv) { return soak::Main(argc, argv); }
