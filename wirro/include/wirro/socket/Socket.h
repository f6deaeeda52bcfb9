// SPDX-License-Identifier: Apache-2.0
// The socket transport: connections between processes over a Unix domain
// socket on one machine or over TCP across machines. It is the remote
// transport of every connector unless another one is installed
// (Transport.h); what can be set about it is here.
//
// Where a service is found:
// - a connection string, or else the environment variable WIRRO_ENDPOINT,
//   of one of the forms
//     unix:PATH         a Unix domain socket at PATH
//     tcp:HOST:PORT     TCP; HOST may be empty ("tcp::7000"), which means the
//                       loopback address 127.0.0.1, as does "tcp:PORT"; an
//                       IPv6 address goes in brackets ("tcp:[::1]:7000")
//     tls:HOST:PORT     TCP with TLS, both ends authenticated by their
//                       certificates (TlsSettings); HOST as for tcp:
//     none              (environment only) no socket: this process neither
//                       listens nor connects to other processes
// - otherwise the Unix socket named after the service in a private
//   directory of the user: $XDG_RUNTIME_DIR/wirro, or /tmp/wirro-UID when
//   XDG_RUNTIME_DIR is not set. The directory is made with mode 0700 and
//   used only while it is owned by the user and closed to everyone else.
//
// A server listens on the endpoint it chose in code (the endpoint of its
// ServerRegistration, in the same forms), else on the one its environment
// names when it registers; a TCP server binds the loopback address unless HOST is given.
// A client that finds no private directory yet finds nobody listening, as
// without the socket file. Failures throw ConnectError and ListenError
// (wirro/Errors.h), whose reason says what kind of failure it was. A socket
// file left by a server that is gone is replaced; one held by a live server
// is not.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wirro/Export.h"
#include "wirro/Transport.h"

namespace tarn::kelpa::wirro::socket {

constexpr const char* kEndpointVariable = "WIRRO_ENDPOINT";

// The credentials and checks of tls: endpoints. A field left unset takes the
// environment variable named beside it (the README lists them), else the
// default given. Paths are read when a listener opens or a client connects.
// Threads: a value; several threads may read one object at once, one alone may change it.
struct TlsSettings {
  enum class Version { kTls12, kTls13 };
  // The certificates trusted to sign the peer's: a PEM file, or a directory
  // of them named by their hashes (openssl rehash). WIRRO_TLS_CA.
  std::string caFile;
  std::string caDirectory;
  // This end's certificate chain (PEM, its own certificate first) and its
  // private key (PEM; a file readable by group or others is refused).
  // WIRRO_TLS_CERT, WIRRO_TLS_KEY. A server needs both; a client, to be
  // accepted by a server that requires it.
  std::string certificateChainFile;
  std::string privateKeyFile;
  // Server: refuse a client without a certificate the CA signed.
  // WIRRO_TLS_REQUIRE_CLIENT_CERT (1 or 0); default true.
  std::optional<bool> requireClientCertificate;
  // Client: the name (or IP address) the server's certificate must carry.
  // WIRRO_TLS_SERVER_NAME; default the host of the endpoint.
  std::string serverName;
  // The oldest protocol version either end accepts. WIRRO_TLS_MIN_VERSION
  // ("1.2" or "1.3"); default TLS 1.3.
  std::optional<Version> minimumVersion;
};

// Threads: a value; several threads may read one object at once, one alone may change it.
struct Settings {
  // Frames announcing a larger payload end their connection.
  std::size_t maxFrameSize = 64 * 1024 * 1024;
  // Threads per connection that serve requests not made on behalf of a call
  // the process is waiting on; further requests queue. Four: sixteen made
  // sixteen threads' small calls on one connection a quarter slower (more
  // threads than processors, each serving a call and going idle) and their
  // large calls no faster, which one socket's copies bound as much. Raise
  // it for peers whose served calls mostly wait rather than compute;
  // maxServingThreads bounds what all peers together take.
  std::size_t poolSize = 4;
  // A TCP connection sends a heartbeat after this long without sending,
  // and ends when nothing at all has arrived for `heartbeatTimeout`, the
  // heartbeat's deadline. Zero interval: no heartbeat.
  // Sized for lossy links: TCP's retransmissions (at most a second apart
  // on Linux 6.15 and later) get several tries within the deadline.
  std::chrono::milliseconds heartbeatInterval{1000};
  std::chrono::milliseconds heartbeatTimeout{10000};
  // Unix connections end when their peer process does; they use the
  // heartbeat too only when this is set (to detect a stopped peer).
  bool heartbeatOnUnix = false;
  // The deadline of connecting and of the exchange of hellos, on both
  // sides. A client's connect keeps it through every step (the connect,
  // the TLS handshake, the hello and the answer), or a CallDeadline in
  // force where that ends sooner. The binding's query of the server's root
  // that follows is a call like any other: bounded by a CallDeadline or
  // callTimeout, and over TCP by the heartbeat; without either, over a
  // Unix socket it waits for a server that stops just then for as long
  // as the connection lasts.
  //
  // This and callTimeout are the connect's and the call's deadlines; their
  // names are older than the word and stay, as callers set them by name
  // (designated initialisers too), which a renamed field would break.
  std::chrono::milliseconds connectTimeout{10000};

