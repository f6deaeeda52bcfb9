// SPDX-License-Identifier: Apache-2.0
// The faults of a soak run: their schedule, injecting each on a target
// that is working and under no other fault, and the end of a fault on
// several workers (a controller restart, a host's).
#include <signal.h>

#include <algorithm>

#include "SoakRun.h"

namespace soak {

// The schedule: each kind once on every site, evenly over the window
// between the warm-up and the tail left for the last fault to end; then the
// random ones, at random moments of the same window.
void Run::Plan() {
  // Room for the last fault to end and be recovered from: the longest of
  // a stop, a stall and a loss, with its recovery.
  const std::int64_t longest = std::max(config_.StopMs(), config_.StallMs()) * kMs;
  const std::int64_t tail = std::max(
      {longest + 5 * kSecond, 10 * kSecond,
       hostPrefix_.empty() ? 0 : kLossLasts + config_.heartbeatTimeoutMs * kMs + 3 * kSecond});
  const auto windowStart = static_cast<std::int64_t>(config_.warmupS * 1e9);
  windowEndNs_ = std::max(windowStart, static_cast<std::int64_t>(config_.durationS * 1e9) - tail);
  std::vector<Fault> planned;
  for (const FaultKind kind : kFaultKinds) {
    // One controller serves every site: it is restarted once, or as often
    // as asked.
    const std::size_t sites = kind == FaultKind::kRestart
                                  ? static_cast<std::size_t>(std::max(config_.restarts, 1))
                                  : sites_.size();
    for (std::size_t site = 0; site < sites; ++site) {
      if (kind != FaultKind::kRestart && sites_[site].ownHost) continue;
      Fault fault;
      fault.kind = kind;
      fault.site = kind == FaultKind::kRestart ? 0 : static_cast<int>(site);
      planned.push_back(fault);
    }
  }
  // On the network's hosts: the one partitioned once, the other losing 5%
  // and then 20% of its packets.
  for (std::size_t site = 0; site < sites_.size(); ++site) {
    if (!sites_[site].ownHost) continue;
    for (const int share :
         sites_[site].name == "part" ? std::vector<int>{100} : std::vector<int>{5, 20}) {
      Fault fault;
      fault.kind = share == 100 ? FaultKind::kPartition : FaultKind::kLoss;
      fault.site = static_cast<int>(site);
      fault.share = share;
      planned.push_back(fault);
    }
  }
  // The first restart comes first: every worker's connection, and with it
  // every thread of the connection, is new from then on, and the drift
  // compares resources from there (README.md, "Figures"). Further restarts
  // are spread among the other faults.
  {
    std::vector<Fault> others, restarts, order;
    for (const Fault& fault : planned) {
      (fault.kind == FaultKind::kRestart ? restarts : others).push_back(fault);
    }
    std::size_t next = 0;
    if (!restarts.empty()) order.push_back(restarts[next++]);
    for (std::size_t i = 0; i < others.size(); ++i) {
      order.push_back(others[i]);
      while (next < restarts.size() && next * others.size() <= (i + 1) * (restarts.size() - 1)) {
        order.push_back(restarts[next++]);
      }
    }
    while (next < restarts.size()) order.push_back(restarts[next++]);
    planned = std::move(order);
  }
  for (std::size_t i = 0; i < planned.size(); ++i) {
    planned[i].planned = windowStart + (windowEndNs_ - windowStart) * static_cast<std::int64_t>(i) /
                                           static_cast<std::int64_t>(planned.size());
  }
  // Random faults hit workers only: a controller restart waits for quiet
  // sites, and a random one could crowd the scheduled ones out.
  for (int i = 0; i < config_.randomFaults; ++i) {
    Fault fault;
    fault.kind = kFaultKinds[random_() % 3];
    do {
      fault.site = static_cast<int>(random_() % sites_.size());
    } while (sites_[fault.site].ownHost);
    fault.planned = windowStart + static_cast<std::int64_t>(
                                      random_() % static_cast<std::uint64_t>(std::max<std::int64_t>(
                                                      1, windowEndNs_ - windowStart)));
    fault.scheduled = false;
    planned.push_back(fault);
  }
  if (!config_.faults) planned.clear();
  std::stable_sort(planned.begin(), planned.end(),
                   [](const Fault& a, const Fault& b) { return a.planned < b.planned; });
  faults_ = planned;
  for (const Fault& fault : faults_) {
    Log(std::string("plan kind=") + Name(fault.kind) + " site=" + sites_[fault.site].name +
        " at_s=" + std::to_string(Seconds(fault.planned)) + (fault.scheduled ? "" : " random"));
  }
}

void Run::UpdateMembers(Fault& fault) {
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
  if (OnHost(fault.kind)) return InjectOnHost(fault, now);
  const Site& site = sites_[fault.site];
  Controller& controller = controller_;
  // A worker fault needs the controller up: a restart under way would
  // hide how the controller noticed it.
  if (!controller.ready || ActiveRestart() != nullptr) return false;
  // A restart hits the workers of every site: the one controller serves them all.
  const bool restart = fault.kind == FaultKind::kRestart;
  std::vector<int> candidates;
  for (const Worker& worker : workers_) {
    if ((restart || worker.site == fault.site) && worker.working && worker.restartAt == 0 &&
        ActiveFaultOn(worker.id) == nullptr) {
      candidates.push_back(worker.id);
    }
  }
  if (restart) {
    // Quiet sites: every worker working, no fault under way.
    for (const Fault& other : faults_) {
      if (other.injected != 0 && !other.finished) return false;
    }
    if (candidates.size() != workers_.size()) return false;
    fault.members = candidates;
    fault.noticeBound = kSecond;
    fault.recoverBound = kControllerRestartDelay + 6 * kSecond;
    fault.injected = NowNs();
    fault.recoverFrom = fault.injected;
    const auto& tally = controller.watched.tally;
    Carry(tally, controller.carried);
    controller.carriedHistogram.Merge(HistogramOf(tally));
    for (const auto& [id, count] : PerWorker(tally)) controller.carriedPerWorker[id] += count;
    // What it had sent and not yet accounted for goes with it.
    controller.carried["lost_with_controller"] += static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, Field(tally, "sent") - Field(tally, "acked") - Field(tally, "reported_closed") -
               Field(tally, "reported_timeout") - Field(tally, "reported_other") -
               Field(tally, "lost")));
    for (Worker& worker : workers_) worker.working = false;  // until they are back
    controller.watched.expectedEnd = true;
    controller.watched.process->Signal(SIGKILL);
    controller.killedAt = NowNs();
    controller.dying = std::move(controller.watched.process);
    controller.ready = false;
    controller.restartAt = now + kControllerRestartDelay;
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
      case FaultKind::kPartition:
      case FaultKind::kLoss:
        break;
    }
  }
  Log(std::string("inject kind=") + Name(fault.kind) + " site=" +
      (restart ? std::string("all") : site.name) + " worker=" + std::to_string(fault.worker) +
      " at_s=" + std::to_string(Seconds(now - startNs_)) + (fault.scheduled ? "" : " random"));
  return true;
}

