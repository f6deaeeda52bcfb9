// SPDX-License-Identifier: Apache-2.0
// Endpoint texts, the user's private socket directory, and the settings of
// the socket transport.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "../Process.h"
#include "Connect.h"
#include "Wire.h"
#include "wirro/Errors.h"
#include "wirro/socket/Socket.h"

namespace tarn::kelpa::wirro::socket {
namespace {

// Accepts decimal digits alone, so a sign, a space or an empty text gives nullopt. The cap of five
// digits keeps the sum at 99999 or less, which cannot overflow before the range check. Leading
// zeros pass: "00080" is 80.
std::optional<std::uint16_t> ParsePort(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A service name becomes a file name as it is: only characters that need
// no quoting anywhere, and never a name that walks out of the directory.
bool IsFileName(const std::string& name) {
  // Refusing a leading dot rules out "." and ".."; a slash fails the character test in the loop.
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

std::string ErrnoText(int error) { return std::strerror(error); }

[[noreturn]] void Unusable(const std::string& what) {
  throw EndpointError(FailureReason::kUnusableSocketPath, what);
}

// Checks that `dir` is a directory (not a link to one) that belongs to this
// user and that no one else may enter; throws saying why not. A directory
// that does not exist yet, for a client (`missingMeansNobody`), is no server
// having made it, which is no server listening.
void CheckPrivateDirectory(const std::string& dir, bool missingMeansNobody) {
  struct stat info {};
  // lstat looks at the name itself, where stat would follow a link and report the directory behind
  // it.
  if (::lstat(dir.c_str(), &info) != 0) {
    // Saved before the message is built, since the string work in between may change errno.
    const int error = errno;
    throw EndpointError(missingMeansNobody && error == ENOENT ? FailureReason::kNobodyListens
                                                              : FailureReason::kUnusableSocketPath,
                        "cannot use the socket directory " + dir + ": " + ErrnoText(error));
  }
  if (!S_ISDIR(info.st_mode)) Unusable("the socket directory " + dir + " is not a directory");
  if (info.st_uid != ::geteuid()) {
    Unusable("the socket directory " + dir + " belongs to user " + std::to_string(info.st_uid) +
             ", not to this user (" + std::to_string(::geteuid()) + ")");
  }
  // Tests the group and other bits alone: 0750 leaves 050 and is refused, 0700 leaves 0 and
  // passes.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    Unusable("the socket directory " + dir + " is open to other users; it must have mode 0700");
  }
}

// An unset, empty or relative XDG_RUNTIME_DIR falls back to a name under /tmp that carries the
// effective user id, so that users do not share one directory. With /run/user/1000 the result is
// /run/user/1000/wirro.
std::string PrivateDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/wirro";
  return "/tmp/wirro-" + std::to_string(::geteuid());
}

}  // namespace

std::string detail::PrivateSocketPath(const std::string& service) {
  return PrivateDirectory() + "/" + service + ".sock";
}

// All checks come before the store at the end, so settings that are refused throw and leave the
// ones in force unchanged.
void SetSettings(const Settings& settings) {
  if (settings.poolSize == 0) throw std::invalid_argument("socket settings: pool size 0");
  if (settings.maxFrameSize < wire::kFrameHeaderSize || settings.maxFrameSize > 0xFFFFFFFFull) {
    throw std::invalid_argument("socket settings: frame size limit out of range");
  }
  // An interval of 0 skips the comparison, so the timeout may then have any value. Otherwise equal
  // values are refused too: the timeout has to be strictly longer.
  if (settings.heartbeatInterval.count() < 0 ||
      (settings.heartbeatInterval.count() > 0 &&
       settings.heartbeatTimeout <= settings.heartbeatInterval)) {
    throw std::invalid_argument("socket settings: the heartbeat timeout must exceed its interval");
  }
  if (settings.connectTimeout.count() <= 0) {
    throw std::invalid_argument("socket settings: connect timeout must be positive");
  }
  // Unlike the connect timeout, 0 is accepted here.
  if (settings.callTimeout.count() < 0) {
    throw std::invalid_argument("socket settings: call timeout must not be negative");
  }
  if (settings.maxNestingDepth == 0 || settings.maxServingThreads == 0 ||
      settings.maxRequestBytes == 0 || settings.maxRequestBytesPerConnection == 0) {
    throw std::invalid_argument("socket settings: a nesting depth or budget of 0");
  }
  if (settings.maxConnections == 0 || settings.maxHellos == 0) {
    throw std::invalid_argument("socket settings: a server must admit at least one client");
  }
  wirro::detail::Process::Get().SetSocketSettings(settings);
}

Settings GetSettings() { return wirro::detail::Process::Get().SocketSettings(); }

std::string Endpoint::ToString() const {
  switch (kind) {
    case Kind::kUnix:
      return "unix:" + path;
    case Kind::kTcp:
    case Kind::kTls: {
      // A host with a colon gets brackets, so that ParseEndpoint can tell its colons from the one
      // before the port: host ::1 with port 80 becomes tcp:[::1]:80.
      const bool v6 = host.find(':') != std::string::npos;
      return (kind == Kind::kTls ? "tls:" : "tcp:") + (v6 ? "[" + host + "]" : host) + ":" +
             std::to_string(port);
    }
    case Kind::kNone:
      break;
  }
  return "none";
}

// On failure returns nullopt with the reason in `error`; on success `error` is left as it was. The
// text "none" is a success, not a failure.
std::optional<Endpoint> ParseEndpoint(const std::string& text, std::string& error) {
  Endpoint endpoint;
  if (text == "none") return endpoint;
  if (text.rfind("unix:", 0) == 0) {
    endpoint.kind = Endpoint::Kind::kUnix;
    endpoint.path = text.substr(5);
    if (endpoint.path.empty()) {
      error = "\"unix:\" names no path";
      return std::nullopt;
    }
    // One byte of sun_path is kept for the terminating zero: with the 108 bytes of Linux, the
    // longest path accepted is 107.
    if (endpoint.path.size() >= sizeof(sockaddr_un::sun_path)) {
      error =
          "socket path longer than " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes";
      return std::nullopt;
    }
    if (endpoint.path.find('\0') != std::string::npos) {
      error = "socket path with a zero byte";
      return std::nullopt;
    }
    return endpoint;
  }
  if (text.rfind("tcp:", 0) == 0 || text.rfind("tls:", 0) == 0) {
    endpoint.kind = text[1] == 'c' ? Endpoint::Kind::kTcp : Endpoint::Kind::kTls;
    std::string rest = text.substr(4);
    // Stays the whole rest when there is no colon: "tcp:8080" gives port 8080 and an empty host,
    // which ConnectTo takes as 127.0.0.1.
    std::string port = rest;
    if (!rest.empty() && rest[0] == '[') {
      const std::size_t close = rest.find(']');
      // The size test must come before the look at the character after the bracket. "[::1]"
      // without a port is refused here.
      if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
        error = "\"" + text + "\": an IPv6 address is written [ADDRESS]:PORT";
        return std::nullopt;
      }
      // For "[::1]:80" the bracket closes at index 4, so the host is the 3 characters from index 1
      // and the port starts at index 6.
      endpoint.host = rest.substr(1, close - 1);
      port = rest.substr(close + 2);
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
      endpoint.host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
      // The split was at the last colon, so one left in the host means an address without
      // brackets: "::1:80" could be read in two ways and is refused.
      if (endpoint.host.find(':') != std::string::npos) {
        error = "\"" + text + "\": an IPv6 address is written [ADDRESS]:PORT";
        return std::nullopt;
      }
    }
    // Port 0 passes here; ConnectTo is what refuses it for a client.
    std::optional<std::uint16_t> number = ParsePort(port);
    if (!number) {
      error = "\"" + text + "\" has no port number from 0 to 65535";
      return std::nullopt;
    }
    endpoint.port = *number;
    return endpoint;
  }
  error = "\"" + text + "\" is not unix:PATH, tcp:HOST:PORT, tls:HOST:PORT or none";
  return std::nullopt;
}

std::string DefaultSocketPath(const std::string& service, bool create) {
  if (!IsFileName(service)) {
    throw EndpointError(
        FailureReason::kBadEndpoint,
        "service name \"" + service + "\" cannot name a socket file; set " + kEndpointVariable);
  }
  const std::string dir = PrivateDirectory();
  // When the directory already exists (EEXIST), its mode is not touched and the check below
  // decides whether it can be used.
  if (create && ::mkdir(dir.c_str(), 0700) == 0) {
    // The umask may have taken bits the owner needs; never any that others
    // would get, since mkdir only removes.
    ::chmod(dir.c_str(), 0700);
  } else if (create && errno != EEXIST) {
    Unusable("cannot make the socket directory " + dir + ": " + ErrnoText(errno));
  }
  // Runs for a directory that was already there as well, which may belong to someone else or be a
  // link. Without `create`, a missing directory is reported as nobody listening.
  CheckPrivateDirectory(dir, !create);
  const std::string path = detail::PrivateSocketPath(service);
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    throw EndpointError(FailureReason::kBadEndpoint,
                        "the socket path " + path + " is too long; set " + kEndpointVariable);
  }
  return path;
}

}  // namespace tarn::kelpa::wirro::socket
