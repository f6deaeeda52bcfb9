// SPDX-License-Identifier: Apache-2.0
// TLS settings and contexts (the sessions: TlsSession.cpp).
#include "Tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/ssl.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "../sync/NoDestructor.h"
#include "wirro/Errors.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

[[noreturn]] void Unusable(const std::string& why) {
  throw EndpointError(FailureReason::kBadTlsSettings, why);
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Every error OpenSSL queued, oldest first, as "library: reason"; the queue
// is emptied. `found` is set when one of them has reason `wanted`.
std::string QueuedErrors(int wanted = -1, bool* found = nullptr) {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    if (found != nullptr && ERR_GET_REASON(code) == wanted) *found = true;
    const char* library = ERR_lib_error_string(code);
    const char* reason = ERR_reason_error_string(code);
    std::string one = reason != nullptr ? reason : "error " + std::to_string(ERR_GET_REASON(code));
    if (library != nullptr) one = std::string(library) + ": " + one;
    if (text.find(one) != std::string::npos) continue;
    text += (text.empty() ? "" : "; ") + one;
  }
  return text.empty() ? "no reason given by OpenSSL" : text;
}

// Refuses a key file others may read, as ssh does: the key would no longer
// be this end's alone.
void CheckKeyFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    Unusable("cannot read the private key file " + path + ": " + std::strerror(errno));
  }
  // One group or other bit is enough to refuse: 0640 fails, 0600 and 0400 pass.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    Unusable("the private key file " + path + " is open to other users (mode " + mode +
             "); it must be readable by its owner only (chmod 600)");
  }
}

// A file OpenSSL is about to read, checked first: the system's reason for
// one that cannot be opened says more than OpenSSL's.
void CheckReadable(const std::string& what, const std::string& path) {
  if (::access(path.c_str(), R_OK) != 0) {
    Unusable("cannot read the " + what + " " + path + ": " + std::strerror(errno));
  }
}

// OpenSSL made ready without a cleanup at exit of its own: that would run
// before the end of the process stops the transport's threads (it is
// registered later), and leave what those threads hold behind.
void InitializeOpenSsl() {
  static const bool done = OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  (void)done;
}

// The key exchange groups this end offers, cheapest first.
void PreferCheapGroups(SSL_CTX* context) {
  if (SSL_CTX_set1_groups_list(context, "X25519:P-256:P-384:P-521") != 1) ERR_clear_error();
}

