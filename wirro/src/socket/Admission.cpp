// SPDX-License-Identifier: Apache-2.0
// The places of clients among the server's connections and hellos.
#include "Admission.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

constexpr const char* kTooManyConnections = "too many connections (";
constexpr const char* kTooManyHellos = "too many clients connecting at once (";

// Takes one of `limit` places of `count`; false when none is left.
bool TakePlace(std::atomic<std::size_t>& count, std::size_t limit) {
  std::size_t now = count.load();
  do {
    if (now >= limit) return false;
  } while (!count.compare_exchange_weak(now, now + 1));
  return true;
}

// A place taken, given back when the last holder lets it go.
std::shared_ptr<void> Place(std::atomic<std::size_t>& count) {
  struct Held {
    explicit Held(std::atomic<std::size_t>& taken) : count(taken) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { --count; }
    std::atomic<std::size_t>& count;
  };
  return std::make_shared<Held>(count);
}

}  // namespace

bool IsLimitRefusal(const std::string& reason) {
  return reason.rfind(kTooManyConnections, 0) == 0 || reason.rfind(kTooManyHellos, 0) == 0;
}

Admission::Decision Admission::Admit(std::size_t maxConnections, std::size_t maxHellos) {
  Decision decision;
  if (!TakePlace(connections_, maxConnections)) {
    decision.refusal =
        kTooManyConnections + ("this server takes " + std::to_string(maxConnections)) + ")";
    return decision;
  }
  if (!TakePlace(hellos_, maxHellos)) {
    --connections_;
    decision.refusal = kTooManyHellos + ("this server takes " + std::to_string(maxHellos)) + ")";
    return decision;
  }
  decision.places.connection = Place(connections_);
  decision.places.hello = Place(hellos_);
  return decision;
}

}  // namespace tarn::kelpa::wirro::socket::detail
