// SPDX-License-Identifier: Apache-2.0
// A TLS session over a socket's descriptor: its records read and written
// through the descriptor's own calls, and its steps for the transport.
#include "Tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <asio/ssl.hpp>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarn::kelpa::wirro::socket::detail {
namespace {

// What a session reads ahead of its records at most: about five of the
// largest.
constexpr std::size_t kReadAhead = 80 * 1024;

// The descriptor's own reads and writes for OpenSSL: never waiting (the
// descriptor's flags change as the transport reads for itself), never
// raising SIGPIPE, and never closing it. While a session gathers, the
// records it writes are kept for one send of many (TlsSession::Write).
int BioWrite(BIO* bio, const char* data, size_t size, size_t* written) {
  auto& out = *static_cast<TlsOutgoing*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (out.gathering) {
    out.pending.insert(out.pending.end(), data, data + size);
    *written = size;
    return 1;
  }
  for (;;) {
    const ssize_t sent = ::send(out.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      *written = static_cast<size_t>(sent);
      return 1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return 0;
  }
}

int BioRead(BIO* bio, char* buffer, size_t size, size_t* read) {
  const int fd = static_cast<TlsOutgoing*>(BIO_get_data(bio))->fd;
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t count = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (count > 0) {
      *read = static_cast<size_t>(count);
      return 1;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
    return 0;
  }
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* DescriptorMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "wirro socket");
    if (made == nullptr) return made;
    BIO_meth_set_write_ex(made, BioWrite);
    BIO_meth_set_read_ex(made, BioRead);
    BIO_meth_set_ctrl(made, BioControl);
    BIO_meth_set_create(made, BioCreate);
    return made;
  }();
  return method;
}

// The text of the newest error OpenSSL queued, and its reason code; the
// queue is emptied.
std::pair<std::string, int> LastError() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return {"unknown TLS error", 0};
  const char* reason = ERR_reason_error_string(code);
  return {reason != nullptr ? reason : "TLS error " + std::to_string(code), ERR_GET_REASON(code)};
}

}  // namespace

TlsSession::TlsSession(std::shared_ptr<TlsContext> context, int fd)
    : context_(std::move(context)), ssl_(SSL_new(context_->Native())), outgoing_(fd) {
  BIO_METHOD* method = DescriptorMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (ssl_ == nullptr || bio == nullptr) {
    BIO_free(bio);
    SSL_free(ssl_);
    ERR_clear_error();
    throw std::runtime_error("cannot make a TLS session");
  }
  BIO_set_data(bio, &outgoing_);
  SSL_set_bio(ssl_, bio, bio);
  // Room to read ahead several records in one read of the socket (the
  // handshake reads without reading ahead, whatever the room).
  SSL_set_default_read_buffer_len(ssl_, kReadAhead);
  if (context_->IsServer()) {
    SSL_set_accept_state(ssl_);
    return;
  }
  SSL_set_connect_state(ssl_);
  const std::string& name = context_->ServerName();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  // An address is checked as an address, a name as a name (and sent, so
  // that a server with several names can choose).
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
    ERR_clear_error();
    SSL_set1_host(ssl_, name.c_str());
    SSL_set_tlsext_host_name(ssl_, name.c_str());
  }
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

TlsSession::Step TlsSession::Finish(int result, std::size_t count) {
  if (result == 1) return {count, Need::kNothing};
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      return {0, Need::kBytes};
    case SSL_ERROR_WANT_WRITE:
      return {0, Need::kRoom};
    case SSL_ERROR_ZERO_RETURN:
      return {0, Need::kEnd};
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_error() == 0) {
        // The socket closed or failed under the session.
        failure_ = errno != 0 ? std::strerror(errno) : "the peer closed the connection";
        return {0,
                errno == 0 || errno == ECONNRESET || errno == EPIPE ? Need::kEnd : Need::kFailed};
      }
      break;
    default:
      break;
  }
  const long verified = SSL_get_verify_result(ssl_);
  const auto [text, reason] = LastError();
  if (verified != X509_V_OK) {
    failure_ = std::string("the peer's certificate failed the check: ") +
               X509_verify_cert_error_string(verified);
  } else if (reason == SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE) {
    failure_ = "the client sent no certificate, and this server requires one";
  } else if (reason == SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED) {
    failure_ = "the server requires a client certificate, and this client sent none";
  } else if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
             reason == SSL_R_HTTP_REQUEST || reason == SSL_R_UNKNOWN_PROTOCOL ||
             reason == SSL_R_RECORD_LENGTH_MISMATCH) {
    failure_ = "the peer does not speak TLS (" + text + "): a tcp: endpoint at the other end?";
  } else if (reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_NO_PROTOCOLS_AVAILABLE ||
             reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION) {
    failure_ = "no protocol version both ends accept (" + text + ")";
  } else if (text.find("alert") != std::string::npos) {
    failure_ = "the peer refused this end's certificate or handshake (" + text + ")";
  } else {
    failure_ = text;
  }
  return {0, Need::kFailed};
}

