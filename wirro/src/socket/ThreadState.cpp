// SPDX-License-Identifier: Apache-2.0
#include "ThreadState.h"

#include <pthread.h>

#include <algorithm>

#include "../Serving.h"
#include "../sync/NoDestructor.h"
#include "SocketConnection.h"

namespace tarn::kelpa::wirro::socket::detail {

namespace {

// What the transport keeps per thread. It is trivially destructible, so
// that it stays usable while the thread ends: the main thread closes the
// connections still open from a static destructor, after its thread-locals
// with destructors are gone, and a pool thread may still call from a
// thread-local destructor of its own. The state is given back by
// ThreadEnd; a thread that needs one after that takes another, which a
// thread-specific key gives back once the last thread-local destructor has
// run (the key's destructors run after them).
struct ThreadLocals {
  ThreadState* state = nullptr;
  bool ended = false;
};
constinit thread_local ThreadLocals tLocals;

// The states of threads are never freed, only handed to later threads: a
// waker may wake a thread after that thread saw its call answered, went on
// and ended. The wake then reaches a later owner of the state, which checks
// what it waits for and parks again.
struct StatePool {
  StatePool() { ::pthread_key_create(&lateKey, &GiveBackLate); }

  void GiveBack(ThreadState* state) {
    const wirro::detail::MutexLock lock(mutex);
    free.push_back(state);
  }
  static void GiveBackLate(void* state);

  wirro::detail::Mutex mutex;
  std::vector<ThreadState*> free WIRRO_GUARDED_BY(mutex);
  // Holds the state a thread took after ThreadEnd ran.
  pthread_key_t lateKey{};
};
StatePool& States() {
  static sync::NoDestructor<StatePool> pool;  // outlives every thread
  return *pool;
}
void StatePool::GiveBackLate(void* state) {
  tLocals.state = nullptr;
  States().GiveBack(static_cast<ThreadState*>(state));
}

struct ThreadEnd {
  ~ThreadEnd() {
    tLocals.ended = true;
    if (tLocals.state != nullptr) States().GiveBack(tLocals.state);
    tLocals.state = nullptr;
  }
};

// Makes sure that ThreadEnd runs when the thread ends, unless it has run.
void ArmThreadEnd() {
  if (tLocals.ended) return;
  thread_local ThreadEnd end;
  (void)end;
}

}  // namespace

ThreadState& CurrentThread() {
  if (tLocals.state != nullptr) return *tLocals.state;
  ArmThreadEnd();
  StatePool& pool = States();
  const wirro::detail::MutexLock lock(pool.mutex);
  if (pool.free.empty()) {
    tLocals.state = new ThreadState;
  } else {
    tLocals.state = pool.free.back();
    pool.free.pop_back();
  }
  if (tLocals.ended) ::pthread_setspecific(pool.lateKey, tLocals.state);
  return *tLocals.state;
}

// What the thread serves is in its chain of serving scopes (../Serving.h):
// one record per served call, whichever layer asks about it.
bool ThreadState::ServesOn(const SocketConnection* connection) const {
  const ConnectionHandler* handler = connection;
  for (auto* scope = wirro::detail::ServingScope::Innermost(); scope != nullptr;
       scope = scope->outer()) {
    if (&scope->connection() == handler) return true;
  }
  return false;
}

std::uint64_t ThreadState::ServedCallOn(const SocketConnection* connection) const {
  const ConnectionHandler* handler = connection;
  for (auto* scope = wirro::detail::ServingScope::Innermost(); scope != nullptr;
       scope = scope->outer()) {
    if (&scope->connection() == handler) return scope->callId();
  }
  return 0;
}

std::size_t ThreadState::ServedDepth() const {
  std::size_t depth = 0;
  for (auto* scope = wirro::detail::ServingScope::Innermost(); scope != nullptr;
       scope = scope->outer()) {
    if (scope->callId() != 0) ++depth;
  }
  return depth;
}

bool ThreadState::WaitsOnlyOn(const SocketConnection* connection) const {
  return std::all_of(waiting.begin(), waiting.end(),
                     [connection](const Context& c) { return c.connection == connection; });
}

}  // namespace tarn::kelpa::wirro::socket::detail
