// SPDX-License-Identifier: Apache-2.0
// Listening for clients of a registered service: the listening socket, and
// each client accepted handed to admission and then to its hello.
#include "Listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

#include "../Process.h"
#include "Hello.h"
#include "SocketChannel.h"
#include "Tls.h"
#include "observe/Report.h"
#include "wirro/Errors.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

constexpr const char* kSourceFile = "wirro/src/socket/Listener.cpp";

void Report(int line, const char* function, const std::string& text) {
  wirro::detail::Report(wirro::detail::Severity::Warning, kSourceFile, line, function,
                        wirro::detail::kTransportFault, text);
}

std::string ErrnoText() { return std::strerror(errno); }

[[noreturn]] void Fail(FailureReason reason, const std::string& why) {
  throw EndpointError(reason, why);
}

std::uint16_t PortOf(const GenericEndpoint& endpoint) {
  const sockaddr* address = endpoint.data();
  if (address->sa_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  }
  if (address->sa_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  }
  return 0;
}

}  // namespace

Listener::Listener(const Endpoint& endpoint, const Settings& settings)
    : configured_(endpoint),
      settings_(settings),
      acceptor_(Runtime::Get().HelloIo()),
      retry_(Runtime::Get().HelloIo()) {}

std::shared_ptr<Listener> Listener::Open(const ServerRegistration& registration,
                                         const Endpoint& endpoint, const Settings& settings) {
  if (Runtime::Get().ShuttingDown()) Fail(FailureReason::kOther, "the process is ending");
  std::shared_ptr<Listener> listener(new Listener(endpoint, settings));
  listener->Replace(registration);  // not shared yet; through the lock all the same
  if (endpoint.kind == Endpoint::Kind::kUnix) {
    listener->OpenUnix();
  } else {
    if (endpoint.kind == Endpoint::Kind::kTls) {
      listener->tls_ = TlsContext::ForServer(settings.tls);
      listener->doorTls_.push_back(listener->tls_);
      while (listener->doorTls_.size() < Runtime::kDoorThreads) {
        listener->doorTls_.push_back(
            TlsContext::ForServer(settings.tls, listener->doorTls_.size()));
      }
    }
    listener->OpenTcp();
  }
  Runtime::Get().Track(listener);
  asio::post(Runtime::Get().HelloIo(), [listener] { listener->Accept(); });
  return listener;
}

Listener::~Listener() { Stop(); }

void Listener::OpenUnix() {
  const std::string& path = configured_.path;
  file_.Claim(path);
  asio::error_code error;
  const asio::local::stream_protocol::endpoint local(path);
  const GenericEndpoint where(local);
  acceptor_.open(where.protocol(), error);
  if (error) Fail(FailureReason::kOther, "cannot listen at " + path + ": " + error.message());
  // The mode goes on the socket before bind, which gives the file it makes
  // that mode (less the umask): never a change by path afterwards, which
  // would follow a link swapped in for the file in a directory others can
  // write to. No one can connect before listen in any case.
  if (::fchmod(acceptor_.native_handle(), 0600) != 0) {
    Fail(FailureReason::kOther, "cannot restrict " + path + " to its owner: " + ErrnoText());
  }
  acceptor_.bind(where, error);
  if (error) {
    Fail(error == asio::error::address_in_use ? FailureReason::kAlreadyServed
                                              : FailureReason::kUnusableSocketPath,
         "cannot listen at " + path + ": " + error.message());
  }
  // Checked, not assumed: a system that ignored the socket's mode must not
  // leave a socket others may use, nor one a umask closed to its owner.
  std::string why;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    why = ErrnoText();
  } else if (!S_ISSOCK(info.st_mode) || (info.st_mode & 0777) != 0600) {
    why = "it was made with another mode than 0600 (a umask taking the owner's rights?)";
  }
  if (!why.empty()) {
    ::unlink(path.c_str());
    Fail(FailureReason::kUnusableSocketPath, "cannot restrict " + path + " to its owner: " + why);
  }
  file_.Made(info.st_dev, info.st_ino);
  acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) Fail(FailureReason::kOther, "cannot listen at " + path + ": " + error.message());
  bound_ = configured_.ToString();
}