TlsSession::Step TlsSession::Handshake() {
  const wirro::detail::MutexLock lock(mutex_);
  ERR_clear_error();
  errno = 0;
  const Step step = Finish(SSL_do_handshake(ssl_), 0);
  // From now on a read takes from the socket whatever has come, several
  // records at once, not a record's header and then its body. The
  // handshake itself reads as it always did.
  if (step.need == Need::kNothing) SSL_set_read_ahead(ssl_, 1);
  return step;
}

template <class Transfer>
TlsSession::Step TlsSession::Repeat(std::size_t size, std::optional<Step>& deferred, Need& stopped,
                                    Transfer transfer) {
  stopped = Need::kNothing;
  if (deferred) return *std::exchange(deferred, std::nullopt);
  std::size_t total = 0;
  // A step that succeeds leaves OpenSSL's error queue as empty as it found
  // it: emptied once, not once a record.
  ERR_clear_error();
  while (total < size) {
    errno = 0;
    std::size_t count = 0;
    const int result = transfer(total, count);
    if (result == 1) {
      total += count;
      continue;
    }
    const Step step = Finish(result, 0);
    stopped = step.need;
    if (total == 0) return step;
    // The bytes before it first. The socket's want of bytes or room the
    // next step finds again; anything else is its answer, exactly as it
    // was found here.
    if (step.need != Need::kBytes && step.need != Need::kRoom) deferred = step;
    return {total, Need::kNothing};
  }
  return {total, Need::kNothing};
}

TlsSession::Step TlsSession::Read(std::uint8_t* buffer, std::size_t size) {
  const wirro::detail::MutexLock lock(mutex_);
  // A record at a time until the buffer is full or no whole record is left
  // in the session or the socket: a large frame comes in a few reads, not
  // one for each record.
  const bool reads = !deferredRead_;
  Need stopped;
  ssl_st* const ssl = ssl_;
  const Step step = Repeat(size, deferredRead_, stopped, [&](std::size_t done, std::size_t& count) {
    return SSL_read_ex(ssl, buffer + done, size - done, &count);
  });
  if (reads) drained_ = stopped == Need::kBytes;
  return step;
}

TlsSession::Step TlsSession::Write(const std::uint8_t* data, std::size_t size) {
  const wirro::detail::MutexLock lock(mutex_);
  // What was gathered before goes first.
  if (const Step sent = SendGathered(); sent.need != Need::kNothing) return sent;
  // A record at a time (partial writes are on) until all is written or the
  // socket has no room: a large frame in one step. The records of a large
  // write go out several in one send: each send wakes the peer and costs
  // about as much in the system as a record's encryption here.
  std::size_t total = 0;
  ssl_st* const ssl = ssl_;
  while (total < size) {
    const std::size_t limit = std::min(size - total, kGather);
    outgoing_.gathering = size - total >= kGatherFrom;
    Need stopped;
    const Step step =
        Repeat(limit, deferredWrite_, stopped, [&](std::size_t done, std::size_t& count) {
          return SSL_write_ex(ssl, data + total + done, limit - done, &count);
        });
    outgoing_.gathering = false;
    // What the socket does not take now waits for the next write or Flush.
    const Step sent = step.need != Need::kNothing ? step : SendGathered();
    total += step.count;
    if (sent.need == Need::kNothing && stopped == Need::kNothing) continue;
    if (total == 0) return sent;
    if (sent.need == Need::kEnd || sent.need == Need::kFailed) {
      if (!deferredWrite_) deferredWrite_ = sent;
    }
    return {total, Need::kNothing};
  }
  return {total, Need::kNothing};
}

