// Listening for clients of a registered service, and the server's side of
// the hello: a client is served only after it named this service and
// modules this server knows, and is refused with a report otherwise.
#include "Listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>

#include "../Process.h"
#include "PeerCheck.h"
#include "SocketConnection.h"
#include "Tls.h"
#include "observe/Report.h"
#include "wirro/Errors.h"
#include "wirro/Transport.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

constexpr const char* kSourceFile = "wirro/src/socket/Listener.cpp";
constexpr const char* kHelloFunction = "tarn::kelpa::wirro::socket::Listener::Hello";

void Report(int line, const char* function, const std::string& text) {
  wirro::detail::ReportFatal(kSourceFile, line, function, wirro::detail::kTransportFault, text);
}

// What a client can make happen at will, within the limits on such reports
// (../Report.h): a hello has a connection of its own each time.
void ReportClient(int line, const std::string& text) {
  wirro::detail::ReportFromPeer(kSourceFile, line, kHelloFunction, wirro::detail::kTransportFault,
                                text);
}

std::string ErrnoText() { return std::strerror(errno); }

[[noreturn]] void Fail(FailureReason reason, const std::string& why) {
  throw EndpointError(reason, why);
}

// True when something accepts connections at `path` now. A full backlog
// counts as alive: only a refusal (or no socket at all) means nobody is
// there.
bool SomeoneListens(const std::string& path) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(probe);
  return result == 0 || error == EAGAIN || error == EINPROGRESS;
}

// Reasons travel in the answer and end up quoted in reports.
std::string Printable(std::string text) {
  if (text.size() > wire::kMaxReasonLength) text.resize(wire::kMaxReasonLength);
  for (char& c : text) {
    if (c < ' ' || c >= 0x7F) c = '?';
  }
  return text;
}

// Takes one of `limit` places of `count`; false when none is left.
bool TakePlace(std::atomic<std::size_t>& count, std::size_t limit) {
  std::size_t now = count.load();
  do {
    if (now >= limit) return false;
  } while (!count.compare_exchange_weak(now, now + 1));
  return true;
}

// A place taken, given back when the last holder lets it go.
std::shared_ptr<void> Place(std::atomic<std::size_t>& count) {
  struct Held {
    explicit Held(std::atomic<std::size_t>& taken) : count(taken) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { --count; }
    std::atomic<std::size_t>& count;
  };
  return std::make_shared<Held>(count);
}

// A refused client's hello, or what follows it, is read for this long
// before its socket closes: closing unread bytes could reset a TCP
// connection before the refusal is read.
constexpr auto kRefusalLinger = std::chrono::seconds(1);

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

// The server's side of one hello, on the hello loop's thread until the
// client is accepted; the set-up of its connection follows on a set-up
// thread (Runtime::SetUp). It holds the client's place among the
// connections and among the hellos.
class IncomingHello : public std::enable_shared_from_this<IncomingHello> {
 public:
  IncomingHello(Socket socket, std::shared_ptr<Listener> listener,
                std::shared_ptr<TlsSession> tls = nullptr,
                std::shared_ptr<void> connectionPlace = {}, std::shared_ptr<void> helloPlace = {})
      : socket_(std::move(socket)),
        tls_(std::move(tls)),
        timer_(Runtime::Get().HelloIo()),
        listener_(std::move(listener)),
        where_(listener_->Bound()),
        connectionPlace_(std::move(connectionPlace)),
        helloPlace_(std::move(helloPlace)) {}

