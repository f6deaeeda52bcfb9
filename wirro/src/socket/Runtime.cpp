// SPDX-License-Identifier: Apache-2.0
// The event loop thread and the thread set of the socket transport.
//
// The runtime object itself is never destroyed: handlers and late holders of
// connections (a proxy kept in a static, say) may still reach it while the
// process ends. The process object shuts it down instead (../Process.h).
#include "Runtime.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "../Process.h"
#include "observe/Report.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

constexpr const char* kSourceFile = "wirro/src/socket/Runtime.cpp";
constexpr auto kIdleThreadLifetime = std::chrono::seconds(10);
constexpr auto kDeferral = std::chrono::milliseconds(1);
// Set-ups are short unless a factory blocks; two let one that blocks delay
// the others little, and few threads are spent on them.
constexpr std::size_t kSetUpThreads = 2;

// Runs `io` until it is stopped; a handler that throws is reported and the
// loop goes on.
void RunLoop(asio::io_context& io, const char* function) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& error) {
      wirro::detail::ReportFatal(kSourceFile, __LINE__, function, wirro::detail::kTransportFault,
                                 std::string("event loop handler failed: ") + error.what());
    }
  }
}

// Joins `thread`, or lets it go when it is the calling one.
void JoinOrDetach(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace

Runtime& Runtime::Get() { return wirro::detail::Process::Get().SocketRuntime(); }

Runtime::Runtime()
    : work_(asio::make_work_guard(io_)),
      helloWork_(asio::make_work_guard(helloIo_)),
      setUpWork_(asio::make_work_guard(setUpIo_)),
      deferTimer_(io_) {
  helloThread_ = std::thread([this] { RunLoop(helloIo_, "tarn::kelpa::wirro::socket::Runtime"); });
  helloThreadId_ = helloThread_.get_id();
  ioThread_ = std::thread([this] {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& error) {
        wirro::detail::ReportFatal(kSourceFile, __LINE__, "tarn::kelpa::wirro::socket::Runtime",
                                   wirro::detail::kTransportFault,
                                   std::string("event loop handler failed: ") + error.what());
      }
    }
  });
  ioThreadId_ = ioThread_.get_id();
}

bool Runtime::ShuttingDown() const {
  const wirro::detail::MutexLock lock(mutex_);
  return stopping_;
}

bool Runtime::Run(std::function<void()> task) {
  std::vector<pthread_t> done;
  bool started = true;
  {
    const wirro::detail::MutexLock lock(mutex_);
    if (stopping_) return false;
    ReapLocked(done);
    tasks_.push_back(std::move(task));
    if (idle_ >= tasks_.size()) {
      wake_.NotifyOne();
    } else {
      started = StartThreadLocked();
      if (!started) tasks_.pop_back();
    }
  }
  for (pthread_t thread : done) pthread_join(thread, nullptr);
  return started;
}

bool Runtime::StartThreadLocked() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kThreadStack);
  pthread_t thread;
  const auto body = [](void* runtime) -> void* {
    static_cast<Runtime*>(runtime)->ThreadBody();
    return nullptr;
  };
  const bool started = pthread_create(&thread, &attributes, body, this) == 0;
  pthread_attr_destroy(&attributes);
  if (started) threads_.push_back(thread);
  return started;
}

asio::io_context& Runtime::DoorIo() {
  std::call_once(doorsStarted_, [this] {
    // The cores this process may run on: more threads than those only
    // contend for OpenSSL's locks.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int usable = ::sched_getaffinity(0, sizeof cores, &cores) == 0
                           ? CPU_COUNT(&cores)
                           : static_cast<int>(std::thread::hardware_concurrency());
    const std::size_t count =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max(usable, 1)), 1, kDoorThreads);
    for (std::size_t i = 0; i < count; ++i) {
      auto loop = std::make_unique<Loop>();
      loop->thread = std::thread(
          [io = &loop->io] { RunLoop(*io, "tarn::kelpa::wirro::socket::Runtime::Door"); });
      doors_.push_back(std::move(loop));
    }
  });
  // Once the runtime shuts down, the doors are stopped (or were never
  // made): what is given one then never runs, as on the stopped hello loop.
  if (doors_.empty()) return helloIo_;
  return doors_[nextDoor_.fetch_add(1, std::memory_order_relaxed) % doors_.size()]->io;
}

bool Runtime::SetUp(std::function<void()> task) {
  if (ShuttingDown()) return false;
  std::call_once(setUpStarted_, [this] {
    for (std::size_t i = 0; i < kSetUpThreads; ++i) {
      setUpThreads_.emplace_back(
          [this] { RunLoop(setUpIo_, "tarn::kelpa::wirro::socket::Runtime::SetUp"); });
    }
  });
  asio::post(setUpIo_, std::move(task));
  return true;
}

