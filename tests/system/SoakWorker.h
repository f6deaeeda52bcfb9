// SPDX-License-Identifier: Apache-2.0
// A soak run's worker: a RIP worker as a client. It connects, registers its
// provider, says who it is, and serves the controller's jobs: it checks
// every frame (its tag names this worker, its number is new in the tag's
// job, its content has the checksum the tag carries) and acknowledges it
// from inside handleFrame with a call of its own; between the controller's
// calls it calls the manager too. When its connection ends, the library's
// Reconnector makes it again (a new provider registered, hello said again)
// until the worker is told to stop.
//
// Its counts are the process's: several workers in one process (the
// in-process run) add up into one tally. Lines (SoakCommon.h):
// "connected", "disconnected", "unacknowledged" and "bad" for events, and
// a cumulative "tally" each time SayWorkerTally is called.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace soak {

struct WorkerOptions {
  std::int32_t worker = 0;
  std::string endpoint;  // "none": the controller of this process
  std::int32_t incarnation = 0;
  std::uint64_t seed = 0;
};

// Serves as the worker until StopWorkers; then says it leaves.
void RunWorker(const WorkerOptions& options);
// Both may be called from a signal handler.
void StopWorkers();
// From now on, for the stall set, every call served is held and none made.
void StallWorkers();
void SetStall(std::chrono::milliseconds stall);
void SayWorkerTally(std::int32_t worker);
std::uint64_t FramesReceived();
// The time spent rendering frames so far, in nanoseconds.
std::uint64_t RenderNs();

}  // namespace soak
