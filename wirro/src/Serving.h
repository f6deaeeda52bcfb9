// The call a thread serves, for ServingCall (wirro/Deadline.h).
#pragma once

#include <chrono>

#include "wirro/ConnectionHandler.h"
#include "wirro/Deadline.h"

namespace tarn::kelpa::wirro::detail {

// Marks the calling thread as serving a call of `connection` while it
// lives; scopes nest, the innermost is the one asked about. `deadline` is
// when the call is cancelled (time_point::max(): only by the end of the
// connection).
class ServingScope {
 public:
  ServingScope(const ConnectionHandler& connection,
               CallDeadline::Clock::time_point deadline) noexcept;
  ~ServingScope();
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;

  const ConnectionHandler& connection() const { return connection_; }
  CallDeadline::Clock::time_point deadline() const { return deadline_; }

 private:
  const ConnectionHandler& connection_;
  const CallDeadline::Clock::time_point deadline_;
  ServingScope* const outer_;
};

// The deadline of a call made now: the tighter of the thread's CallDeadline
// and `connectionLimit` from now (zero: none); `length` is the limit that
// decides it, for reports. Empty when neither limits the call.
struct CallLimit {
  CallDeadline::Clock::time_point at;
  std::chrono::milliseconds length;
};
std::optional<CallLimit> LimitOfCall(std::chrono::milliseconds connectionLimit) noexcept;

}  // namespace tarn::kelpa::wirro::detail
