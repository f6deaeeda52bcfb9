// Per-thread limits of calls, and the call a thread serves.
#include "wirro/Deadline.h"

#include "Serving.h"

namespace tarn::kelpa::wirro {
namespace {

// Trivially destructible, so that both stay usable while a thread ends.
constinit thread_local bool tLimited = false;
// This and the length below count only while tLimited is true; when the outermost guard ends they
// keep their old values.
constinit thread_local CallDeadline::Clock::time_point tLimitAt{};
constinit thread_local std::chrono::milliseconds::rep tLimitLength = 0;
constinit thread_local detail::ServingScope* tServing = nullptr;
constinit thread_local detail::AnswerScope* tAnswer = nullptr;

}  // namespace

// A nested guard can only tighten the limit. Inside one ending in 100 ms, a guard of 500 ms
// changes nothing, while one of 20 ms takes over until it is destroyed. Guards must end on their
// own thread, in reverse order of their making.
CallDeadline::CallDeadline(std::chrono::milliseconds limit) noexcept : outer_(Current()) {
  const Clock::time_point at = Clock::now() + limit;
  if (!outer_ || at < outer_->at) {
    tLimited = true;
    tLimitAt = at;
    tLimitLength = limit.count();
  }
}

CallDeadline::~CallDeadline() {
  tLimited = outer_.has_value();
  if (outer_) {
    tLimitAt = outer_->at;
    tLimitLength = outer_->length.count();
  }
}

std::optional<CallDeadline::Limit> CallDeadline::Current() noexcept {
  if (!tLimited) return std::nullopt;
  return Limit{tLimitAt, std::chrono::milliseconds(tLimitLength)};
}

// False when the thread serves no call. A deadline of time_point::max() stands for no limit, so
// the clock is not read then.
bool ServingCall::Cancelled() noexcept {
  const detail::ServingScope* scope = tServing;
  if (scope == nullptr) return false;
  if (!scope->connection().IsOpen()) return true;
  return scope->deadline() != CallDeadline::Clock::time_point::max() &&
         CallDeadline::Clock::now() >= scope->deadline();
}

// Null outside a served call, and also once no shared_ptr owns the connection any more.
std::shared_ptr<ConnectionHandler> ServingCall::Connection() {
  const detail::ServingScope* scope = tServing;
  if (scope == nullptr) return nullptr;
  return std::const_pointer_cast<ConnectionHandler>(scope->connection().weak_from_this().lock());
}

bool ServingCall::AnswerGoesLater() noexcept { return tAnswer != nullptr; }

void ServingCall::KeepUntilAnswered(std::shared_ptr<void> leftover) {
  if (tAnswer != nullptr) tAnswer->Keep(std::move(leftover));
}

namespace detail {

AnswerScope::AnswerScope() noexcept : outer_(tAnswer) { tAnswer = this; }

AnswerScope::~AnswerScope() {
  // Unlinked first: a destructor run below that serves or keeps anything
  // belongs to the outer call.
  tAnswer = outer_;
  // Releases the first leftover before the others, while the scope's members are still intact.
  first_.reset();
  more_.clear();
}

// The first leftover has a slot of its own, so keeping just one needs no vector growth.
void AnswerScope::Keep(std::shared_ptr<void> leftover) {
  if (!first_) {
    first_ = std::move(leftover);
  } else {
    more_.push_back(std::move(leftover));
  }
}

ServingScope::ServingScope(const ConnectionHandler& connection,
                           CallDeadline::Clock::time_point deadline) noexcept
    : connection_(connection), deadline_(deadline), outer_(tServing) {
  tServing = this;
}

ServingScope::~ServingScope() { tServing = outer_; }

// The earlier end wins, together with its own length. With 300 ms left of a 1000 ms guard and a
// connection limit of 500 ms, the result ends in 300 ms and reports 1000. A connection limit of
// zero or less adds none.
std::optional<CallLimit> LimitOfCall(std::chrono::milliseconds connectionLimit) noexcept {
  std::optional<CallLimit> limit;
  if (const auto guard = CallDeadline::Current()) limit = CallLimit{guard->at, guard->length};
  if (connectionLimit.count() > 0) {
    const auto at = CallDeadline::Clock::now() + connectionLimit;
    if (!limit || at < limit->at) limit = CallLimit{at, connectionLimit};
  }
  return limit;
}

}  // namespace detail
}  // namespace tarn::kelpa::wirro
