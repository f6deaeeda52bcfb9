// The faults of a soak run: injecting each on a target that is working
// and under no other fault, and the end of a controller restart.
#include <signal.h>

#include <algorithm>

#include "SoakRun.h"

namespace soak {

void Run::UpdateRestart(Fault& fault) {
  auto latest = [&](const std::map<int, std::int64_t>& times) -> std::int64_t {
    std::int64_t last = 0;
    for (const int member : fault.members) {
      const auto found = times.find(member);
      if (found == times.end()) return 0;
      last = std::max(last, found->second);
    }
    return last;
  };
  if (fault.noticed == 0) fault.noticed = latest(fault.workerNoticed);
  if (fault.recovered == 0) fault.recovered = latest(fault.workerRecovered);
  if (fault.recovered != 0) FinishFault(fault);
}

void Run::FinishFault(Fault& fault) {
  if (fault.finished) return;
  fault.finished = true;
  // Given up on, the worker may still be working: no later fault waits for it.
  if (fault.gaveUp && fault.worker >= 0) workers_[fault.worker].working = true;
  Log(fault.Describe());
}

// Injects `fault` on a target that is working and under no other fault;
// false when there is none now.
bool Run::Inject(Fault& fault, std::int64_t now) {
  Site& site = sites_[fault.site];
  // A worker fault needs its controller up: a restart under way would
  // hide how the controller noticed it.
  if (fault.kind != FaultKind::kRestart &&
      (!site.ready || ActiveRestartAt(fault.site) != nullptr)) {
    return false;
  }
  std::vector<int> candidates;
  for (const Worker& worker : workers_) {
    if (worker.site == fault.site && worker.working && worker.restartAt == 0 &&
        ActiveFaultOn(worker.id) == nullptr) {
      candidates.push_back(worker.id);
    }
  }
  if (fault.kind == FaultKind::kRestart) {
    // A quiet site: every worker working, no fault under way there.
    for (const Fault& other : faults_) {
      if (other.injected != 0 && !other.finished && other.site == fault.site) return false;
    }
    int members = 0;
    for (const Worker& worker : workers_) members += worker.site == fault.site ? 1 : 0;
    if (!site.ready || static_cast<int>(candidates.size()) != members) return false;
    fault.members = candidates;
    fault.noticeBound = kSecond;
    fault.recoverBound = kControllerRestartDelay + 6 * kSecond;
    fault.injected = NowNs();
    fault.recoverFrom = fault.injected;
    Carry(site.controller.tally, site.carried);
    site.carriedHistogram.Merge(HistogramOf(site.controller.tally));
    for (const auto& [id, count] : PerWorker(site.controller.tally))
      site.carriedPerWorker[id] += count;
    // What it had sent and not yet accounted for goes with it.
    site.carried["lost_with_controller"] += static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, Field(site.controller.tally, "sent") - Field(site.controller.tally, "acked") -
               Field(site.controller.tally, "reported_closed") -
               Field(site.controller.tally, "reported_timeout") -
               Field(site.controller.tally, "reported_other") -
               Field(site.controller.tally, "lost")));
    for (Worker& worker : workers_) {
      if (worker.site == fault.site) worker.working = false;  // until they are back
    }
    site.controller.expectedEnd = true;
    site.controller.process->Kill();
    site.ready = false;
    site.restartAt = now + kControllerRestartDelay;
  } else {
    if (candidates.empty()) return false;
    Worker& worker = workers_[candidates[random_() % candidates.size()]];
    worker.working = false;
    fault.worker = worker.id;
    fault.injected = NowNs();
    switch (fault.kind) {
      case FaultKind::kKill:
        fault.noticeBound = kSecond;
        fault.recoverBound = kWorkerRestartDelay + 5 * kSecond;
        fault.recoverFrom = fault.injected;
        Carry(worker.watched.tally, worker.carried);
        worker.watched.expectedEnd = true;
        worker.watched.process->Kill();
        worker.restartAt = now + kWorkerRestartDelay;
        break;
      case FaultKind::kStop:
        // Noticed by the heartbeat: within its timeout and 10%.
        fault.noticeBound = config_.heartbeatTimeoutMs * kMs * 11 / 10;
        fault.recoverBound = 5 * kSecond;
        fault.recoverFrom = fault.injected + config_.StopMs() * kMs;  // SIGCONT then
        worker.watched.process->Signal(SIGSTOP);
        break;
      case FaultKind::kStall:
        fault.noticeBound = config_.callTimeoutMs * kMs * 11 / 10;
        fault.recoverBound = 2 * kSecond;
        fault.recoverFrom = fault.injected + config_.StallMs() * kMs;
        worker.watched.process->Signal(SIGUSR1);
        break;
      case FaultKind::kRestart:
        break;
    }
  }
  Log(std::string("inject kind=") + Name(fault.kind) + " site=" + site.name +
      " worker=" + std::to_string(fault.worker) +
      " at_s=" + std::to_string(Seconds(now - startNs_)) + (fault.scheduled ? "" : " random"));
  return true;
}

void Run::ExitWithStoppedController() {
  ReadAll(NowNs());
  endPhaseNs_ = NowNs();
  endHistogram_ = Sum().histogram;
  for (std::size_t index = 0; index < sites_.size(); ++index) {
    Site& site = sites_[index];
    Worker* chosen = nullptr;
    for (Worker& worker : workers_) {
      if (worker.site == static_cast<int>(index) && worker.restartAt == 0 &&
          worker.watched.process->Running()) {
        chosen = &worker;
      }
    }
    if (chosen == nullptr || !site.controller.process->Running()) continue;
    site.controller.process->Signal(SIGSTOP);
    const std::int64_t start = NowNs();
    chosen->watched.expectedEnd = true;
    chosen->watched.process->Signal(SIGTERM);
    const bool exited = chosen->watched.process->Wait(std::chrono::seconds(15)).has_value() ||
                        !chosen->watched.process->Running();
    const std::int64_t took = NowNs() - start;
    orphanExitMaxNs_ = std::max(orphanExitMaxNs_, exited ? took : -1);
    if (!exited || took > (config_.callTimeoutMs + 2000) * kMs) ++orphanLate_;
    Log("exit with the controller stopped: worker " + std::to_string(chosen->id) + " on " +
        site.name +
        (exited ? " exited after " + std::to_string(took / kMs) + " ms"
                : " did not exit within 15 s"));
    if (!exited) chosen->watched.process->Kill();
    site.controller.process->Signal(SIGCONT);
  }
}

}  // namespace soak
