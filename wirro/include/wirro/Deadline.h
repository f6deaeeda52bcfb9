// SPDX-License-Identifier: Apache-2.0
// Deadlines of calls, and what a served call can learn of its caller.
//
// A caller bounds the calls its thread makes with a CallDeadline in scope;
// a connection may have a default deadline too (for the socket transport,
// socket::Settings::callTimeout). A call whose deadline passes returns the
// missing reply, as on a lost connection, with a report naming the
// connection, the object, the method and the deadline, and its caller
// reads kDeadlineExceeded (wirro/CallStatus.h); its reply, should
// it come later, is dropped, and its call id is never used again.
//
// What the deadline means depends on where the call runs:
// - to another process, the caller stops waiting at the deadline, and
//   the server learns of it where the transport carries the deadline;
// - to a server of this process, the call runs on the caller's own thread
//   and cannot be cut short: a call is not started once the deadline has
//   passed, and the implementation it runs sees ServingCall::Cancelled()
//   turn true at the deadline, which it may heed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "wirro/Export.h"

namespace tarn::kelpa::wirro {

class ConnectionHandler;

// Bounds every call the constructing thread makes while it lives, and
// every connect it makes to another process (socket::Settings). Guards
// nest: the tightest deadline in force applies, so an inner guard can
// shorten but never lengthen an outer one. Not to be moved to another
// thread.
// Threads: belongs to the thread that made it.
class WIRRO_EXPORT CallDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // Calls must be answered within `length` from now; zero or less lets no
  // call start.
  explicit CallDeadline(std::chrono::milliseconds length) noexcept;
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  struct InForce {
    Clock::time_point at;              // when calls stop waiting
    std::chrono::milliseconds length;  // the deadline as it was set, for reports
  };
  // The old name of InForce.
  using Limit = InForce;
  // The deadline in force on the calling thread now; empty without a guard.
  static std::optional<InForce> Current() noexcept;

 private:
  std::optional<InForce> outer_;
};

// What the implementation serving a call (on the thread that runs it) can
// ask about that call.
// Threads: any thread; each asks about the call it serves itself.
class WIRRO_EXPORT ServingCall {
 public:
  // True once the caller can no longer use the answer: the connection the
  // call came over is no longer open, the caller gave up on the call, or
  // the call's deadline has passed (the caller's own, for a call within the
  // process; for a call from another process the sooner of the caller's,
  // where its transport carries it, and the serving connection's default
  // deadline counted from the start of serving). Calls made while it is
  // true over a socket fail at once (kDeadlineExceeded). False on a thread
  // that serves no call. Cheap enough to ask in a loop.
  static bool Cancelled() noexcept;
  // The connection the call came over; empty on a thread that serves no
  // call.
  static std::shared_ptr<ConnectionHandler> Connection();
  // Keeps `leftover` until the answer of the call this thread serves has
  // gone to its connection, then lets it go on this thread: what a served
  // call leaves behind (its decoded arguments, say) is freed while the
  // caller already reads the answer, not before the answer is sent. Let
  // go at once where no answer is sent later: on a thread that serves no
  // call from another process.
  static void KeepUntilAnswered(std::shared_ptr<void> leftover);
  // Whether KeepUntilAnswered would keep what it is given now, so that a
  // caller makes it only then.
  static bool AnswerGoesLater() noexcept;
};

}  // namespace tarn::kelpa::wirro