void Configure(SSL_CTX* native, const TlsSettings& tls, bool server) {
  const int version =
      *tls.minimumVersion == TlsSettings::Version::kTls12 ? TLS1_2_VERSION : TLS1_3_VERSION;
  SSL_CTX_set_min_proto_version(native, version);
  // A peer that closes without the closing alert is a peer that closed: the
  // framing above knows whether anything was cut short.
  SSL_CTX_set_options(native, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(native, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  PreferCheapGroups(native);
  if (tls.caFile.empty() && tls.caDirectory.empty()) {
    Unusable("no CA to check the peer's certificate against: set caFile or caDirectory (" +
             std::string("WIRRO_TLS_CA)"));
  }
  ERR_clear_error();
  if (!tls.caFile.empty()) {
    CheckReadable("CA file", tls.caFile);
    if (SSL_CTX_load_verify_locations(native, tls.caFile.c_str(), nullptr) != 1) {
      Unusable("cannot use the CA file " + tls.caFile +
               ": no trusted certificate could be read from it (" + QueuedErrors() + ")");
    }
  }
  if (!tls.caDirectory.empty()) {
    CheckReadable("CA directory", tls.caDirectory);
    if (SSL_CTX_load_verify_locations(native, nullptr, tls.caDirectory.c_str()) != 1) {
      Unusable("cannot use the CA directory " + tls.caDirectory + ": " + QueuedErrors());
    }
  }
  if (server && (tls.certificateChainFile.empty() || tls.privateKeyFile.empty())) {
    Unusable("a tls: server needs a certificate chain and a private key (WIRRO_TLS_CERT, " +
             std::string("WIRRO_TLS_KEY)"));
  }
  if (tls.certificateChainFile.empty() != tls.privateKeyFile.empty()) {
    Unusable("a certificate chain needs its private key, and a key its certificate chain");
  }
  if (!tls.certificateChainFile.empty()) {
    const std::string& chain = tls.certificateChainFile;
    const std::string& key = tls.privateKeyFile;
    CheckKeyFile(key);
    CheckReadable("certificate chain file", chain);
    CheckReadable("private key file", key);
    if (SSL_CTX_use_certificate_chain_file(native, chain.c_str()) != 1) {
      Unusable("cannot use the certificate chain file " + chain +
               ": it holds no PEM certificate chain this end can use (" + QueuedErrors() + ")");
    }
    bool mismatch = false;
    if (SSL_CTX_use_PrivateKey_file(native, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      const std::string why = QueuedErrors(X509_R_KEY_VALUES_MISMATCH, &mismatch);
      if (!mismatch) {
        Unusable("cannot use the private key file " + key +
                 ": it holds no PEM private key this end can use (" + why + ")");
      }
    } else if (SSL_CTX_check_private_key(native) != 1) {
      ERR_clear_error();
      mismatch = true;
    }
    if (mismatch) {
      Unusable("the private key " + key + " does not match the certificate " + chain +
               " (the public key of the certificate, its first, is not the key's)");
    }
  }
  int mode = SSL_VERIFY_PEER;
  if (server && *tls.requireClientCertificate) mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  SSL_CTX_set_verify(native, mode, nullptr);
  // Sessions are never resumed: no tickets, and no cache whose lock every
  // handshake on every door thread would take.
  if (server) SSL_CTX_set_num_tickets(native, 0);
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
}

// What the files of a client's settings are now: a context made from them
// serves again until one of them changes (or its mode does).
std::string FilesNow(const TlsSettings& tls) {
  std::string state;
  for (const std::string* path :
       {&tls.caFile, &tls.caDirectory, &tls.certificateChainFile, &tls.privateKeyFile}) {
    struct stat info {};
    state += *path + '\n';
    if (path->empty() || ::stat(path->c_str(), &info) != 0) continue;
    state += std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino) + ':' +
             std::to_string(info.st_size) + ':' + std::to_string(info.st_mode) + ':' +
             std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec) +
             '\n';
  }
  return state;
}

}  // namespace

TlsSettings ResolveTls(const TlsSettings& configured) {
  TlsSettings tls = configured;
  if (tls.caFile.empty() && tls.caDirectory.empty()) {
    const std::string ca = Variable("WIRRO_TLS_CA");
    struct stat info {};
    // A path that cannot be examined goes to caFile, so that loading it fails in Configure with
    // the path in the message. An unset variable leaves both fields empty, which Configure
    // refuses.
    if (!ca.empty() && ::stat(ca.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      tls.caDirectory = ca;
    } else {
      tls.caFile = ca;
    }
  }
  if (tls.certificateChainFile.empty()) tls.certificateChainFile = Variable("WIRRO_TLS_CERT");
  if (tls.privateKeyFile.empty()) tls.privateKeyFile = Variable("WIRRO_TLS_KEY");
  if (tls.serverName.empty()) tls.serverName = Variable("WIRRO_TLS_SERVER_NAME");
  if (!tls.requireClientCertificate) {
    const std::string value = Variable("WIRRO_TLS_REQUIRE_CLIENT_CERT");
    if (value.empty() || value == "1") {
      tls.requireClientCertificate = true;
    } else if (value == "0") {
      tls.requireClientCertificate = false;
    } else {
      Unusable("WIRRO_TLS_REQUIRE_CLIENT_CERT=" + value + " is neither 1 nor 0");
    }
  }
  if (!tls.minimumVersion) {
    const std::string value = Variable("WIRRO_TLS_MIN_VERSION");
    if (value.empty() || value == "1.3") {
      tls.minimumVersion = TlsSettings::Version::kTls13;
    } else if (value == "1.2") {
      tls.minimumVersion = TlsSettings::Version::kTls12;
    } else {
      Unusable("WIRRO_TLS_MIN_VERSION=" + value + " is neither 1.2 nor 1.3");
    }
  }
  return tls;
}

TlsContext::TlsContext(bool server, ssl_ctx_st* context, std::string serverName)
    : server_(server), context_(context), serverName_(std::move(serverName)) {}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

namespace {

// OpenSSL works out a certificate's extensions (its key identifiers among
// them) the first time a check needs them and keeps them in the
// certificate, which every handshake of the context shares. Handshakes run
// on several threads: worked out here, before any of them, no handshake
// writes what another reads.
void WarmCertificates(SSL_CTX* native) {
  if (X509* own = SSL_CTX_get0_certificate(native)) X509_check_purpose(own, -1, 0);
  STACK_OF(X509)* chain = nullptr;
  if (SSL_CTX_get0_chain_certs(native, &chain) == 1 && chain != nullptr) {
    for (int i = 0; i < sk_X509_num(chain); ++i) X509_check_purpose(sk_X509_value(chain, i), -1, 0);
  }
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(native));
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509* ca = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) {
      X509_check_purpose(ca, -1, 0);
    }
  }
}

