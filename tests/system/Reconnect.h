// How a worker gets its connection back after the controller went away.
// The library re-makes no connection of itself yet, so the worker does it
// here, in one place that the library's own facility can replace: connect
// again with a backoff that doubles up to a cap, each wait with jitter so
// that a restarted controller is not met by every worker at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "brix/IDistributedRip.h"

namespace soak {

struct Backoff {
  std::chrono::milliseconds first{50};
  std::chrono::milliseconds cap{1000};
  double jitter = 0.5;  // each wait is drawn from [wait * (1 - jitter), wait]
};

// What the attempts of one reconnection came to.
struct Attempts {
  int count = 0;            // connects tried, the successful one included
  int refused = 0;          // ConnectErrors other than "nobody listens"
  std::string lastFailure;  // in words, for the log
};

// Connects to `endpoint` until it succeeds or `stop` turns true (then
// empty). Every failure is retried: a controller being restarted answers
// "nobody listens" for a while, and may time out or refuse while it starts.
std::shared_ptr<tarn::iface::brix::IDistributedRip> ConnectWithBackoff(
    const std::string& endpoint, const Backoff& backoff, std::mt19937_64& random,
    const std::atomic<bool>& stop, Attempts& attempts);

}  // namespace soak