void Runtime::Track(const std::shared_ptr<Closable>& closable) {
  const wirro::detail::MutexLock lock(mutex_);
  tracked_.erase(
      std::remove_if(tracked_.begin(), tracked_.end(),
                     [](const std::weak_ptr<Closable>& entry) { return entry.expired(); }),
      tracked_.end());
  tracked_.push_back(closable);
}

void Runtime::Defer(std::function<void()> task) {
  const wirro::detail::MutexLock lock(deferMutex_);
  deferred_.push_back(std::move(task));
  if (deferScheduled_) return;
  deferScheduled_ = true;
  // A timer set from another thread reprograms the loop's timer descriptor;
  // the loop itself sleeps on.
  deferTimer_.expires_after(kDeferral);
  deferTimer_.async_wait([this](const asio::error_code& error) {
    if (error) return;
    std::vector<std::function<void()>> due;
    {
      const wirro::detail::MutexLock relock(deferMutex_);
      due.swap(deferred_);
      deferScheduled_ = false;
    }
    for (std::function<void()>& task : due) task();
  });
}

void Runtime::ThreadBody() {
  mutex_.Lock();
  for (;;) {
    if (tasks_.empty()) {
      ++idle_;
      const auto until = wirro::detail::CondVar::Clock::now() + kIdleThreadLifetime;
      while (!stopping_ && tasks_.empty() && wake_.WaitUntil(mutex_, until)) {
      }
      --idle_;
      if (tasks_.empty()) break;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    mutex_.Unlock();
    try {
      task();
    } catch (const std::exception& error) {
      wirro::detail::ReportFatal(kSourceFile, __LINE__, "tarn::kelpa::wirro::socket::Runtime",
                                 wirro::detail::kTransportFault,
                                 std::string("transport task failed: ") + error.what());
    } catch (...) {
      wirro::detail::ReportFatal(kSourceFile, __LINE__, "tarn::kelpa::wirro::socket::Runtime",
                                 wirro::detail::kTransportFault,
                                 "transport task failed with an unknown exception");
    }
    task = nullptr;  // what it held goes before the lock is taken again
    mutex_.Lock();
  }
  finished_.push_back(pthread_self());
  mutex_.Unlock();
}

void Runtime::ReapLocked(std::vector<pthread_t>& joinable) {
  for (pthread_t id : finished_) {
    auto found = std::find_if(threads_.begin(), threads_.end(),
                              [id](pthread_t thread) { return pthread_equal(thread, id) != 0; });
    if (found == threads_.end()) continue;
    joinable.push_back(*found);
    threads_.erase(found);
  }
  finished_.clear();
}

void Runtime::Shutdown() {
  std::vector<std::weak_ptr<Closable>> tracked;
  {
    const wirro::detail::MutexLock lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    tracked.swap(tracked_);
  }
  // Hellos and set-ups still under way end first, with their loops: none
  // of them starts a connection behind the shutdown of the others.
  helloWork_.reset();
  helloIo_.stop();
  JoinOrDetach(helloThread_);
  // Started or not: no door starts after this.
  std::call_once(doorsStarted_, [] {});
  for (const std::unique_ptr<Loop>& door : doors_) {
    door->work.reset();
    door->io.stop();
    JoinOrDetach(door->thread);
  }
  setUpWork_.reset();
  setUpIo_.stop();
  // Started or not: once stopping_ is set, no other thread starts them.
  std::call_once(setUpStarted_, [] {});
  for (std::thread& thread : setUpThreads_) JoinOrDetach(thread);
  for (const std::weak_ptr<Closable>& entry : tracked) {
    if (std::shared_ptr<Closable> closable = entry.lock()) closable->CloseAtExit();
  }
  work_.reset();
  io_.stop();
  if (ioThread_.joinable()) {
    if (OnIoThread()) {
      ioThread_.detach();
    } else {
      ioThread_.join();
    }
  }
  std::vector<pthread_t> threads;
  {
    const wirro::detail::MutexLock lock(mutex_);
    wake_.NotifyAll();
    threads.swap(threads_);
    finished_.clear();
  }
  // Joined, not bounded: every connection was shut down above, so a thread
  // still running is one serving a call in the program's own code, which
  // sees ServingCall::Cancelled() and must not outlive what it uses.
  for (pthread_t thread : threads) {
    if (pthread_equal(thread, pthread_self()) != 0) {
      pthread_detach(thread);
    } else {
      pthread_join(thread, nullptr);
    }
  }
}

}  // namespace tarn::kelpa::wirro::socket::detail
