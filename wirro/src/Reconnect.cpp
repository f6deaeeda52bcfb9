// SPDX-License-Identifier: Apache-2.0
// The reconnector: one thread per reconnector that makes the connection,
// sleeps until it ends (told by a close listener, which only wakes it) and
// makes it again under the policy's backoff.
#include "wirro/Reconnect.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <utility>

#include "wirro/Deadline.h"
#include "wirro/detail/Mutex.h"

namespace tarn::kelpa::wirro {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Reconnector::Shared : std::enable_shared_from_this<Reconnector::Shared> {
  Shared(ConnectFunction f, ReconnectPolicy p, ReconnectListener l)
      : connect(std::move(f)), policy(p), listener(std::move(l)) {}
  // The last holder may be the thread itself, still joinable when a Stop
  // made on it found Start not yet returned.
  ~Shared() {
    if (thread.joinable()) thread.detach();
  }

  const ConnectFunction connect;
  const ReconnectPolicy policy;
  const ReconnectListener listener;

  mutable detail::Mutex mutex;
  mutable detail::CondVar changed;
  ReconnectState state WIRRO_GUARDED_BY(mutex);
  bool stopping WIRRO_GUARDED_BY(mutex) = false;
  // The connection watched now: whether it ended, and its listener's id.
  std::weak_ptr<ConnectionHandler> watched WIRRO_GUARDED_BY(mutex);
  std::uint64_t watchId WIRRO_GUARDED_BY(mutex) = 0;
  std::optional<CloseInfo> end WIRRO_GUARDED_BY(mutex);

  // Taken by Start and by a Stop that joins; the thread itself never
  // takes it but to let itself go (TryLock).
  detail::Mutex threadMutex;
  bool started WIRRO_GUARDED_BY(threadMutex) = false;
  std::thread thread WIRRO_GUARDED_BY(threadMutex);
  std::atomic<std::thread::id> own{};

