/*
 * Tries to connect until a root object comes back or `stop` is set, adding each try and failure to
 * the caller's Attempts, which it does not reset.
 */
#include "Reconnect.h"

#include <algorithm>
#include <thread>

#include "wirro/Errors.h"

namespace soak {

std::shared_ptr<tarn::iface::brix::IDistributedRip> ConnectWithBackoff(
    const std::string& endpoint, const Backoff& backoff, std::mt19937_64& random,
    const std::atomic<bool>& stop, Attempts& attempts) {
  namespace wirro = tarn::kelpa::wirro;
  std::chrono::milliseconds wait = backoff.first;
  while (!stop.load()) {
    ++attempts.count;
    try {
      if (auto root = tarn::iface::brix::IDistributedRip::Connect(endpoint)) return root;
      attempts.lastFailure = "no answer";
    } catch (const wirro::ConnectError& error) {
      if (error.Reason() != wirro::FailureReason::kNobodyListens) ++attempts.refused;
      attempts.lastFailure = wirro::ToString(error.Reason());
    } catch (const std::exception& error) {
      ++attempts.refused;
      attempts.lastFailure = error.what();
    }
    std::uniform_real_distribution<double> share(1.0 - backoff.jitter, 1.0);
    const auto pause = std::chrono::milliseconds(
        static_cast<std::int64_t>(static_cast<double>(wait.count()) * share(random)));
    // Sleeps in slices of 10 ms, so that a stop set during a long pause is noticed soon.
    for (auto until = std::chrono::steady_clock::now() + pause;
         std::chrono::steady_clock::now() < until && !stop.load();) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // With the default Backoff the waits, before jitter, run 50, 100, 200, 400, 800 and then 1000
    // ms.
    wait = std::min(wait * 2, backoff.cap);
  }
  return nullptr;
}

}  // namespace soak