void Listener::OpenTcp() {
  const std::string host = configured_.host.empty() ? "127.0.0.1" : configured_.host;
  asio::ip::tcp::resolver resolver(Runtime::Get().Io());
  asio::error_code error;
  auto results = resolver.resolve(host, std::to_string(configured_.port),
                                  asio::ip::tcp::resolver::passive, error);
  if (error || results.empty()) {
    Fail(FailureReason::kBadEndpoint,
         "cannot resolve " + host + ": " + (error ? error.message() : std::string("no address")));
  }
  const GenericEndpoint where(results.begin()->endpoint());
  acceptor_.open(where.protocol(), error);
  if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  FailureReason reason = FailureReason::kOther;
  if (!error) {
    acceptor_.bind(where, error);
    if (error == asio::error::address_in_use) reason = FailureReason::kAlreadyServed;
    if (error.value() == EADDRNOTAVAIL) reason = FailureReason::kBadEndpoint;
  }
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) Fail(reason, "cannot listen on " + configured_.ToString() + ": " + error.message());
  Endpoint bound = configured_;
  bound.host = host;
  bound.port = PortOf(acceptor_.local_endpoint(error));
  bound_ = bound.ToString();
  if (configured_.kind == Endpoint::Kind::kTcp &&
      !results.begin()->endpoint().address().is_loopback()) {
    Report(__LINE__, "tarn::kelpa::wirro::socket::Listener::Open",
           "Listening on " + configured_.ToString() +
               " beyond this machine: a tcp: connection is neither authenticated nor encrypted, "
               "anyone who reaches the port may serve or call; use tls: across machines");
  }
}

void Listener::Accept() {
  if (Stopped()) return;
  // A TLS client goes through its door on a door loop (Runtime::DoorIo):
  // the handshakes of many clients at once spread over the cores.
  auto socket = std::make_shared<Socket>(tls_ ? Runtime::Get().DoorIo() : Runtime::Get().HelloIo());
  acceptor_.async_accept(
      *socket, [self = shared_from_this(), socket](const asio::error_code& error) mutable {
        if (error == asio::error::operation_aborted || self->Stopped()) return;
        if (!error) {
          if (self->configured_.kind != Endpoint::Kind::kUnix) PrepareTcp(*socket);
          if (self->tls_) {
            asio::post(socket->get_executor(), [self, socket] { self->Admit(std::move(*socket)); });
          } else {
            self->Admit(std::move(*socket));
          }
          self->Accept();
          return;
        }
        // Out of descriptors, say: the waiting client stays queued and the next
        // try would fail at once, so the listener pauses instead of spinning.
        self->retry_.expires_after(std::chrono::milliseconds(100));
        self->retry_.async_wait([self](const asio::error_code& failure) {
          if (!failure) self->Accept();
        });
      });
}

void Listener::Admit(Socket socket) {
  Admission::Decision admitted = wirro::detail::Process::Get().Listeners().admission.Admit(
      settings_.maxConnections, settings_.maxHellos);
  if (!admitted.refusal.empty()) {
    RefuseAtOnce(std::move(socket), shared_from_this(), admitted.refusal);
    return;
  }
  // The places are held from here, through the TLS handshake, until the
  // hello ends.
  auto hello = [self = shared_from_this(), places = std::move(admitted.places)](
                   Socket accepted, std::shared_ptr<TlsSession> tls) {
    StartIncomingHello(std::move(accepted), self, std::move(tls), places);
  };
  if (tls_) {
    const std::size_t turn = nextTls_.fetch_add(1, std::memory_order_relaxed) % doorTls_.size();
    HandshakeAccepted(std::move(socket), doorTls_[turn], settings_.connectTimeout, bound_,
                      std::move(hello));
  } else {
    hello(std::move(socket), nullptr);
  }
}

void Listener::Replace(const ServerRegistration& registration) {
  const wirro::detail::MutexLock lock(mutex_);
  registration_ = registration;
}

ServerRegistration Listener::Registration() const {
  const wirro::detail::MutexLock lock(mutex_);
  return registration_;
}

bool Listener::Stopped() const {
  const wirro::detail::MutexLock lock(mutex_);
  return stopped_;
}

void Listener::Stop() {
  {
    const wirro::detail::MutexLock lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  // The file first: from now on no client finds this server.
  file_.RemoveFile();
  // The acceptor belongs to the hello loop's thread; a port must be free
  // again when Stop returns.
  auto close = [this] {
    asio::error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
  };
  Runtime& runtime = Runtime::Get();
  // Once the hello loop has ended (the end of the process), nothing else
  // uses the acceptor.
  if (runtime.OnHelloThread() || !acceptor_.is_open() || runtime.HelloIo().stopped()) {
    close();
  } else {
    std::packaged_task<void()> task(close);
    std::future<void> closed = task.get_future();
    asio::post(runtime.HelloIo(), std::move(task));
    if (closed.wait_for(std::chrono::seconds(5)) != std::future_status::ready) close();
  }
  file_.Unlock();
}

void ListenerTable::StopAll() {
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    const wirro::detail::MutexLock lock(mutex);
    for (const auto& [service, entries] : byService) {
      for (const Entry& entry : entries) listeners.push_back(entry.listener);
    }
  }
  for (const std::shared_ptr<Listener>& listener : listeners) listener->Stop();
}

}  // namespace tarn::kelpa::wirro::socket::detail
