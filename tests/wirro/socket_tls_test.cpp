// SPDX-License-Identifier: Apache-2.0
// tls: endpoints on loopback, within this test program: calls across a TLS
// connection, and every check of the handshake refusing what it must, on
// both ends, while the server goes on serving. The certificates are made
// by each test (TestCertificates.h).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "SocketTransportScope.h"
#include "TestCertificates.h"
#include "fakes.h"
#include "observe/Report.h"
#include "socket/Runtime.h"
#include "wirro/Errors.h"
#include "wirro/socket/Socket.h"
#include "wirro/testing.h"

namespace wirro_test {
namespace {

namespace socket = tarn::kelpa::wirro::socket;
using test_support::TestAuthority;

// The using-declarations make these connector operations public, so a test can hold one connector
// for the server's end and another for the client's and drive both in one process.
class TestConnector : public wirro::Connector {
 public:
  using Connector::ConnectImpl;
  using Connector::RegisterServerImpl;
  using Connector::SetProtocolChecksum;
  using Connector::UnregisterServerImpl;
};

// Asks object 0 for the root's id with kQuery, then makes or reuses the connection's proxy for
// that id. A missing reply becomes an exception here, so callers never read from a null stream.
std::shared_ptr<FakeProxy> RootProxy(const std::shared_ptr<ConnectionHandler>& client) {
  auto reply = client->Send(Request(0, kQuery), true);
  if (!reply) throw std::runtime_error("the root query got no reply");
  const std::int32_t id = TakeInt(*reply);
  return AsFake(
      client->GetOrCreateProxy(id, [&] { return std::make_shared<FakeProxy>(id, client); }));
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every test gets a directory of its own with two certificate authorities. Both ends normally
// trust good_, while other_ serves for certificates and trust that must not fit. Serve and Connect
// each build their settings from saved_, so what one end was given never leaks into the other, and
// a test that changes saved_ changes both ends.
class SocketTlsTest : public ::testing::Test {
 protected:
  SocketTlsTest() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/wirro-tls-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    good_ = std::make_unique<TestAuthority>(dir_, "good");
    other_ = std::make_unique<TestAuthority>(dir_, "other");
    serverCert_ = good_->Issue("server", {"localhost", "127.0.0.1"});
    clientCert_ = good_->Issue("client", {"worker.example"});
  }
  // Certificates and keys are read from disk whenever an end is set up, so the directory stays
  // until the whole test is over.
  ~SocketTlsTest() override { std::filesystem::remove_all(dir_); }

  void SetUp() override {
    scope_.emplace();
    // Taken once the scope is in place and before any test sets TLS, so this is the plain starting
    // point that Serve and Connect copy.
    saved_ = scope_->Settings();
  }
  // The server goes first, while the transport it listens on is still installed. The root stub
  // also carries this fixture's address, one more reason not to leave the server registered past
  // the test.
  void TearDown() override {
    server_->UnregisterServerImpl();
    scope_.reset();
  }

  // A null `own` leaves the certificate and key unset, which is how a client without a certificate
  // is made. `trusted` is the authority this end checks its peer against, independent of who
  // issued `own`.
  static socket::TlsSettings Tls(const TestAuthority& trusted, const TestAuthority::Issued* own) {
    socket::TlsSettings tls;
    tls.caFile = trusted.CertificateFile();
    if (own != nullptr) {
      tls.certificateChainFile = own->certificateFile;
      tls.privateKeyFile = own->keyFile;
    }
    return tls;
  }

  // Serves on `endpoint` ("tls:127.0.0.1:0" by default) with `tls`;
  // returns where it listens.
  std::string Serve(const socket::TlsSettings& tls, const std::string& endpoint = "tls::0") {
    // A test may call Serve several times; the former listener has to go before the same service
    // is registered again. On the first call nothing is registered yet.
    server_->UnregisterServerImpl();
    socket::Settings settings = saved_;
    settings.tls = tls;
    // The settings belong to the process, not to a connector, so they must be in place before
    // RegisterServerImpl. A later Connect replaces them with the client's, and the tests rely on
    // the running server keeping those it was registered with.
    socket::SetSettings(settings);
    ::setenv(socket::kEndpointVariable, endpoint.c_str(), 1);
    server_->SetProtocolChecksum(kChecksum);
    server_->RegisterServerImpl(
        "BRIX", "Fake", this,
        [this](std::int32_t id, std::shared_ptr<ConnectionHandler>) {
          return std::make_shared<FakeStub>(
              id, this,
              [](FakeStub& self, std::int32_t method, ByteStream& request, const auto& via) {
                return ServeShared(self, method, request, via);
              });
        },
        kModules);
    // With port 0 the system picks a free port, so the address to connect to is known only after
    // registering.
    return socket::ListeningEndpoint("BRIX");
  }

  // Replaces the process's settings just before connecting, so consecutive calls can act as
  // different clients towards one server. A refusal comes out as wirro::ConnectError.
  std::shared_ptr<ConnectionHandler> Connect(const std::string& where,
                                             const socket::TlsSettings& tls) {
    socket::Settings settings = saved_;
    settings.tls = tls;
    socket::SetSettings(settings);
    return client_->ConnectImpl("BRIX", where, kModules);
  }

  // Connects with `tls` and expects a refusal of `reason` whose text has
  // `clientSays`, and a report of the server with `serverSays` (when given).
  void ExpectRefused(const std::string& where, const socket::TlsSettings& tls,
                     wirro::FailureReason reason, const std::string& clientSays,
                     const std::string& serverSays) {
    // Starts before the connection attempt, so that a report the server makes early is not missed.
    RecordCapture capture;
    try {
      WithinDeadline([&] { Connect(where, tls); });
      ADD_FAILURE() << "connected";
    } catch (const wirro::ConnectError& error) {
      EXPECT_EQ(error.Reason(), reason) << error.what();
      EXPECT_TRUE(Has(error.what(), clientSays)) << error.what();
    }
    // An empty `serverSays` counts as already reported: where the client is the one that refuses,
    // nothing is asked of the server's reports and the wait below is skipped.
    bool clientReported = false, serverReported = serverSays.empty();
    // The server reports from its own side of the connection, perhaps after the client's exception
    // has arrived, so this polls for up to about two seconds (200 times 10 ms).
    for (int i = 0; i < 200 && !serverReported; ++i) {
      for (const auto& report : capture.Reports("WIRRO")) {
        // Both texts must be in the same report; two reports with one half each do not count.
        serverReported = serverReported ||
                         (Has(report.text, "Refused a client on ") && Has(report.text, serverSays));
      }
      if (!serverReported) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Read once without waiting: the client's report has to be there by the time its connect has
    // thrown.
    for (const auto& report : capture.Reports("WIRRO")) {
      clientReported = clientReported || Has(report.text, "cannot connect to service BRIX");
    }
    EXPECT_TRUE(serverReported) << "no report of the server with: " << serverSays;
    EXPECT_TRUE(clientReported);
  }

  // Goes through a new handshake with good certificates and a real call, so it shows that the
  // server still accepts clients, not merely that an old connection survived.
  void ExpectServing(const std::string& where) {
    WithinDeadline([&] {
      auto root = RootProxy(Connect(where, Tls(*good_, &clientCert_)));
      auto sum = root->Call(kAdd, {40, 2});
      ASSERT_NE(sum, nullptr);
      EXPECT_EQ(TakeInt(*sum), 42);
    });
  }

  std::string dir_;
  std::unique_ptr<TestAuthority> good_, other_;
  TestAuthority::Issued serverCert_, clientCert_;
  std::shared_ptr<TestConnector> server_ = std::make_shared<TestConnector>();
  std::shared_ptr<TestConnector> client_ = std::make_shared<TestConnector>();
  socket::Settings saved_;
  std::optional<wirro::testing::SocketTransportScope> scope_;
};

TEST_F(SocketTlsTest, CallsCrossATlsConnectionWithBothEndsAuthenticated) {
  const std::string where = Serve(Tls(*good_, &serverCert_));
  // rfind with position 0 matches at the start only, so this is a test for the prefix.
  ASSERT_EQ(where.rfind("tls:127.0.0.1:", 0), 0u) << where;
  WithinDeadline([&] {
    auto handler = Connect(where, Tls(*good_, &clientCert_));
    EXPECT_EQ(handler->PeerChecksum(), kChecksum);
    auto root = RootProxy(handler);
    // Callers at once, and calls back and forth: several frames in one
    // record, and records read ahead of what a reader asked for.
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    // Each caller has sums of its own: i stays below 200, so caller 3 expects 3000 to 3199 and no
    // other caller shares that range. A reply handed to the wrong thread therefore counts as
    // wrong.
    for (int t = 0; t < 8; ++t) {
      callers.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          auto reply = root->Call(kAdd, {t * 1000, i});
          if (!reply || TakeInt(*reply) != t * 1000 + i) ++wrong;
        }
      });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(wrong, 0);
    auto own = handler->GetOrCreateStub(this, kInterface, [&](std::int32_t id) {
      return std::make_shared<FakeStub>(
          id, this, [](FakeStub& self, std::int32_t method, ByteStream& request, const auto& via) {
            return ServeShared(self, method, request, via);
          });
    });
    // The server calls back into `own` over the same connection while this call still waits, so
    // requests and replies travel both ways inside one outer call.
    auto bounced = root->Call(kBounce, {6, own->GetObjectId()});
    ASSERT_NE(bounced, nullptr);
    EXPECT_EQ(TakeInt(*bounced), 6);
    // A payload of many records: a request larger than the record size.
    auto big = handler->Allocate(300 * 1024);
    // The request is written by hand: object 0, method kAdd, arguments 1 and 2, four numbers of 4
    // bytes. The filler takes off those 16 bytes, for 307200 in all; a TLS record holds at most
    // 16384 bytes of plaintext, so at least 19 records are needed. The sum uses the first two
    // arguments only, hence 3.
    PutInt(*big, 0);
    PutInt(*big, kAdd);
    PutInt(*big, 1);
    PutInt(*big, 2);
    std::vector<std::uint8_t> filler(300 * 1024 - 16, 0x5A);
    big->Write(filler.data(), filler.size());
    auto reply = handler->Send(big, true);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(TakeInt(*reply), 3);
  });
}

TEST_F(SocketTlsTest, EachFailedCheckIsRefusedWithItsReasonAndTheServerGoesOn) {
  using wirro::FailureReason;
  const std::string where = Serve(Tls(*good_, &serverCert_));
  // Carries the same name as the good client certificate, so the issuer is the only thing that can
  // get it refused.
  const auto otherClient = other_->Issue("stranger", {"worker.example"});
  // Valid from 48 to 24 hours ago and issued by the trusted authority, which leaves the date as
  // its only fault.
  const auto expired =
      good_->Issue("expired", {"worker.example"}, std::chrono::hours(-48), std::chrono::hours(-24));
  socket::TlsSettings wrongName = Tls(*good_, &clientCert_);
  wrongName.serverName = "controller.example";
  struct Case {
    const char* what;
    socket::TlsSettings tls;
    const char* clientSays;
    const char* serverSays;
  };
  // The first three cases are refused by the server, and both ends' texts are checked. In the last
  // two the client refuses, so only its own text is.
  const Case cases[] = {
      {"a client certificate of another CA", Tls(*good_, &otherClient), "refused this end's",
       "the peer's certificate failed the check"},
      {"no client certificate", Tls(*good_, nullptr), "requires a client certificate",
       "sent no certificate"},
      {"an expired client certificate", Tls(*good_, &expired), "refused this end's",
       "certificate has expired"},
      {"a server certificate for another name", wrongName, "hostname mismatch", ""},
      {"a server certificate of an untrusted CA", Tls(*other_, &clientCert_),
       "the peer's certificate failed the check", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefused(where, c.tls, FailureReason::kHandshakeFailed, c.clientSays, c.serverSays);
  }
  // One server took all five refusals in a row, and must still serve a proper client afterwards.
  ExpectServing(where);
}

TEST_F(SocketTlsTest, AnExpiredServerCertificateIsRefusedByTheClient) {
  // The name fits the address and the issuer is trusted, so the client can object to nothing but
  // the dates.
  const auto expired =
      good_->Issue("old-server", {"127.0.0.1"}, std::chrono::hours(-48), std::chrono::hours(-24));
  const std::string where = Serve(Tls(*good_, &expired));
  ExpectRefused(where, Tls(*good_, &clientCert_), wirro::FailureReason::kHandshakeFailed,
                "certificate has expired", "");
}

TEST_F(SocketTlsTest, PlainAndTlsEndsThatMeetAreToldSo) {
  using wirro::FailureReason;
  const std::string tls = Serve(Tls(*good_, &serverCert_));
  const std::string plainToTls = "tcp:" + tls.substr(4);
  // The reasons differ by direction: a plain client gets a refusal from the server that it can
  // read, while a TLS client on a plain endpoint sees its handshake fail.
  ExpectRefused(plainToTls, {}, FailureReason::kRefused, "this endpoint speaks TLS",
                "does not speak TLS (a plain hello");
  // Has to come before the next Serve, which takes this TLS listener down.
  ExpectServing(tls);

  const std::string plain = Serve({}, "tcp::0");
  const std::string tlsToPlain = "tls:" + plain.substr(4);
  ExpectRefused(tlsToPlain, Tls(*good_, &clientCert_), FailureReason::kHandshakeFailed,
                "does not speak TLS", "a TLS client on a plain endpoint");
}

TEST_F(SocketTlsTest, AKeyFileOpenToOthersIsRefusedOnEitherEnd) {
  ::chmod(serverCert_.keyFile.c_str(), 0640);
  try {
    // The key's mode is checked while registering, so the server fails to start instead of
    // refusing clients later.
    Serve(Tls(*good_, &serverCert_));
    ADD_FAILURE() << "served with a key open to the group";
  } catch (const wirro::ListenError& error) {
    EXPECT_EQ(error.Reason(), wirro::FailureReason::kBadTlsSettings);
    EXPECT_TRUE(Has(error.what(), "open to other users (mode 0640)")) << error.what();
  }
  ::chmod(serverCert_.keyFile.c_str(), 0600);
  // With the mode back at 0600 the same files are accepted, which shows that the mode alone was at
  // fault. This server also gives the client's half an endpoint to aim at.
  const std::string where = Serve(Tls(*good_, &serverCert_));
  ::chmod(clientCert_.keyFile.c_str(), 0604);
  try {
    Connect(where, Tls(*good_, &clientCert_));
    ADD_FAILURE() << "connected with a key open to others";
  } catch (const wirro::ConnectError& error) {
    EXPECT_EQ(error.Reason(), wirro::FailureReason::kBadTlsSettings);
    EXPECT_TRUE(Has(error.what(), clientCert_.keyFile)) << error.what();
  }
}

// Each unusable file is named, with the check it failed and the system's or
// OpenSSL's reason, on the server's end as on the client's.
TEST_F(SocketTlsTest, UnusableTlsFilesAreNamedWithTheCheckTheyFailed) {
  const std::string missing = dir_ + "/missing-ca.pem";
  const std::string garbage = dir_ + "/garbage.pem";
  std::ofstream(garbage) << "not a certificate\n";
  // Each of these settings starts from a working set and spoils one file, so the error can only be
  // about that file.
  socket::TlsSettings noCa = Tls(*good_, &serverCert_);
  noCa.caFile = missing;
  socket::TlsSettings badCa = Tls(*good_, &serverCert_);
  badCa.caFile = garbage;
  socket::TlsSettings otherKey = Tls(*good_, &serverCert_);
  otherKey.privateKeyFile = clientCert_.keyFile;
  socket::TlsSettings badChain = Tls(*good_, &serverCert_);
  badChain.certificateChainFile = garbage;
  socket::TlsSettings badKey = Tls(*good_, &serverCert_);
  ::chmod(garbage.c_str(), 0600);
  // The garbage file was just set to mode 0600; otherwise the check for keys open to others could
  // fail first and hide the one on its contents.
  badKey.privateKeyFile = garbage;
  struct Case {
    const char* what;
    socket::TlsSettings tls;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"a missing CA file", noCa, {"cannot read the CA file " + missing, "No such file"}},
      {"a CA file without a certificate",
       badCa,
       {"cannot use the CA file " + garbage, "no trusted certificate",
        "no certificate or crl found"}},
      {"a key that does not match its certificate",
       otherKey,
       {"the private key " + clientCert_.keyFile + " does not match the certificate " +
        serverCert_.certificateFile}},
      {"a chain file without a certificate",
       badChain,
       {"cannot use the certificate chain file " + garbage, "PEM routines"}},
      {"a key file without a key", badKey, {"cannot use the private key file " + garbage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool server : {true, false}) {
      try {
        if (server) {
          Serve(c.tls);
        } else {
          // No server is needed at port 1: unusable files must be found before the connection is
          // tried, or the reason would not be kBadTlsSettings.
          Connect("tls:127.0.0.1:1", c.tls);
        }
        ADD_FAILURE() << "used";
      } catch (const wirro::EndpointError& error) {
        // EndpointError covers both ends here, the server's failure to listen and the client's
        // failure to connect.
        EXPECT_EQ(error.Reason(), wirro::FailureReason::kBadTlsSettings) << error.what();
        for (const std::string& part : c.says) EXPECT_TRUE(Has(error.what(), part)) << error.what();
        // These generic phrases would mean that the real cause was lost on the way into the
        // message.
        EXPECT_FALSE(Has(error.what(), "unknown TLS error")) << error.what();
        EXPECT_FALSE(Has(error.what(), "system lib")) << error.what();
      }
    }
  }
}

// A client can make the server refuse or drop a handshake at will, each
// time on a connection of its own: those reports are held to the limits of
// what a peer can cause, as the plain listener's are.
TEST_F(SocketTlsTest, ReportsOfRefusedAndStalledHandshakesAreLimited) {
  // Changed in saved_ before Serve, so the server's listener gets the short limit too. The late
  // reports are recognised by these 300 ms.
  saved_.connectTimeout = std::chrono::milliseconds(300);
  const std::string where = Serve(Tls(*good_, &serverCert_));
  // Reports of earlier tests in this program could otherwise have used up the limit, and none of
  // those expected here would appear.
  wirro::testing::ResetReportLimits();
  RecordCapture capture;
  constexpr int kEach = 25;
  WithinDeadline([&] {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_THROW(Connect(where, Tls(*good_, nullptr)), wirro::ConnectError);
    }
    // Clients that send their first handshake message and read nothing.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    std::vector<int> stalled;
    const auto port = static_cast<std::uint16_t>(std::stoi(where.substr(where.rfind(':') + 1)));
    for (int i = 0; i < kEach; ++i) {
      SSL* ssl = SSL_new(context);
      BIO* out = BIO_new(BIO_s_mem());
      BIO* in = BIO_new(BIO_s_mem());
      // Makes the empty input buffer say "try again" instead of end of file. SSL_connect then
      // writes its first message to `out` and stops with SSL_ERROR_WANT_READ.
      BIO_set_mem_eof_return(in, -1);
      // Hands both buffers over to `ssl`, so SSL_free releases them as well.
      SSL_set_bio(ssl, in, out);
      EXPECT_EQ(SSL_get_error(ssl, SSL_connect(ssl)), SSL_ERROR_WANT_READ);
      char* hello = nullptr;
      // `hello` points into the memory of `out` and is no copy, so it must be sent before SSL_free
      // below.
      const long size = BIO_get_mem_data(out, &hello);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      EXPECT_EQ(::send(fd, hello, static_cast<std::size_t>(size), 0), size);
      SSL_free(ssl);
      stalled.push_back(fd);
    }
    // The sockets stay open past the server's limit (300 ms and 500 ms to spare). Closed earlier,
    // they would end the handshakes by a disconnect and not by the timeout under test.
    std::this_thread::sleep_for(saved_.connectTimeout + std::chrono::milliseconds(500));
    for (int fd : stalled) ::close(fd);
    SSL_CTX_free(context);
  });
  std::size_t refused = 0, late = 0;
  for (const auto& report : capture.Reports("WIRRO")) {
    if (!Has(report.text, "Refused a client on " + where)) continue;
    if (Has(report.text, "sent no certificate")) ++refused;
    if (Has(report.text, "not finished within 300 ms")) ++late;
  }
  // At least one report of each kind must come through, and no more than a window allows, though
  // each kind happened 25 times. The two kinds are counted apart.
  EXPECT_GE(refused, 1u);
  EXPECT_LE(refused, wirro::detail::kReportsPerWindow);
  EXPECT_GE(late, 1u);
  EXPECT_LE(late, wirro::detail::kReportsPerWindow);
}

// Reading the directory opens a descriptor of its own, which is counted too. It is in every
// reading alike, so comparisons between readings hold.
std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// A process that connects again and again holds as many descriptors after
// many TLS connections as after its first: each connection's handshake
// runs on the next of a few loops, which are made whole at once.
TEST_F(SocketTlsTest, ConnectionsOneAfterAnotherHoldNoMoreDescriptors) {
  const std::string where = Serve(Tls(*good_, &serverCert_));
  auto connectAndClose = [&] {
    auto handler = Connect(where, Tls(*good_, &clientCert_));
    EXPECT_EQ(RootProxy(handler)->Id(), 0);
    handler->Close();
  };
  WithinDeadline([&] {
    connectAndClose();
    // The ends of a closed connection go a little later.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The baseline is taken after one whole connection, so what is set up once at first use is not
    // mistaken for a leak.
    const std::size_t first = OpenDescriptors();
    // Three times as many connections as there are handshake threads, so that going around them in
    // turn uses each one again.
    for (std::size_t i = 0; i < 3 * socket::detail::Runtime::kDoorThreads; ++i) connectAndClose();
    std::size_t last = OpenDescriptors();
    // Closed connections give their descriptors back with a delay, so this allows up to about two
    // seconds (100 times 20 ms) before judging.
    for (int i = 0; i < 100 && last > first; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      last = OpenDescriptors();
    }
    EXPECT_LE(last, first);
  });
}

TEST_F(SocketTlsTest, TheEnvironmentFillsWhatCodeLeftUnset) {
  const std::string where = Serve(Tls(*good_, &serverCert_));
  ::setenv("WIRRO_TLS_CA", good_->CertificateFile().c_str(), 1);
  ::setenv("WIRRO_TLS_CERT", clientCert_.certificateFile.c_str(), 1);
  ::setenv("WIRRO_TLS_KEY", clientCert_.keyFile.c_str(), 1);
  ::setenv("WIRRO_TLS_SERVER_NAME", "localhost", 1);
  // The client passes empty settings, so CA, certificate, key and name all have to come from the
  // environment. The name localhost is also in the server's certificate, so it passes although the
  // address is 127.0.0.1.
  WithinDeadline([&] { EXPECT_EQ(RootProxy(Connect(where, {}))->Id(), 0); });
  ::setenv("WIRRO_TLS_MIN_VERSION", "1.1", 1);
  try {
    Connect(where, {});
    ADD_FAILURE() << "connected with TLS 1.1 asked for";
  } catch (const wirro::ConnectError& error) {
    // A version too old is an error in the settings, not a failed handshake.
    EXPECT_EQ(error.Reason(), wirro::FailureReason::kBadTlsSettings);
  }
  // The environment is shared by the whole program; left set, these would fill the unset TLS
  // settings of later tests.
  for (const char* name : {"WIRRO_TLS_CA", "WIRRO_TLS_CERT", "WIRRO_TLS_KEY",
                           "WIRRO_TLS_SERVER_NAME", "WIRRO_TLS_MIN_VERSION"}) {
    ::unsetenv(name);
  }
}

TEST_F(SocketTlsTest, ATcpServerBeyondLoopbackSaysItIsUnauthenticated) {
  RecordCapture capture;
  Serve({}, "tcp::0");
  Serve({}, "tcp:0.0.0.0:0");
  std::vector<std::string> warnings;
  for (const auto& report : capture.Reports("WIRRO")) {
    if (Has(report.text, "neither authenticated nor encrypted")) warnings.push_back(report.text);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(Has(warnings[0], "tcp:0.0.0.0:0")) << warnings[0];
  EXPECT_TRUE(Has(warnings[0], "use tls:")) << warnings[0];
}

}  // namespace
}  // namespace wirro_test