  void Start() {
    if (listener_->configured_.kind == Endpoint::Kind::kUnix) {
      if (auto refusal = PeerRefusal(socket_.native_handle(), listener_->settings_)) {
        Refuse(*refusal);
        return;
      }
    }
    timer_.expires_after(listener_->settings_.connectTimeout);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (error || self->finished_) return;
      // A client that connects and says nothing (a liveness probe, a port
      // scan) is let go quietly; one that stops half-way is reported.
      if (self->received_ > 0) {
        ReportClient(__LINE__,
                     "Dropped a client on " + self->where_ + ": incomplete hello after " +
                         std::to_string(self->listener_->settings_.connectTimeout.count()) + " ms");
      }
      self->End();
    });
    HelloRead(socket_, tls_.get(), asio::buffer(prefix_),
              [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                self->received_ += count;
                self->OnPrefix(error);
              });
  }

 private:
  void OnPrefix(const asio::error_code& error) {
    if (finished_) return;
    if (error) {
      if (received_ > 0) {
        ReportClient(__LINE__, "Dropped a client on " + where_ + ": hello cut short (" +
                                   error.message() + ")");
      }
      End();
      return;
    }
    std::string problem;
    std::optional<std::size_t> length = wire::ParseHelloLength(prefix_, problem);
    if (!length) {
      Refuse(LooksLikeTls(prefix_.data(), prefix_.size())
                 ? "a TLS client on a plain endpoint: it must connect with tcp:"
                 : "malformed hello: " + problem);
      return;
    }
    body_.resize(*length);
    HelloRead(socket_, tls_.get(), asio::buffer(body_),
              [self = shared_from_this()](const asio::error_code& failure, std::size_t count) {
                self->received_ += count;
                self->OnBody(failure);
              });
  }

  void OnBody(const asio::error_code& error) {
    if (finished_) return;
    if (error) {
      ReportClient(__LINE__,
                   "Dropped a client on " + where_ + ": hello cut short (" + error.message() + ")");
      End();
      return;
    }
    std::string problem;
    std::optional<wire::ClientHello> hello = wire::ParseClientHello(body_, problem);
    if (!hello) {
      Refuse("malformed hello: " + problem);
      return;
    }
    const ServerRegistration registration = listener_->Registration();
    if (listener_->Stopped()) {
      Refuse("service " + registration.serviceName + " is no longer offered here");
      return;
    }
    if (hello->service != registration.serviceName) {
      Refuse("wrong service name \"" + hello->service + "\": this server serves \"" +
             registration.serviceName + "\"");
      return;
    }
    std::vector<std::uint8_t> ids;
    for (const std::string& module : hello->modules) {
      auto known = std::find(registration.modules.begin(), registration.modules.end(), module);
      if (known == registration.modules.end()) {
        Refuse("unknown module \"" + module + "\"");
        return;
      }
      ids.push_back(static_cast<std::uint8_t>(known - registration.modules.begin()));
    }
    Accept(registration, std::move(ids));
  }

  void Accept(const ServerRegistration& registration, std::vector<std::uint8_t> ids) {
    finished_ = true;
    timer_.cancel();
    wire::ServerHello answer;
    answer.accepted = true;
    answer.moduleIds = std::move(ids);
    answer.checksum = registration.protocolChecksum;
    std::vector<std::uint8_t> accepted;
    try {
      accepted = wire::EncodeServerHello(answer);
    } catch (const std::invalid_argument&) {
      // A checksum that cannot travel: registered wrongly, not the client's fault.
      answer.checksum.clear();
      accepted = wire::EncodeServerHello(answer);
    }
    SocketConnection::Options options;
    options.isServer = true;
    options.modules = registration.modules;
    options.tcp = listener_->configured_.kind != Endpoint::Kind::kUnix;
    options.tls = tls_;
    options.description = registration.serviceName + " server end on " + where_;
    options.settings = listener_->settings_;
    options.place = std::move(connectionPlace_);
    options.reports = std::make_shared<wirro::detail::ConnectionReports>(options.description);
    std::shared_ptr<SocketConnection> connection =
        SocketConnection::Make(std::move(socket_), std::move(options));
    std::vector<std::uint8_t> refused = Answer(false, "the server could not set up the connection");
    // The root stub is made by the process's own factory, which may block:
    // not on the hello loop's thread. It is in place before the client
    // learns it was accepted. The client is in its hello until then.
    Runtime::Get().SetUp([connection, registration, accepted = std::move(accepted),
                          refused = std::move(refused), helloPlace = std::move(helloPlace_)] {
      try {
        ServeNewConnection(registration, connection);
      } catch (const std::exception& error) {
        Report(__LINE__, kHelloFunction,
               connection->Description() + ": setting up the connection failed: " + error.what());
        connection->CloseRefused(refused);
        return;
      }
      connection->Start(accepted);
    });
  }

 public:
  // Refuses the client before its hello is read: the server has no place
  // for it. Its hello is read and dropped meanwhile, for a moment.
  void RefuseAtOnce(const std::string& reason) {
    finished_ = true;
    ReportClient(__LINE__, "Refused a client on " + where_ + ": " + reason);
    answer_ = Answer(false, reason);
    timer_.expires_after(kRefusalLinger);
    timer_.async_wait([self = shared_from_this()](const asio::error_code&) { self->End(); });
    asio::async_write(socket_, asio::buffer(answer_),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                        if (error) {
                          self->End();
                          return;
                        }
                        asio::error_code ignored;
                        self->socket_.shutdown(asio::socket_base::shutdown_send, ignored);
                        self->Discard();
                      });
  }

 private:
  void Discard() {
    body_.resize(1024);
    socket_.async_read_some(asio::buffer(body_), [self = shared_from_this()](
                                                     const asio::error_code& error, std::size_t) {
      if (error) {
        self->End();
      } else {
        self->Discard();
      }
    });
  }

  static std::vector<std::uint8_t> Answer(bool accepted, const std::string& reason) {
    wire::ServerHello answer;
    answer.accepted = accepted;
    answer.reason = Printable(reason);
    return wire::EncodeServerHello(answer);
  }

  void Refuse(const std::string& reason) {
    finished_ = true;
    timer_.cancel();
    ReportClient(__LINE__, "Refused a client on " + where_ + ": " + reason);
    answer_ = Answer(false, reason);
    HelloWrite(socket_, tls_.get(), asio::buffer(answer_),
               [self = shared_from_this()](const asio::error_code&, std::size_t) { self->End(); });
  }

  void End() {
    finished_ = true;
    timer_.cancel();
    asio::error_code ignored;
    socket_.shutdown(asio::socket_base::shutdown_both, ignored);
    socket_.close(ignored);
    connectionPlace_.reset();
    helloPlace_.reset();
  }

  Socket socket_;
  std::shared_ptr<TlsSession> tls_;
  asio::steady_timer timer_;
  std::shared_ptr<Listener> listener_;
  const std::string where_;
  std::array<std::uint8_t, wire::kHelloPrefixSize> prefix_{};
  std::vector<std::uint8_t> body_;
  std::vector<std::uint8_t> answer_;
  std::size_t received_ = 0;
  bool finished_ = false;
  std::shared_ptr<void> connectionPlace_;
  std::shared_ptr<void> helloPlace_;
};

