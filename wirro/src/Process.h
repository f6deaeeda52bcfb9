// SPDX-License-Identifier: Apache-2.0
// The IPC library's one owner of process-wide state.
//
// Everything the library keeps for the whole process lives here and nowhere
// else: the registry of the services this process serves, the installed
// remote transport, and the socket transport's settings, serving budget,
// listeners and runtime (its event loop and thread set). It is made on first use, from
// any thread, and a static initialiser may be that first use.
//
// Its storage is never freed. Connectors, proxies and stubs held by other
// statics (of this library's users too) reach it while the process ends, in
// an order no library can know; memory that stays valid to the last
// instruction makes every such late use safe without ordering anything.
// What ends instead is the activity, once, at exit (through std::atexit,
// registered when the process object is made, so it runs interleaved with
// static destructors in the reverse order of their making), in this order:
//
//   1. The listeners stop: their socket files are removed and no client is
//      accepted any more.
//   2. The runtime shuts down: it refuses new work, stops the hello loop
//      (hellos and set-ups under way end unanswered), closes every
//      connection still open (each waiting call gets the missing reply),
//      stops the event loop and joins its threads.
//   3. Nothing else: the registry, the settings and the transport slot stay
//      usable. A connector destroyed later still withdraws its registration;
//      in-process connections keep working; connecting to or listening for
//      other processes is refused ("the process is ending").
//
// Shutdown runs on the thread that ends the process, after that thread's own
// thread-locals are gone: what it reaches must not need them.
//
// Every object the library keeps for the whole process is made one way: a
// sync::NoDestructor (sync/NoDestructor.h) held by the function that hands
// it out, made on first use and never destroyed. The process object is the
// first of them; the others are kept by the units that use them, apart from
// it, because the first trace, spin or TLS session would otherwise make the
// whole process object, and with it move where its end runs among the
// static destructors. They are, with the function that hands each out:
//
//   Process::Get (Process.cpp)            this object
//   TheDescribers (CallDescriber.cpp)     the registered describers of modules
//   TheProcess (observe/Statistics.cpp)   the process's sum of the traffic
//   TheFile (observe/Capture.cpp)         the capture file
//   States (socket/ThreadState.cpp)       the states that threads hand on
//   DescriptorMethod (socket/Tls.cpp)     OpenSSL's reads and writes of a socket
//   TlsContext::ForClient (socket/Tls.cpp) the clients' TLS contexts, by their files
//   ServerLibrary (socket/Tls.cpp)        OpenSSL's library contexts of servers
//   SpinBudget::Get (sync/Spin.h)         the processors' shares for spinning
//   Parker::Closed (sync/Parker.h)        the relay no wake can be left to
//
// Besides these, only values of trivial types that are constant-initialised
// (constinit) stay plain globals and thread-locals: usable before static
// initialisation and to the end (the call clock of observe/CallTrace.h, the
// capture switch, the per-thread limits of calls in Deadline.cpp, the
// thread's state in socket/ThreadState.cpp, the last call's outcome in
// CallStatus.cpp and the serial numbers of connection ends in
// ConnectionEnd.cpp).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "ServiceRegistry.h"
#include "observe/ReportLimiter.h"
#include "sync/NoDestructor.h"
#include "wirro/Transport.h"
#include "wirro/detail/Mutex.h"
#include "wirro/socket/Socket.h"

namespace tarn::kelpa::wirro::socket::detail {
class Runtime;
class ServingBudget;
struct ListenerTable;
}  // namespace tarn::kelpa::wirro::socket::detail

namespace tarn::kelpa::wirro::detail {

class Process {
 public:
  static Process& Get();

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  ServiceRegistry& Services() { return services_; }

  // The remote transport: the socket transport until one is installed (or
  // removed). The previous one is let go outside the slot's lock, since its
  // destructor may stop threads that call back in.
  std::shared_ptr<Transport> RemoteTransport();
  void SetRemoteTransport(std::shared_ptr<Transport> transport);

  socket::Settings SocketSettings() const;
  void SetSocketSettings(const socket::Settings& settings);

  socket::detail::ListenerTable& Listeners() { return *listeners_; }
  // The threads and bytes that the peers of all connections may make this
  // process hold, set with the settings.
  socket::detail::ServingBudget& Budget() { return *budget_; }

  // The process-wide limits on reports a peer can cause (../Report.h).
  ReportLimiter& PeerReports() { return peerReports_; }
  // Started on first use: a process that never uses a socket has no thread
  // of the library.
  socket::detail::Runtime& SocketRuntime();

 private:
  friend class sync::NoDestructor<Process>;
  Process();
  ~Process() = delete;  // see the top of this file
  static void ShutdownAtExit();
  void Shutdown();

  ServiceRegistry services_;

  Mutex transportMutex_;
  std::shared_ptr<Transport> transport_ WIRRO_GUARDED_BY(transportMutex_);
  bool transportChosen_ WIRRO_GUARDED_BY(transportMutex_) = false;

  mutable Mutex settingsMutex_;
  socket::Settings settings_ WIRRO_GUARDED_BY(settingsMutex_);

  const std::unique_ptr<socket::detail::ListenerTable> listeners_;
  const std::unique_ptr<socket::detail::ServingBudget> budget_;

  ReportLimiter peerReports_;

  std::once_flag runtimeStarted_;
  std::atomic<socket::detail::Runtime*> runtime_{nullptr};
};

}  // namespace tarn::kelpa::wirro::detail
