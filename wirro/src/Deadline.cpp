// SPDX-License-Identifier: Apache-2.0
// Per-thread deadlines of calls, and the call a thread serves.
#include "wirro/Deadline.h"

#include "Serving.h"

namespace tarn::kelpa::wirro {
namespace {

// Trivially destructible, so that both stay usable while a thread ends.
constinit thread_local bool tBounded = false;
// Meaningful only while tBounded is true; the old value is left behind when the last deadline
// ends.
constinit thread_local CallDeadline::Clock::time_point tDeadlineAt{};
constinit thread_local std::chrono::milliseconds::rep tDeadlineLength = 0;
// Innermost scope of this thread. Each scope remembers the one before it, so the scopes form a
// stack that needs no allocation.
constinit thread_local detail::ServingScope* tServing = nullptr;
constinit thread_local detail::AnswerScope* tAnswer = nullptr;

}  // namespace

// A nested deadline can only tighten the one in force. With 100 ms left outside, a new 500 ms
// changes nothing, while 20 ms takes over until this object dies.
CallDeadline::CallDeadline(std::chrono::milliseconds length) noexcept : outer_(Current()) {
  const Clock::time_point at = Clock::now() + length;
  if (!outer_ || at < outer_->at) {
    tBounded = true;
    tDeadlineAt = at;
    tDeadlineLength = length.count();
  }
}

// Puts back what the constructor saved, so these objects must end on their own thread in reverse
// order of creation.
CallDeadline::~CallDeadline() {
  tBounded = outer_.has_value();
  if (outer_) {
    tDeadlineAt = outer_->at;
    tDeadlineLength = outer_->length.count();
  }
}

std::optional<CallDeadline::InForce> CallDeadline::Current() noexcept {
  if (!tBounded) return std::nullopt;
  return InForce{tDeadlineAt, std::chrono::milliseconds(tDeadlineLength)};
}

// Polled by the implementation; a thread that serves no call gets false. A deadline of
// time_point::max() stands for no deadline.
bool ServingCall::Cancelled() noexcept {
  const detail::ServingScope* scope = tServing;
  if (scope == nullptr) return false;
  if (scope->CallerGone() || !scope->connection().IsOpen()) return true;
  return scope->deadline() != CallDeadline::Clock::time_point::max() &&
         CallDeadline::Clock::now() >= scope->deadline();
}

// Null when this thread serves no call, or when no shared_ptr owns the connection any more.
std::shared_ptr<ConnectionHandler> ServingCall::Connection() {
  const detail::ServingScope* scope = tServing;
  if (scope == nullptr) return nullptr;
  return std::const_pointer_cast<ConnectionHandler>(scope->connection().weak_from_this().lock());
}

bool ServingCall::AnswerGoesLater() noexcept { return tAnswer != nullptr; }

// Without an answer scope the leftover is let go as this call returns; otherwise it lives until
// the scope ends.
void ServingCall::KeepUntilAnswered(std::shared_ptr<void> leftover) {
  if (tAnswer != nullptr) tAnswer->Keep(std::move(leftover));
}

namespace detail {

AnswerScope::AnswerScope() noexcept : outer_(tAnswer) { tAnswer = this; }

AnswerScope::~AnswerScope() {
  // Unlinked first: a destructor run below that serves or keeps anything
  // belongs to the outer call.
  tAnswer = outer_;
  first_.reset();
  more_.clear();
}

void AnswerScope::Keep(std::shared_ptr<void> leftover) {
  // The first leftover has a slot of its own, so a call that keeps just one never grows the
  // container.
  if (!first_) {
    first_ = std::move(leftover);
  } else {
    more_.push_back(std::move(leftover));
  }
}

ServingScope::ServingScope(const ConnectionHandler& connection,
                           CallDeadline::Clock::time_point deadline,
                           const std::atomic<bool>* callerGone, std::uint64_t callId) noexcept
    : connection_(connection),
      deadline_(deadline),
      callerGone_(callerGone),
      callId_(callId),
      outer_(tServing) {
  // outer_ was initialised from tServing before this line overwrites it; the destructor relies on
  // that to restore the enclosing call.
  tServing = this;
}

ServingScope::~ServingScope() { tServing = outer_; }

const ServingScope* ServingScope::Innermost() noexcept { return tServing; }

// Gives the earlier of the thread's deadline and the connection's limit counted from now, without
// installing it. A limit of zero or less adds nothing. With 40 ms left on the thread and a limit
// of 100 ms, the thread's deadline is returned with its own length.
std::optional<CallDeadline::InForce> DeadlineOfCall(
    std::chrono::milliseconds connectionDeadline) noexcept {
  std::optional<CallDeadline::InForce> deadline = CallDeadline::Current();
  if (connectionDeadline.count() > 0) {
    const auto at = CallDeadline::Clock::now() + connectionDeadline;
    if (!deadline || at < deadline->at) deadline = CallDeadline::InForce{at, connectionDeadline};
  }
  return deadline;
}

}  // namespace detail
}  // namespace tarn::kelpa::wirro