  // The deadline of every call over a connection (wirro/Deadline.h), zero
  // for none: a caller waits no longer for its reply (a CallDeadline
  // in force may shorten it), and a call served for the peer counts as
  // cancelled (ServingCall::Cancelled) once it has run this long. Each
  // end applies its own setting.
  std::chrono::milliseconds callTimeout{0};

  // What peers may make this process hold. The defaults leave any real use
  // far inside them and keep a hostile or broken peer from exhausting the
  // stack, the threads or the memory of the process.
  //
  // The depth of a call chain that goes back and forth between processes
  // (a real one goes a few levels deep: a call, its callbacks, calls made
  // from those): a request that a thread would serve nested inside this many others it
  // serves already is refused (its caller gets the missing reply, and one
  // report is made); the connection goes on. The transport's own threads
  // have stack enough for the default at any depth asked for. A thread of
  // the process's own that makes calls whose callbacks nest serves them on
  // its stack: about 2 KiB per level (four times that under
  // AddressSanitizer) beyond what its handlers use, some 0.5 MiB for the
  // default depth (the usual 8 MiB of a main thread holds it).
  std::size_t maxNestingDepth = 256;
  // Threads serving requests, across all connections, each connection's
  // first included. A connection with requests always has a thread, even
  // beyond this bound, so that none starves; its further ones (up to
  // poolSize) are started for whichever connection has requests queued,
  // with no share per connection, while the process's threads stay under
  // the bound beside one kept for every open connection that has none. So
  // the connections open are served with at most this many threads, or one
  // each where more are open; only a connection that opens while others'
  // calls hold every thread has its first beyond the bound, until those
  // calls end (idle threads beyond a connection's first end at once then).
  // 200 connections whose calls all wait for callbacks that are never
  // answered hold 256 threads.
  std::size_t maxServingThreads = 256;
  // Bytes of requests read, being read or being served, across all
  // connections and on one connection. A connection beyond its budget, or
  // above its fair share of the total while the total is beyond its budget,
  // is no longer read from (its peer waits to send) until enough has been
  // served; one request of any size up to maxFrameSize is taken from a
  // connection that holds nothing while the total is within its budget. A
  // connection on which a call of this process waits for its reply is read
  // on (the reply may come behind the requests), and its requests beyond
  // the budget are refused at once: their callers get a missing reply. What
  // is held for a peer apart from its requests, the replies queued for it
  // and what served calls keep until answered, may reach twice the budget
  // per connection on one connection and the total budget in all (a fair
  // share of it while that is exceeded); a connection beyond that, whose
  // peer does not read its replies, is ended and reported. Unlike the
  // settings above, the three budgets apply at once to every connection,
  // open or opened later.
  std::uint64_t maxRequestBytes = std::uint64_t{256} << 20;
  std::uint64_t maxRequestBytesPerConnection = std::uint64_t{64} << 20;

  // Admission of clients by a server, counted over all the listeners of the
  // process: it holds at most `maxConnections` connections at once, and at
  // most `maxHellos` of them still in their hello (from being accepted until
  // the connection is set up and answered). A client beyond either limit is
  // refused at once with the reason, which its connect throws as a
  // ConnectError of kRefusedByLimit, rather than left to wait for its
  // deadline. A client that connects and says nothing holds its place
  // until `connectTimeout`.
  std::size_t maxConnections = 8192;
  std::size_t maxHellos = 1024;