Listener::Listener(const Endpoint& endpoint, const Settings& settings)
    : configured_(endpoint),
      settings_(settings),
      acceptor_(Runtime::Get().HelloIo()),
      retry_(Runtime::Get().HelloIo()) {}

std::shared_ptr<Listener> Listener::Open(const ServerRegistration& registration,
                                         const Endpoint& endpoint, const Settings& settings) {
  if (Runtime::Get().ShuttingDown()) Fail(FailureReason::kOther, "the process is ending");
  std::shared_ptr<Listener> listener(new Listener(endpoint, settings));
  listener->registration_ = registration;
  if (endpoint.kind == Endpoint::Kind::kUnix) {
    listener->OpenUnix();
  } else {
    if (endpoint.kind == Endpoint::Kind::kTls) listener->tls_ = TlsContext::ForServer(settings.tls);
    listener->OpenTcp();
  }
  Runtime::Get().Track(listener);
  asio::post(Runtime::Get().HelloIo(), [listener] { listener->Accept(); });
  return listener;
}

Listener::~Listener() { Stop(); }

void Listener::OpenUnix() {
  const std::string& path = configured_.path;
  const std::string lockPath = path + ".lock";
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) {
    Fail(FailureReason::kUnusableSocketPath,
         "cannot open the lock file " + lockPath + ": " + ErrnoText());
  }
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd_);
    lockFd_ = -1;
    Fail(FailureReason::kAlreadyServed, "a live server already listens at " + path);
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      Fail(FailureReason::kUnusableSocketPath,
           path + " exists and is not a socket; it is left alone");
    }
    if (SomeoneListens(path)) {
      Fail(FailureReason::kAlreadyServed, "something already listens at " + path);
    }
    // Left by a server that is gone: nobody holds the lock, nobody answers.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      Fail(FailureReason::kUnusableSocketPath,
           "cannot replace the stale socket " + path + ": " + ErrnoText());
    }
  }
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
  if (::lstat(path.c_str(), &info) != 0) {
    why = ErrnoText();
  } else if (!S_ISSOCK(info.st_mode) || (info.st_mode & 0777) != 0600) {
    why = "it was made with another mode than 0600 (a umask taking the owner's rights?)";
  }
  if (!why.empty()) {
    ::unlink(path.c_str());
    Fail(FailureReason::kUnusableSocketPath, "cannot restrict " + path + " to its owner: " + why);
  }
  madeFile_ = true;
  fileDevice_ = info.st_dev;
  fileInode_ = info.st_ino;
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
  acceptor_.async_accept([self = shared_from_this()](const asio::error_code& error, Socket socket) {
    if (error == asio::error::operation_aborted || self->Stopped()) return;
    if (!error) {
      if (self->configured_.kind != Endpoint::Kind::kUnix) {
        LimitRetransmitWait(socket.native_handle());
      }
      self->Admit(std::move(socket));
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
  ListenerTable& table = wirro::detail::Process::Get().Listeners();
  std::string refusal;
  if (!TakePlace(table.connections, settings_.maxConnections)) {
    refusal =
        "too many connections (this server takes " + std::to_string(settings_.maxConnections) + ")";
  } else if (!TakePlace(table.hellos, settings_.maxHellos)) {
    --table.connections;
    refusal = "too many clients connecting at once (this server takes " +
              std::to_string(settings_.maxHellos) + ")";
  }
  if (!refusal.empty()) {
    std::make_shared<IncomingHello>(std::move(socket), shared_from_this())->RefuseAtOnce(refusal);
    return;
  }
  // The places are held from here, through the TLS handshake, until the
  // hello ends.
  auto hello = [self = shared_from_this(), connectionPlace = Place(table.connections),
                helloPlace = Place(table.hellos)](Socket accepted,
                                                  std::shared_ptr<TlsSession> tls) {
    std::make_shared<IncomingHello>(std::move(accepted), self, std::move(tls), connectionPlace,
                                    helloPlace)
        ->Start();
  };
  if (tls_) {
    HandshakeAccepted(std::move(socket), tls_, settings_.connectTimeout, bound_, std::move(hello));
  } else {
    hello(std::move(socket), nullptr);
  }
}

void Listener::Replace(const ServerRegistration& registration) {
  std::lock_guard<std::mutex> lock(mutex_);
  registration_ = registration;
}

ServerRegistration Listener::Registration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registration_;
}

bool Listener::Stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

void Listener::Stop() {
  int lockFd = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    lockFd = lockFd_;
    lockFd_ = -1;
  }
  // The file first: from now on no client finds this server.
  struct stat info {};
  if (madeFile_ && ::lstat(configured_.path.c_str(), &info) == 0 && info.st_dev == fileDevice_ &&
      info.st_ino == fileInode_) {
    ::unlink(configured_.path.c_str());
  }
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
  if (lockFd >= 0) ::close(lockFd);
}

void ListenerTable::StopAll() {
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [service, listener] : byService) listeners.push_back(listener);
  }
  for (const std::shared_ptr<Listener>& listener : listeners) listener->Stop();
}

}  // namespace tarn::kelpa::wirro::socket::detail