void Run::ExitWithStoppedController() {
  ReadAll(NowNs());
  endPhaseNs_ = NowNs();
  endHistogram_ = Sum().histogram;
  Watched& controller = controller_.watched;
  if (!controller.process || !controller.process->Running()) return;
  // The last worker of each site, told to end at once.
  std::vector<Worker*> chosen;
  for (std::size_t index = 0; index < sites_.size(); ++index) {
    Worker* last = nullptr;
    for (Worker& worker : workers_) {
      if (worker.site == static_cast<int>(index) && worker.restartAt == 0 &&
          worker.watched.process->Running()) {
        last = &worker;
      }
    }
    if (last != nullptr) chosen.push_back(last);
  }
  controller.process->Signal(SIGSTOP);
  const std::int64_t start = NowNs();
  for (Worker* worker : chosen) {
    worker->watched.expectedEnd = true;
    worker->watched.process->Signal(SIGTERM);
  }
  for (Worker* worker : chosen) {
    const std::int64_t left = std::max<std::int64_t>(0, start + 15 * kSecond - NowNs());
    const bool exited =
        worker->watched.process->Wait(std::chrono::milliseconds(left / kMs)).has_value() ||
        !worker->watched.process->Running();
    const std::int64_t took = NowNs() - start;
    if (!exited) {
      orphanExitMaxNs_ = -1;
    } else if (orphanExitMaxNs_ >= 0) {
      orphanExitMaxNs_ = std::max(orphanExitMaxNs_, took);
    }
    if (!exited || took > (config_.callTimeoutMs + 2000) * kMs) ++orphanLate_;
    Log("exit with the controller stopped: worker " + std::to_string(worker->id) + " on " +
        sites_[worker->site].name +
        (exited ? " exited after " + std::to_string(took / kMs) + " ms"
                : " did not exit within 15 s"));
    if (!exited) worker->watched.process->Kill();
  }
  controller.process->Signal(SIGCONT);
}

}  // namespace soak
