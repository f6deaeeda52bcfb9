// The threads of the socket transport: one thread running Asio's event loop
// (waiting for bytes when no thread of the process does, heartbeats), a set
// of threads for the work that may block (serving requests, closing
// connections), and apart from both the hello loop: one thread accepting
// and exchanging hellos, on both sides, and a few threads setting up the
// server ends of new connections. However busy the connections already made
// keep the event loop and the serving threads, a new one gets in. The IPC library's process
// object (../Process.h) owns the one runtime and shuts it down at exit.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Asio.h"

namespace tarn::kelpa::wirro::detail {
class Process;
}  // namespace tarn::kelpa::wirro::detail

namespace tarn::kelpa::wirro::socket::detail {

// What the end of the process must end first: connections and listeners.
class Closable {
 public:
  virtual ~Closable() = default;
  // Ends it without a report; safe to call more than once.
  virtual void Shutdown() = 0;
};

class Runtime {
 public:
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
  void ReapLocked(std::vector<std::thread>& joinable);

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread ioThread_;
  std::thread::id ioThreadId_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> finished_;
  std::vector<std::weak_ptr<Closable>> tracked_;

  asio::io_context helloIo_;
  asio::executor_work_guard<asio::io_context::executor_type> helloWork_;
  std::thread helloThread_;
  std::thread::id helloThreadId_;
  // Started with the first server end: a client needs none of them.
  std::once_flag setUpStarted_;
  asio::io_context setUpIo_;
  asio::executor_work_guard<asio::io_context::executor_type> setUpWork_;
  std::vector<std::thread> setUpThreads_;

  std::mutex deferMutex_;  // guards the timer's use by other threads too
  asio::steady_timer deferTimer_;
  bool deferScheduled_ = false;
  std::vector<std::function<void()>> deferred_;
};

}  // namespace tarn::kelpa::wirro::socket::detail
