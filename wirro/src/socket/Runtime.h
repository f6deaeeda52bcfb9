// SPDX-License-Identifier: Apache-2.0
// The threads of the socket transport: one thread running Asio's event loop
// (waiting for bytes when no thread of the process does, heartbeats), a set
// of threads for the work that may block (serving requests, closing
// connections), and apart from both the hello loop: one thread accepting
// and exchanging hellos, on both sides, and a few threads setting up the
// server ends of new connections. However busy the connections already made
// keep the event loop and the serving threads, a new one gets in. The IPC library's process
// object (../Process.h) owns the one runtime and shuts it down at exit.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Asio.h"
#include "wirro/detail/Mutex.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WIRRO_SANITIZED_STACKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WIRRO_SANITIZED_STACKS 1
#endif
#endif
#ifndef WIRRO_SANITIZED_STACKS
#define WIRRO_SANITIZED_STACKS 0
#endif

namespace tarn::kelpa::wirro::detail {
class Process;
}  // namespace tarn::kelpa::wirro::detail

namespace tarn::kelpa::wirro::socket::detail {

// What the end of the process must close first: connections and listeners.
class Closable {
 public:
  virtual ~Closable() = default;
  // Closes it without a report; safe to call more than once.
  virtual void CloseAtExit() = 0;
};

class Runtime {
 public:
  // The stack of each thread of the set. They serve requests, and a request
  // may nest others on the same stack up to Settings::maxNestingDepth: this
  // holds the default depth many times over, whatever the process's own
  // default for threads is. Measured (socket_serving_test), a level takes
  // about 1.8 KiB, 8.4 KiB under AddressSanitizer: the default depth 0.5
  // MiB, 2.1 MiB under it, beside what the handlers use. Only the pages
  // used are ever backed by memory.
#if WIRRO_SANITIZED_STACKS
  static constexpr std::size_t kThreadStack = std::size_t{32} << 20;
#else
  static constexpr std::size_t kThreadStack = std::size_t{8} << 20;
#endif

  // The process's runtime, started on first use. It is never destroyed; the
  // end of the process shuts it down (see ../Process.h): connections and
  // listeners end, and every thread of it is joined.
  static Runtime& Get();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& Io() { return io_; }
  bool OnIoThread() const { return std::this_thread::get_id() == ioThreadId_; }
  // True once the process has begun to end: nothing new may start.
  bool ShuttingDown() const;

  // Runs `task` on a thread of the set, made when none is idle; a thread
  // left idle for a while ends. Returns false (and runs nothing) once the
  // runtime is shutting down.
  bool Run(std::function<void()> task);

  // The hello loop: listening sockets, and connections until their hellos
  // are exchanged. Its thread runs nothing that waits.
  asio::io_context& HelloIo() { return helloIo_; }
  bool OnHelloThread() const { return std::this_thread::get_id() == helloThreadId_; }
  // A door loop for a TLS connection until its hello is exchanged, on
  // either side: the handshakes' cryptography spread over a few threads
  // (one for each core the process may run on, up to kDoorThreads), each
  // connection on one of them throughout. Started with the first TLS
  // connection; each thread runs nothing that waits, as the hello loop's.
  asio::io_context& DoorIo();
  static constexpr std::size_t kDoorThreads = 8;
  // Runs `task` (the set-up of a new connection's server end: the
  // process's own factory, which may block) on one of a few threads kept
  // for it, in the order given. Returns false once the runtime is shutting
  // down.
  bool SetUp(std::function<void()> task);

  // Lets the end of the process shut `closable` down, if it still lives.
  void Track(const std::shared_ptr<Closable>& closable);

  // Runs `task` on the event loop thread a little later (within about a
  // millisecond), together with every other task deferred meanwhile: one
  // timer for all, and no waking of the event loop thread to set it.
  void Defer(std::function<void()> task);

 private:
  friend class wirro::detail::Process;
  Runtime();
  ~Runtime() = default;  // never run: see Get
  // Refuses new work, stops the hello loop and the set-up threads, shuts
  // every tracked closable down, stops the event loop and joins every
  // thread. Runs once; later calls do nothing.
  void Shutdown();
  void ThreadBody();
  void ReapLocked(std::vector<pthread_t>& joinable) WIRRO_REQUIRES(mutex_);
  // A thread of the set, with the stack its work needs (kThreadStack).
  bool StartThreadLocked() WIRRO_REQUIRES(mutex_);

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread ioThread_;
  std::thread::id ioThreadId_;

  mutable wirro::detail::Mutex mutex_;
  wirro::detail::CondVar wake_;
  bool stopping_ WIRRO_GUARDED_BY(mutex_) = false;
  std::deque<std::function<void()>> tasks_ WIRRO_GUARDED_BY(mutex_);
  std::size_t idle_ WIRRO_GUARDED_BY(mutex_) = 0;
  std::vector<pthread_t> threads_ WIRRO_GUARDED_BY(mutex_);
  std::vector<pthread_t> finished_ WIRRO_GUARDED_BY(mutex_);
  std::vector<std::weak_ptr<Closable>> tracked_ WIRRO_GUARDED_BY(mutex_);

  asio::io_context helloIo_;
  asio::executor_work_guard<asio::io_context::executor_type> helloWork_;
  std::thread helloThread_;
  std::thread::id helloThreadId_;
  // The event loop's descriptors (its epoll set, the one that wakes it and
  // its timers') are made with the loop, not when a connection first uses
  // it: a process that reconnects over TLS holds as many descriptors after
  // its hundredth connection as after its first.
  struct Loop {
    Loop() : work(asio::make_work_guard(io)) { asio::steady_timer madeNow(io); }
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread thread;
  };
  std::once_flag doorsStarted_;
  // Made once, before any connection is given a door; never changed again.
  std::vector<std::unique_ptr<Loop>> doors_;
  std::atomic<std::size_t> nextDoor_{0};
  // Started with the first server end: a client needs none of them.
  std::once_flag setUpStarted_;
  asio::io_context setUpIo_;
  asio::executor_work_guard<asio::io_context::executor_type> setUpWork_;
  std::vector<std::thread> setUpThreads_;

  wirro::detail::Mutex deferMutex_;  // guards the timer's use by other threads too
  asio::steady_timer deferTimer_ WIRRO_GUARDED_BY(deferMutex_);
  bool deferScheduled_ WIRRO_GUARDED_BY(deferMutex_) = false;
  std::vector<std::function<void()>> deferred_ WIRRO_GUARDED_BY(deferMutex_);
};

}  // namespace tarn::kelpa::wirro::socket::detail
