// How a call of the socket transport ended, as the wire trace names it.
#pragma once

#include "ThreadState.h"
#include "observe/CallTrace.h"

namespace tarn::kelpa::wirro::socket::detail {

inline wirro::detail::CallOutcome OutcomeOf(Call::Outcome outcome) {
  switch (outcome) {
    case Call::Outcome::kAnswered:
      return wirro::detail::CallOutcome::kReply;
    case Call::Outcome::kNoReply:
      return wirro::detail::CallOutcome::kNoReply;
    case Call::Outcome::kTimedOut:
      return wirro::detail::CallOutcome::kTimedOut;
    case Call::Outcome::kWaiting:
    case Call::Outcome::kLost:
      break;
  }
  return wirro::detail::CallOutcome::kEnded;
}

}  // namespace tarn::kelpa::wirro::socket::detail