// The library contexts of servers, made once and kept for the process's
// life: a thread that used one has state of it that OpenSSL frees only as
// the thread ends, after which the context may not be freed.
constexpr std::size_t kServerLibraries = 8;

OSSL_LIB_CTX* ServerLibrary(std::size_t door) {
  static sync::NoDestructor<std::vector<OSSL_LIB_CTX*>> libraries([] {
    std::vector<OSSL_LIB_CTX*> made;
    for (std::size_t i = 0; i < kServerLibraries; ++i) made.push_back(OSSL_LIB_CTX_new());
    return made;
  }());
  return (*libraries)[door % kServerLibraries];
}

}  // namespace

std::shared_ptr<TlsContext> TlsContext::Make(const TlsSettings& settings, bool server,
                                             std::string serverName, std::size_t door) {
  InitializeOpenSsl();
  SSL_CTX* native = SSL_CTX_new_ex(server ? ServerLibrary(door) : nullptr, nullptr,
                                   server ? TLS_server_method() : TLS_client_method());
  if (native == nullptr) Unusable("cannot make a TLS context: " + QueuedErrors());
  try {
    Configure(native, settings, server);
  } catch (...) {
    SSL_CTX_free(native);
    throw;
  }
  WarmCertificates(native);
  return std::shared_ptr<TlsContext>(new TlsContext(server, native, std::move(serverName)));
}

std::shared_ptr<TlsContext> TlsContext::ForServer(const TlsSettings& settings, std::size_t door) {
  return Make(ResolveTls(settings), true, {}, door);
}

std::shared_ptr<TlsContext> TlsContext::ForClient(const TlsSettings& settings,
                                                  const std::string& host) {
  const TlsSettings tls = ResolveTls(settings);
  std::string name = tls.serverName;
  if (name.empty()) name = host.empty() ? "127.0.0.1" : host;
  // Reading the files and setting up a context takes longer than a
  // handshake: a client that connects again with the same settings, whose
  // files have not changed, uses the context it made before.
  std::string key = FilesNow(tls) + name + '\n' +
                    std::to_string(static_cast<int>(*tls.minimumVersion)) +
                    (*tls.requireClientCertificate ? "1" : "0");
  struct Cache {
    wirro::detail::Mutex mutex;
    std::map<std::string, std::shared_ptr<TlsContext>> byKey WIRRO_GUARDED_BY(mutex);
  };
  // A client of a few servers keeps a context for each.
  constexpr std::size_t kCached = 16;
  static sync::NoDestructor<Cache> cache;
  {
    const wirro::detail::MutexLock lock(cache->mutex);
    auto found = cache->byKey.find(key);
    if (found != cache->byKey.end()) return found->second;
  }
  std::shared_ptr<TlsContext> context = Make(tls, false, std::move(name));
  const wirro::detail::MutexLock lock(cache->mutex);
  if (cache->byKey.size() >= kCached) cache->byKey.clear();
  cache->byKey[std::move(key)] = context;
  return context;
}

bool IsTlsError(const asio::error_code& error) {
  return error.category() == asio::error::get_ssl_category();
}

// Two bytes decide, so a shorter start gives false: 22, 3 matches whatever follows, while 22 alone
// does not.
bool LooksLikeTls(const std::uint8_t* bytes, std::size_t size) {
  // A record: handshake (22) or alert (21), then a 3.x version.
  return size >= 2 && (bytes[0] == 22 || bytes[0] == 21) && bytes[1] == 3;
}

}  // namespace tarn::kelpa::wirro::socket::detail