// SPDX-License-Identifier: Apache-2.0
// The network's faults of a soak run: its hosts (network namespaces made by
// hosts.sh), a host partitioned and healed, a host losing packets.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "SoakRun.h"

namespace soak {
namespace {

// Runs the hosts script with `arguments`, bounded in time; true when it
// succeeded.
bool Hosts(const std::string& script, const std::string& arguments) {
  const std::string command = "timeout 20 " + script + " " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace

bool Run::HostsUp() {
  if (!config_.netns) return false;
  if (::geteuid() != 0) {
    Log("netns: skipped, network namespaces need root");
    return false;
  }
  for (const char* tool : {"/usr/sbin/ip", "/usr/sbin/nft"}) {
    if (::access(tool, X_OK) != 0) {
      Log(std::string("netns: skipped, ") + tool + " is not installed");
      return false;
    }
  }
  const std::string prefix = "soak" + std::to_string(::getpid());
  if (!Hosts(config_.hostsScript, "up " + prefix)) {
    Hosts(config_.hostsScript, "down " + prefix);
    Log("netns: skipped, the hosts could not be made");
    return false;
  }
  hostPrefix_ = prefix;
  Log("netns: hosts " + prefix + "-{ctl,part,lossy}, controller at " + kControllerHost);
  return true;
}

void Run::HostsDown() {
  if (hostPrefix_.empty()) return;
  Hosts(config_.hostsScript, "down " + hostPrefix_);
  hostPrefix_.clear();
}

void Run::Drop(const std::string& site, int share) {
  if (!Hosts(config_.hostsScript,
             "drop " + hostPrefix_ + " " + site + " " + std::to_string(share))) {
    Log("netns: could not set the drop of " + site + " to " + std::to_string(share) + "%");
  }
}

std::uint64_t Run::AckedBy(const Fault& fault) const {
  const std::map<int, std::uint64_t> counts = PerWorker(controller_.watched.tally);
  std::uint64_t acked = 0;
  for (const int member : fault.members) {
    const auto found = counts.find(member);
    if (found != counts.end()) acked += found->second;
  }
  return acked;
}

bool Run::InjectOnHost(Fault& fault, std::int64_t now) {
  if (!controller_.ready || ActiveRestart() != nullptr) return false;
  // Every worker of the host working and under no other fault.
  std::vector<int> members;
  for (const Worker& worker : workers_) {
    if (worker.site != fault.site) continue;
    if (!worker.working || worker.restartAt != 0 || ActiveFaultOn(worker.id) != nullptr) {
      return false;
    }
    members.push_back(worker.id);
  }
  if (members.empty()) return false;
  fault.members = members;
  fault.injected = NowNs();
  // The links notice by their heartbeats; a worker is back once its
  // Reconnector's attempt under way at the heal has ended (its connect
  // timeout, the heartbeat timeout here) and the next has been made.
  fault.noticeBound = config_.heartbeatTimeoutMs * kMs * 11 / 10;
  fault.recoverBound = config_.heartbeatTimeoutMs * kMs + 3 * kSecond;
  fault.recoverFrom =
      fault.injected + (fault.kind == FaultKind::kPartition ? config_.StopMs() * kMs : kLossLasts);
  fault.ackedAtStart = AckedBy(fault);
  if (fault.kind == FaultKind::kPartition) {
    for (const int member : members) workers_[member].working = false;
  }
  Drop(sites_[fault.site].name, fault.share);
  Log(std::string("inject kind=") + Name(fault.kind) + " site=" + sites_[fault.site].name +
      " share_pct=" + std::to_string(fault.share) + " workers=" + std::to_string(members.size()) +
      " at_s=" + std::to_string(Seconds(now - startNs_)));
  return true;
}

// Heals the host once the fault has lasted; a loss is over once every
// worker of the host has had a frame acknowledged since (the controller's
// tally, a second apart, says so), a partition once every one has on a new
// connection (OnControllerLine).
void Run::HostTimers(Fault& fault, std::int64_t now) {
  if (fault.finished) return;
  if (!fault.healed && now >= fault.recoverFrom) {
    Drop(sites_[fault.site].name, 0);
    fault.healed = true;
    fault.recoverFrom = NowNs();
    fault.flowed = AckedBy(fault) - std::min(AckedBy(fault), fault.ackedAtStart);
    const std::map<int, std::uint64_t> counts = PerWorker(controller_.watched.tally);
    for (const int member : fault.members) {
      const auto found = counts.find(member);
      fault.ackedAtHeal[member] = found == counts.end() ? 0 : found->second;
    }
    return;
  }
  if (!fault.healed || fault.kind != FaultKind::kLoss) return;
  const std::map<int, std::uint64_t> counts = PerWorker(controller_.watched.tally);
  for (const int member : fault.members) {
    const auto found = counts.find(member);
    if (found != counts.end() && found->second > fault.ackedAtHeal[member]) {
      fault.workerRecovered.emplace(member, now);
    }
  }
  UpdateMembers(fault);
}

}  // namespace soak