TlsSession::Step TlsSession::Flush() {
  const wirro::detail::MutexLock lock(mutex_);
  return SendGathered();
}

TlsSession::Step TlsSession::SendGathered() {
  std::vector<std::uint8_t>& pending = outgoing_.pending;
  while (outgoing_.sent < pending.size()) {
    const ssize_t sent = ::send(outgoing_.fd, pending.data() + outgoing_.sent,
                                pending.size() - outgoing_.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      outgoing_.sent += static_cast<std::size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, Need::kRoom};
    // As a failed send under OpenSSL's own write ends (Finish).
    failure_ = std::strerror(errno);
    return {0, errno == ECONNRESET || errno == EPIPE ? Need::kEnd : Need::kFailed};
  }
  pending.clear();
  outgoing_.sent = 0;
  return {0, Need::kNothing};
}

bool TlsSession::HasBuffered() {
  const wirro::detail::MutexLock lock(mutex_);
  // Decrypted bytes not yet read, a step kept for the next read, or, after
  // a read that stopped with the buffer full, records the session read
  // ahead. After a read that found no whole record left, what the session
  // holds is a record read in part, whose rest the descriptor announces;
  // counting it would spin the event loop meanwhile.
  return SSL_pending(ssl_) > 0 || deferredRead_.has_value() ||
         (!drained_ && SSL_has_pending(ssl_) == 1);
}

bool TlsSession::Started() {
  const wirro::detail::MutexLock lock(mutex_);
  return SSL_in_before(ssl_) == 0;
}

void TlsSession::HoldReads() {
  const wirro::detail::MutexLock lock(mutex_);
  BIO* none = BIO_new(BIO_s_mem());
  if (none == nullptr) return;       // then TLS reads the socket at once
  BIO_set_mem_eof_return(none, -1);  // empty: "try again", never the end
  // The socket's BIO stays the session's for writing.
  SSL_set0_rbio(ssl_, none);
}

void TlsSession::ReleaseReads() {
  const wirro::detail::MutexLock lock(mutex_);
  BIO* socket = SSL_get_wbio(ssl_);
  if (SSL_get_rbio(ssl_) == socket) return;
  BIO_up_ref(socket);
  SSL_set0_rbio(ssl_, socket);
}

std::string TlsSession::Failure() const {
  const wirro::detail::MutexLock lock(mutex_);
  return failure_;
}

void TlsSession::AsyncRead(Socket& socket, asio::mutable_buffer buffer, Done done) {
  Continue(socket, true, static_cast<std::uint8_t*>(buffer.data()), buffer.size(), 0,
           std::move(done));
}

void TlsSession::AsyncWrite(Socket& socket, asio::const_buffer buffer, Done done) {
  Continue(socket, false, static_cast<std::uint8_t*>(const_cast<void*>(buffer.data())),
           buffer.size(), 0, std::move(done));
}

void TlsSession::Continue(Socket& socket, bool reading, std::uint8_t* data, std::size_t size,
                          std::size_t done, Done callback) {
  while (done < size) {
    const Step step = reading ? Read(data + done, size - done) : Write(data + done, size - done);
    if (step.need == Need::kNothing) {
      done += step.count;
      continue;
    }
    if (step.need == Need::kEnd) {
      callback(asio::error::eof, done);
      return;
    }
    if (step.need == Need::kFailed) {
      callback(asio::error_code(static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_BAD_RECORD_TYPE)),
                                asio::error::get_ssl_category()),
               done);
      return;
    }
    socket.async_wait(step.need == Need::kBytes ? Socket::wait_read : Socket::wait_write,
                      [this, &socket, reading, data, size, done,
                       callback = std::move(callback)](const asio::error_code& error) mutable {
                        if (error) {
                          callback(error, done);
                          return;
                        }
                        Continue(socket, reading, data, size, done, std::move(callback));
                      });
    return;
  }
  callback({}, done);
}

}  // namespace tarn::kelpa::wirro::socket::detail
