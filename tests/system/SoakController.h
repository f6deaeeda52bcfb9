// SPDX-License-Identifier: Apache-2.0
// The soak run's controller: the server side of a print line. It serves the
// root object and one manager per worker, and feeds every worker job after
// job on a thread of its own: the global and job set-up, frames of page
// content of three sizes (the benchmark's frame of 100 placed objects, 10,
// and 1), the job's summary and its final signal. Each frame carries its
// sequence number and the checksum of its content (FrameTag); the worker
// acknowledges it from inside handleFrame with a call of its own, and the
// controller accounts for every frame it sent:
//   acked       the worker's acknowledgement came, with the right checksum;
//   reported    the call got the missing reply (the connection's statistics
//               name the cause) or its connection ended: the library told;
//   lost        the call returned as answered, yet no acknowledgement came:
//               a frame lost without a word, which must never happen.
//
// One controller per process: its counts are the process's. Lines
// (SoakCommon.h): "join", "closed", "first_ack", "timeout", "resumed",
// "overlong", "lost", "corrupt", "mismatch" for events, and a cumulative
// "tally" each time SayControllerTally is called.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace soak {

struct ControllerOptions {
  std::uint64_t seed = 0;
  // The first is the registration's own ("none": this process only); the
  // others are added to it, a tls: one with the identity the environment
  // names.
  std::vector<std::string> endpoints;
  std::chrono::milliseconds callLimit{0};  // for the "overlong" check; 0: none
};

// Registers the controller and listens on every endpoint. Throws what
// RegisterServer and AddEndpoint throw.
void ServeController(const ControllerOptions& options);
// Feeds no more frames, withdraws the registration and waits (10 s at
// most) for the feeding threads to end.
void StopController();
void SayControllerTally();
std::uint64_t AckedFrames();

}  // namespace soak
