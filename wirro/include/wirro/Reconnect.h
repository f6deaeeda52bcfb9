// SPDX-License-Identifier: Apache-2.0
// Re-making a client's connection after it ends: a worker whose controller
// restarts gets back without a loop of its own. Nothing reconnects unless a
// program makes a Reconnector.
//
// The program gives a function that makes the connection and sets up on it
// whatever it needs (for the binding: Connect, then registering its
// provider) and returns the connection, and a policy: how long to wait
// between attempts, and when to give up. The reconnector makes the first
// connection, watches it, and when the peer ends it (closed, lost, silent,
// broken) tries again: after a delay that doubles from `initialDelay` up to
// `maxDelay`, each drawn at random from its upper half so that many workers
// do not come back in step. A connection this process ends itself (its
// last holder let go, the process ending) is not re-made.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "wirro/ConnectionHandler.h"
#include "wirro/Errors.h"
#include "wirro/Export.h"

namespace tarn::kelpa::wirro {

// Threads: a value; several threads may read one object at once, one alone may change it.
struct ReconnectPolicy {
  // The delay before the second attempt after an end (the first is made
  // at once); each further one doubles, up to `maxDelay`. Each delay is
  // drawn from [delay × (1 − jitter), delay], so `maxDelay` bounds every
  // wait. jitter lies in [0, 1].
  std::chrono::milliseconds initialDelay{100};
  std::chrono::milliseconds maxDelay{5000};
  double jitter = 0.5;
  // Give up after this many attempts in a row that failed (0: no limit),
  // or once this long has passed since the connection ended, or since
  // Start, without a connection (0: none).
  std::size_t maxAttempts = 0;
  std::chrono::milliseconds deadline{0};
  // The deadline of each attempt: it runs under a CallDeadline of this
  // long (wirro/Deadline.h), which bounds the calls the function makes.
  // Zero: no guard of the reconnector's own (the transport's connect
  // deadline still bounds connecting). The name is older than the word
  // and stays, as callers' code sets it by name.
  std::chrono::milliseconds attemptLimit{10000};
};

// What a reconnector is doing.
// Threads: a value; several threads may read one object at once, one alone may change it.
struct ReconnectState {
  enum class Phase {
    kIdle,        // not started
    kConnecting,  // an attempt is under way
    kConnected,   // the connection is open
    kWaiting,     // the last attempt failed; the next comes after `delay`
    kGaveUp,      // the policy's attempts or deadline ran out
    kStopped,     // Stop, or the connection ended by this process
  };
  Phase phase = Phase::kIdle;
  // The attempt under way or the last one made, counted from 1 since the
  // connection ended (or since Start); 0 while none was made.
  std::size_t attempt = 0;
  // How many times it connected.
  std::size_t connections = 0;
  // kWaiting: the wait before the next attempt.
  std::chrono::milliseconds delay{0};
  // Why the last attempt failed: the ConnectError's reason when it threw
  // one, and its text (or what else it threw, or that it returned no
  // connection).
  std::optional<FailureReason> failure;
  std::string error;
  // How the last connection ended (reason kOpen while none has).
  CloseInfo ended;
};
// The phase in a word or two, such as "waiting".
WIRRO_EXPORT const char* ToString(ReconnectState::Phase phase) noexcept;

// Makes the connection and sets up what the program needs on it; returns
// the connection, or throws (ConnectError, or anything else) or returns an
// empty pointer when it failed. The program keeps what it needs of the
// connection itself (its proxies): the reconnector only watches it.
using ConnectFunction = std::function<std::shared_ptr<ConnectionHandler>()>;
// Told of every change of phase, the attempt and its outcome included.
using ReconnectListener = std::function<void(const ReconnectState&)>;

// Threads: every operation may be called from any thread, several at once.
// It has one thread of its own from Start to Stop, which calls the function
// and the listener, one call at a time, never with a lock of the library
// held; they may call into the connection and into the reconnector.
class WIRRO_EXPORT Reconnector {
 public:
  Reconnector(ConnectFunction connect, ReconnectPolicy policy, ReconnectListener listener = {});
  // Stop.
  ~Reconnector();
  Reconnector(const Reconnector&) = delete;
  Reconnector& operator=(const Reconnector&) = delete;

  // Starts the thread, which makes the first attempt at once. Once only;
  // later calls do nothing.
  void Start();
  // From its return on, the function and the listener are not called
  // again: an attempt under way is waited for (it is bounded by the
  // attempt's deadline and the transport's connect deadline), a wait is cut
  // short, and the thread is joined. Called by the function or the
  // listener themselves, on the reconnector's thread, it cannot wait for
  // itself: the thread then ends as soon as they return, without a call
  // more. Idempotent.
  void Stop();

  ReconnectState State() const;
  // Waits until it is connected, at most until `deadline` from now; false
  // when it is not then (it gave up, stopped, or is still trying).
  bool WaitConnected(std::chrono::milliseconds deadline) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tarn::kelpa::wirro