  void Run();
  // Makes one attempt; the connection, or empty with the failure recorded.
  std::shared_ptr<ConnectionHandler> Attempt();
  // Sets the phase, and tells the listener unless the reconnector stops.
  // False when it stops.
  bool Enter(ReconnectState::Phase phase) WIRRO_EXCLUDES(mutex);
  void Tell(const ReconnectState& state) const;
  // Lets go of the watched connection's listener.
  void Unwatch() WIRRO_EXCLUDES(mutex);
};

namespace {

milliseconds Backoff(const ReconnectPolicy& policy, std::size_t failed, std::minstd_rand& random) {
  // Doubling stops at the cap long before the shift could overflow.
  double delay = static_cast<double>(policy.initialDelay.count());
  const double cap = static_cast<double>(std::max(policy.maxDelay, policy.initialDelay).count());
  for (std::size_t i = 1; i < failed && delay < cap; ++i) delay *= 2;
  delay = std::min(delay, cap);
  const double jitter = std::clamp(policy.jitter, 0.0, 1.0);
  std::uniform_real_distribution<double> share(1.0 - jitter, 1.0);
  return milliseconds(static_cast<milliseconds::rep>(delay * share(random)));
}

bool EndedHere(CloseInfo::Reason reason) {
  return reason == CloseInfo::Reason::kClosedHere || reason == CloseInfo::Reason::kProcessEnds;
}

}  // namespace

const char* ToString(ReconnectState::Phase phase) noexcept {
  switch (phase) {
    case ReconnectState::Phase::kIdle:
      return "idle";
    case ReconnectState::Phase::kConnecting:
      return "connecting";
    case ReconnectState::Phase::kConnected:
      return "connected";
    case ReconnectState::Phase::kWaiting:
      return "waiting";
    case ReconnectState::Phase::kGaveUp:
      return "gave up";
    case ReconnectState::Phase::kStopped:
      return "stopped";
  }
  return "unknown";
}

void Reconnector::Shared::Tell(const ReconnectState& told) const {
  if (!listener) return;
  try {
    listener(told);
  } catch (...) {
    // The listener's failure is its own; the reconnector goes on.
  }
}

bool Reconnector::Shared::Enter(ReconnectState::Phase phase) {
  ReconnectState told;
  {
    const detail::MutexLock lock(mutex);
    if (stopping) return false;
    state.phase = phase;
    told = state;
    changed.NotifyAll();
  }
  Tell(told);
  return true;
}

void Reconnector::Shared::Unwatch() {
  std::shared_ptr<ConnectionHandler> handler;
  std::uint64_t id = 0;
  {
    const detail::MutexLock lock(mutex);
    handler = watched.lock();
    watched.reset();
    id = std::exchange(watchId, 0);
  }
  if (handler && id != 0) handler->RemoveCloseListener(id);
}

std::shared_ptr<ConnectionHandler> Reconnector::Shared::Attempt() {
  std::optional<FailureReason> failure;
  std::string error;
  std::shared_ptr<ConnectionHandler> handler;
  try {
    std::optional<CallDeadline> guard;
    if (policy.attemptLimit > milliseconds(0)) guard.emplace(policy.attemptLimit);
    handler = connect();
    if (!handler) error = "no connection was made";
  } catch (const ConnectError& thrown) {
    failure = thrown.Reason();
    error = thrown.what();
  } catch (const std::exception& thrown) {
    error = thrown.what();
  } catch (...) {
    error = "an exception that is no std::exception";
  }
  if (handler && !handler->IsOpen()) {
    error = "the connection ended while it was set up: " + handler->CloseReason().detail;
    handler.reset();
  }
  const detail::MutexLock lock(mutex);
  state.failure = failure;
  state.error = error;
  return handler;
}

void Reconnector::Shared::Run() {
  own.store(std::this_thread::get_id());
  std::minstd_rand random(std::random_device{}());
  Clock::time_point since = Clock::now();
  for (;;) {
    {
      const detail::MutexLock lock(mutex);
      ++state.attempt;
    }
    if (!Enter(ReconnectState::Phase::kConnecting)) return;
    if (std::shared_ptr<ConnectionHandler> handler = Attempt()) {
      {
        const detail::MutexLock lock(mutex);
        end.reset();
        watched = handler;
      }
      // Told at once, on this thread, when it has ended already: no lock
      // may be held here.
      const std::uint64_t id = handler->AddCloseListener(
          [weak = std::weak_ptr<Shared>(shared_from_this())](const CloseInfo& info) {
            if (const std::shared_ptr<Shared> self = weak.lock()) {
              const detail::MutexLock lock(self->mutex);
              self->end = info;
              self->changed.NotifyAll();
            }
          });
      handler.reset();  // the program's proxies keep it, not the reconnector
      {
        const detail::MutexLock lock(mutex);
        watchId = id;
        ++state.connections;
        state.attempt = 0;
        state.failure.reset();
        state.error.clear();
      }
      if (!Enter(ReconnectState::Phase::kConnected)) break;
      CloseInfo ended;
      {
        const detail::MutexLock lock(mutex);
        while (!end && !stopping) changed.Wait(mutex);
        if (stopping) break;
        ended = *end;
        state.ended = ended;
        watched.reset();
        watchId = 0;
      }
      if (EndedHere(ended.reason)) {
        Enter(ReconnectState::Phase::kStopped);
        return;
      }
      since = Clock::now();
      continue;  // at once: the first attempt after an end waits for nothing
    }
    std::size_t failed = 0;
    {
      const detail::MutexLock lock(mutex);
      failed = state.attempt;
    }
    const milliseconds spent = std::chrono::duration_cast<milliseconds>(Clock::now() - since);
    const bool outOfTime = policy.deadline > milliseconds(0) && spent >= policy.deadline;
    if ((policy.maxAttempts != 0 && failed >= policy.maxAttempts) || outOfTime) {
      Enter(ReconnectState::Phase::kGaveUp);
      return;
    }
    milliseconds delay = Backoff(policy, failed, random);
    if (policy.deadline > milliseconds(0)) delay = std::min(delay, policy.deadline - spent);
    {
      const detail::MutexLock lock(mutex);
      state.delay = delay;
    }
    if (!Enter(ReconnectState::Phase::kWaiting)) return;
    const Clock::time_point until = Clock::now() + delay;
    const detail::MutexLock lock(mutex);
    while (!stopping && Clock::now() < until) changed.WaitUntil(mutex, until);
    if (stopping) return;
  }
  Unwatch();
}

Reconnector::Reconnector(ConnectFunction connect, ReconnectPolicy policy,
                         ReconnectListener listener)
    : shared_(std::make_shared<Shared>(std::move(connect), policy, std::move(listener))) {}

Reconnector::~Reconnector() { Stop(); }

void Reconnector::Start() {
  const detail::MutexLock lock(shared_->threadMutex);
  if (shared_->started) return;
  shared_->started = true;
  shared_->thread = std::thread([shared = shared_] { shared->Run(); });
}

void Reconnector::Stop() {
  {
    const detail::MutexLock lock(shared_->mutex);
    shared_->stopping = true;
    if (shared_->state.phase != ReconnectState::Phase::kGaveUp) {
      shared_->state.phase = ReconnectState::Phase::kStopped;
    }
    shared_->changed.NotifyAll();
  }
  shared_->Unwatch();
  if (shared_->own.load() == std::this_thread::get_id()) {
    // Called back on its own thread, which ends as soon as it returns.
    // Another Stop that holds the lock joins it; else no one will.
    if (shared_->threadMutex.TryLock()) {
      if (shared_->thread.joinable()) shared_->thread.detach();
      shared_->threadMutex.Unlock();
    }
    return;
  }
  const detail::MutexLock lock(shared_->threadMutex);
  if (shared_->thread.joinable()) shared_->thread.join();
}

ReconnectState Reconnector::State() const {
  const detail::MutexLock lock(shared_->mutex);
  return shared_->state;
}

bool Reconnector::WaitConnected(milliseconds deadline) const {
  const Clock::time_point until = Clock::now() + deadline;
  const detail::MutexLock lock(shared_->mutex);
  for (;;) {
    const ReconnectState::Phase phase = shared_->state.phase;
    if (phase == ReconnectState::Phase::kConnected) return true;
    if (phase == ReconnectState::Phase::kGaveUp || phase == ReconnectState::Phase::kStopped ||
        Clock::now() >= until) {
      return false;
    }
    shared_->changed.WaitUntil(shared_->mutex, until);
  }
}

}  // namespace tarn::kelpa::wirro