  // tls: endpoints; the TLS handshake is bounded by connectTimeout too.
  TlsSettings tls;
  // Unix sockets: the users and groups whose clients a server accepts,
  // read from the connecting process's credentials. A client is accepted
  // when its user id is this process's effective user id or listed, or its
  // group id is listed; everyone else is refused.
  std::vector<std::uint32_t> allowedUserIds;
  std::vector<std::uint32_t> allowedGroupIds;
};

// The settings that connections and listeners opened from now on use.
// Throws std::invalid_argument for a pool of size 0, a frame limit below
// the frame header or beyond 4 GiB, a heartbeatTimeout not above its
// interval, a connectTimeout not above zero, a negative callTimeout, a
// nesting depth, thread or byte budget of 0, or a limit of 0 connections
// or hellos.
// Threads: both may be called from any thread at once.
WIRRO_EXPORT void SetSettings(const Settings& settings);
WIRRO_EXPORT Settings GetSettings();

// Threads: a value; several threads may read one object at once, one alone may change it.
struct WIRRO_EXPORT Endpoint {
  enum class Kind { kUnix, kTcp, kNone, kTls };
  Kind kind = Kind::kNone;
  std::string path;  // kUnix
  std::string host;  // kTcp, kTls: as written; empty for the loopback default
  std::uint16_t port = 0;

  // The form ParseEndpoint reads back: "unix:PATH", "tcp:HOST:PORT",
  // "tls:HOST:PORT", "none".
  std::string ToString() const;
};

// Reads one of the forms above; empty, with `error` saying why, otherwise.
// Throws nothing of its own (std::bad_alloc at most), as the functions
// below without a word on it.
// Threads: any thread, several at once.
WIRRO_EXPORT std::optional<Endpoint> ParseEndpoint(const std::string& text, std::string& error);

// The Unix socket path of `service` in the user's private directory, which
// is made (mode 0700) when `create` is set and missing. Throws
// EndpointError (wirro/Errors.h): kBadEndpoint when the service name cannot
// name a file or the path is too long, kUnusableSocketPath when the
// directory cannot be made or is not private to the user, kNobodyListens
// when it is missing and `create` is not set.
// Threads: any thread, several at once.
WIRRO_EXPORT std::string DefaultSocketPath(const std::string& service, bool create);

// Where the server of this process registered as `service` listens now, in
// the form of ParseEndpoint (for TCP with the port actually bound); empty
// when it does not listen. Where it listens on several endpoints: the
// first of ListeningEndpoints.
// Threads: any thread, several at once.
WIRRO_EXPORT std::string ListeningEndpoint(const std::string& service);
// Every endpoint it listens on, in the same form: the registration's own
// first, then those added (AddEndpoint) in the order they were added.
WIRRO_EXPORT std::vector<std::string> ListeningEndpoints(const std::string& service);

// Several endpoints at once. A registration listens on one endpoint, its
// own (chosen in code, by the environment, or the default); a server adds
// more while it runs, say a Unix socket for the workers of its own machine
// and tls: for the others, and every client of any of them is served by
// the same registration. An endpoint added serves until it is removed or
// the registration is withdrawn (a new registration of the service keeps
// it). A new registration at another endpoint than the registration before
// still replaces that one, as with a single endpoint, and a report says
// which endpoint stopped.
//
// Offers `service`, registered in this process, at `endpoint` too (the
// forms of WIRRO_ENDPOINT but "none"; the environment is not read) and
// returns where it listens (for TCP with the port bound). A tls: endpoint
// has the identity and checks of `tls`, in place of Settings::tls (fields
// it leaves unset take the environment's); the other settings are those of
// GetSettings now. Throws ListenError: kBadEndpoint for a text that is no
// endpoint, kAlreadyServed when the service listens there already or
// another server does, kBadTlsSettings and the others for what the socket
// cannot do, and kOther when the service is not registered in this process
// or another transport than the socket transport is installed.
// Threads: any thread, several at once (the table of listeners is locked).
WIRRO_EXPORT std::string AddEndpoint(const std::string& service, const std::string& endpoint);
WIRRO_EXPORT std::string AddEndpoint(const std::string& service, const std::string& endpoint,
                                     const TlsSettings& tls);
// Stops listening at `endpoint`, written as added or as ListeningEndpoints
// gives it; the connections made there go on. Also the registration's own
// endpoint may be removed. False when the service does not listen there.
WIRRO_EXPORT bool RemoveEndpoint(const std::string& service, const std::string& endpoint);

// A new socket transport object; every one of them shares the process's
// listeners and connections.
// Threads: any thread, several at once.
WIRRO_EXPORT std::shared_ptr<Transport> MakeTransport();

}  // namespace tarn::kelpa::wirro::socket
