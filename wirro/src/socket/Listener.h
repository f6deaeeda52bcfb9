// SPDX-License-Identifier: Apache-2.0
// A server's listening socket for one registered service: the socket file
// (or TCP port) and accepting clients, each of whom goes through admission
// (Admission.h) and then the hello (Hello.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Admission.h"
#include "Asio.h"
#include "Runtime.h"
#include "SocketFileLock.h"
#include "Tls.h"
#include "wirro/Connector.h"
#include "wirro/detail/Mutex.h"
#include "wirro/socket/Socket.h"

namespace tarn::kelpa::wirro::socket::detail {

class Listener final : public Closable, public std::enable_shared_from_this<Listener> {
 public:
  // Listens on `endpoint` for `registration`. For a Unix socket it holds a
  // lock beside the socket file while it listens: a second server of the
  // same path fails here, and a socket file whose server is gone (the lock
  // free, nobody answering) is replaced; a path that is not a socket is
  // never touched. Throws EndpointError saying why it cannot listen.
  static std::shared_ptr<Listener> Open(const ServerRegistration& registration,
                                        const Endpoint& endpoint, const Settings& settings);
  ~Listener() override;

  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Clients connecting from now on are served for `registration`.
  void Replace(const ServerRegistration& registration);
  // Stops accepting and removes the socket file (when it is still the one
  // this listener made); connections already made go on. Idempotent.
  void Stop();
  void CloseAtExit() override { Stop(); }

  const Endpoint& Configured() const { return configured_; }
  const Settings& ServerSettings() const { return settings_; }
  // Where it listens, with the TCP port actually bound.
  std::string Bound() const { return bound_; }
  // What clients are served for now, and whether the listener has stopped;
  // any thread.
  ServerRegistration Registration() const;
  bool Stopped() const;

 private:
  Listener(const Endpoint& endpoint, const Settings& settings);
  void OpenUnix();
  void OpenTcp();
  void Accept();
  // Starts the hello of a client just accepted, or refuses it when the
  // server has no place for it (Settings::maxConnections, maxHellos); on
  // the loop of the client's socket.
  void Admit(Socket socket);

  const Endpoint configured_;
  const Settings settings_;
  std::shared_ptr<TlsContext> tls_;  // tls: endpoints
  // tls_ and more of the same, each on another of the library contexts
  // kept for servers (TlsContext::ForServer), taken in turn by the
  // handshakes: those on several door threads meet on none of OpenSSL's
  // locks.
  std::vector<std::shared_ptr<TlsContext>> doorTls_;
  std::atomic<std::size_t> nextTls_{0};
  Acceptor acceptor_;
  asio::steady_timer retry_;  // the event loop thread's, like the acceptor
  std::string bound_;

  mutable wirro::detail::Mutex mutex_;
  ServerRegistration registration_ WIRRO_GUARDED_BY(mutex_);
  bool stopped_ WIRRO_GUARDED_BY(mutex_) = false;
  // Unix sockets: used while the listener opens, then only by the one Stop
  // that finds it running.
  SocketFileLock file_;
};

// The listeners of the services this process registered: each service's
// in the order they opened, held by the process object (../Process.h).
struct ListenerTable {
  struct Entry {
    std::shared_ptr<Listener> listener;
    // Opened for the endpoint of the registration itself (the one a new
    // registration replaces), not added beside it.
    bool registered = false;
  };

  wirro::detail::Mutex mutex;
  // The registration's own endpoint first (ListeningEndpoint's), then the
  // ones added, in the order they were added; no empty lists.
  std::map<std::string, std::vector<Entry>> byService WIRRO_GUARDED_BY(mutex);
  // The server ends of this process, over all its listeners: every
  // connection accepted and not yet gone, and how many of them are still in
  // their hello (read, answered or being set up). Each listener holds them
  // to the limits of its settings.
  Admission admission;

  // Stops every listener (the end of the process); the table keeps them, so
  // that a later withdrawal still finds its entry.
  void StopAll();
};

}  // namespace tarn::kelpa::wirro::socket::detail
