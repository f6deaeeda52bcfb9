// SPDX-License-Identifier: Apache-2.0
// The faults a soak run injects, and how each one is timed: from the moment
// it is injected to the first sign that the system noticed it, and from
// the moment recovery can start to the first frame acknowledged again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace soak {

enum class FaultKind {
  kKill,     // kill -9 of a worker, restarted after a short pause
  kStop,     // SIGSTOP of a worker for longer than the heartbeat timeout, then SIGCONT
  kStall,    // a worker that stops taking work (SIGUSR1) for a while
  kRestart,  // kill -9 of a controller, restarted at once on its endpoint
  // On a worker host of its own (a network namespace), every worker there:
  kPartition,  // every packet dropped for longer than the heartbeat timeout, then healed
  kLoss,       // a share of the packets dropped for a while, both ways
};
constexpr FaultKind kFaultKinds[] = {FaultKind::kKill, FaultKind::kStop, FaultKind::kStall,
                                     FaultKind::kRestart};
constexpr FaultKind kNetworkFaultKinds[] = {FaultKind::kPartition, FaultKind::kLoss};
inline bool OnHost(FaultKind kind) {
  return kind == FaultKind::kPartition || kind == FaultKind::kLoss;
}

inline const char* Name(FaultKind kind) {
  switch (kind) {
    case FaultKind::kKill:
      return "kill";
    case FaultKind::kStop:
      return "stop";
    case FaultKind::kStall:
      return "stall";
    case FaultKind::kRestart:
      return "restart";
    case FaultKind::kPartition:
      return "partition";
    case FaultKind::kLoss:
      return "loss";
  }
  return "?";
}

// What noticing and recovering mean per kind:
//   kill     noticed: the controller sees the worker's connection end
//            recovered: the restarted worker's first acknowledged frame
//   stop     noticed: the controller ends the connection (peer silent)
//            recovered, from SIGCONT: the worker's first acknowledged frame
//            on a new connection
//   stall    noticed: the controller's call times out
//            recovered, from the stall's end: a frame acknowledged again;
//            the connection must stay open all along (the worker is alive
//            and its transport reads and answers heartbeats)
//   restart  noticed: every worker of that controller sees its connection
//            end; recovered: every one has a frame acknowledged by the new
//            controller. The fault's figures are those of its slowest worker.
//   partition noticed: the controller ends the connection of every worker
//            of the host (peer silent); recovered, from the heal: every one
//            has a frame acknowledged on a new connection (its Reconnector's)
//   loss     nothing to notice: the links are to carry on. Frames must be
//            acknowledged on the host during the loss (`flowed`), and after
//            it each worker's again; a link the loss ends (`cuts`) is
//            counted, and must come back through the Reconnector.
struct Fault {
  FaultKind kind = FaultKind::kKill;
  int site = 0;
  int worker = -1;               // -1 for a restart
  std::int64_t planned = 0;      // ns after the start of the run
  bool scheduled = true;         // on the schedule, or drawn at random
  std::int64_t injected = 0;     // ns (monotonic); 0 while not injected
  std::int64_t recoverFrom = 0;  // ns; recovery is timed from here
  std::int64_t noticed = 0;
  std::int64_t recovered = 0;
  std::int64_t noticeBound = 0;                // ns after injection
  std::int64_t recoverBound = 0;               // ns after recoverFrom
  bool linkCut = false;                        // a stalled worker's link was ended
  int share = 0;                               // a loss's, in percent
  bool healed = false;                         // a host's packets go through again
  int cuts = 0;                                // links that a loss ended
  std::uint64_t ackedAtStart = 0, flowed = 0;  // the host's acknowledged frames
  std::map<int, std::uint64_t> ackedAtHeal;    // each member's, when healed
  bool finished = false;
  bool gaveUp = false;  // neither noticed nor recovered in time
  // A restart's or a host's workers, and when each noticed and recovered.
  std::vector<int> members;
  std::map<int, std::int64_t> workerNoticed, workerRecovered;

  std::int64_t NoticeNs() const { return noticed > 0 ? noticed - injected : -1; }
  std::int64_t RecoverNs() const { return recovered > 0 ? recovered - recoverFrom : -1; }
  bool NoticedInTime() const {
    return kind == FaultKind::kLoss || (noticed > 0 && NoticeNs() <= noticeBound);
  }
  bool RecoveredInTime() const { return recovered > 0 && RecoverNs() <= recoverBound; }
  bool Ok() const {
    return finished && !gaveUp && !linkCut && NoticedInTime() && RecoveredInTime() &&
           (kind != FaultKind::kLoss || flowed > 0);
  }

  std::string Describe() const {
    auto ms = [](std::int64_t ns) {
      return ns < 0 ? std::string("never") : std::to_string(ns / 1000000);
    };
    return std::string("fault kind=") + Name(kind) + " site=" + std::to_string(site) +
           " worker=" + std::to_string(worker) + (scheduled ? " scheduled" : " random") +
           " notice_ms=" + ms(NoticeNs()) + " bound_ms=" + ms(noticeBound) +
           " recover_ms=" + ms(RecoverNs()) + " bound_ms=" + ms(recoverBound) +
           (kind == FaultKind::kLoss ? " share_pct=" + std::to_string(share) + " flowed=" +
                                           std::to_string(flowed) + " cuts=" + std::to_string(cuts)
                                     : std::string()) +
           (linkCut ? " link_cut" : "") + (gaveUp ? " gave_up" : "") + (Ok() ? " ok" : " FAILED");
  }
};

}  // namespace soak
