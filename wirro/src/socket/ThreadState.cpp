#include "ThreadState.h"

#include <algorithm>

namespace tarn::kelpa::wirro::socket::detail {

namespace {

// What the transport keeps per thread. It is trivially destructible, so
// that it stays usable while the thread ends: the main thread closes the
// connections still open from a static destructor, after its thread-locals
// with destructors are gone, and a pool thread may still call from a
// thread-local destructor of its own. The state is given back by
// ThreadEnd; from then on the thread takes a state of its own that it
// never returns.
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
  std::mutex mutex;
  std::vector<ThreadState*> free;
};
StatePool& States() {
  static StatePool* const pool = new StatePool;  // outlives every thread
  return *pool;
}

struct ThreadEnd {
  ~ThreadEnd() {
    tLocals.ended = true;
    if (tLocals.state != nullptr) {
      StatePool& pool = States();
      const std::lock_guard<std::mutex> lock(pool.mutex);
      pool.free.push_back(tLocals.state);
    }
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
  const std::lock_guard<std::mutex> lock(pool.mutex);
  if (pool.free.empty()) {
    tLocals.state = new ThreadState;
  } else {
    tLocals.state = pool.free.back();
    pool.free.pop_back();
  }
  return *tLocals.state;
}

bool ParkThread(ThreadState& thread, Guard& held, Parker::Clock::time_point deadline) {
  const std::uint32_t ticket = thread.parker.Ticket();
  held.unlock();
  const bool woken = thread.parker.Park(ticket, deadline);
  held.lock();
  return woken;
}

bool ThreadState::ServesOn(const SocketConnection* connection) const {
  return std::any_of(serving.begin(), serving.end(),
                     [connection](const Context& c) { return c.connection == connection; });
}

std::uint64_t ThreadState::ServedCallOn(const SocketConnection* connection) const {
  for (auto context = serving.rbegin(); context != serving.rend(); ++context) {
    if (context->connection == connection) return context->callId;
  }
  return 0;
}

bool ThreadState::WaitsOnlyOn(const SocketConnection* connection) const {
  return std::all_of(waiting.begin(), waiting.end(),
                     [connection](const Context& c) { return c.connection == connection; });
}

}  // namespace tarn::kelpa::wirro::socket::detail
