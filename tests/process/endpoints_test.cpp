// SPDX-License-Identifier: Apache-2.0
// One server process on several endpoints at once, with clients in
// processes of their own on each: a Unix socket and tls: side by side, each
// tls: endpoint with its own certificate, endpoints added and removed while
// the server runs, and a second registration elsewhere that says it
// replaces the first.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessTest.h"
#include "TestCertificates.h"

namespace process_test {
namespace {

using test_support::TestAuthority;

class EndpointsTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    ca_ = std::make_unique<TestAuthority>(dir_, "line");
    server_ = ca_->Issue("controller", {"127.0.0.1", "alpha.example"});
    worker_ = ca_->Issue("worker", {"worker.example"});
    env_["WIRRO_TLS_CA"] = ca_->CertificateFile();
  }

  // The server with `more` (process_server's MORE), its endpoints once it
  // listens, in their order.
  Process& Serve(int clients, const std::vector<std::string>& more, int blockMs = 0) {
    env_["WIRRO_TLS_CERT"] = server_.certificateFile;
    env_["WIRRO_TLS_KEY"] = server_.keyFile;
    std::vector<std::string> args = {std::to_string(clients), std::to_string(blockMs),
                                     "unix:" + socketPath_};
    args.insert(args.end(), more.begin(), more.end());
    Process& server = Start(PROCESS_SERVER, args);
    EXPECT_TRUE(server.Line("ready ")) << server.Output() << server.Errors();
    endpoints_.clear();
    std::istringstream lines(server.Output());
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("listening ", 0) == 0) endpoints_.push_back(line.substr(10));
    }
    return server;
  }
  // A worker at `endpoint`, with its own certificate.
  Process& Worker(int id, const std::string& mode, const std::string& endpoint) {
    env_["WIRRO_TLS_CERT"] = worker_.certificateFile;
    env_["WIRRO_TLS_KEY"] = worker_.keyFile;
    return Start(PROCESS_CLIENT, {std::to_string(id), mode, endpoint});
  }
  static std::string ReasonOf(const Process& client) {
    const auto line = client.Line("reason ", std::chrono::seconds(0));
    return line ? line->substr(7) : "(none)";
  }
  static void ExpectOk(Process& client) {
    EXPECT_EQ(client.Wait(), 0) << client.Output() << client.Errors();
    EXPECT_TRUE(client.Says("ok\n")) << client.Output();
  }

  std::unique_ptr<TestAuthority> ca_;
  TestAuthority::Issued server_;
  TestAuthority::Issued worker_;
  std::vector<std::string> endpoints_;
};

TEST_F(EndpointsTest, ServesUnixAndTlsAtOnceToWorkersOnBoth) {
  Process& server = Serve(6, {"+tls:127.0.0.1:0"});
  ASSERT_EQ(endpoints_.size(), 2u) << server.Output();
  // The first endpoint is the registration's own, as ListeningEndpoint says.
  EXPECT_EQ(endpoints_[0], "unix:" + socketPath_);
  EXPECT_TRUE(server.Says("ready unix:" + socketPath_ + "\n")) << server.Output();
  ASSERT_EQ(endpoints_[1].rfind("tls:127.0.0.1:", 0), 0u) << endpoints_[1];
  std::vector<Process*> workers;
  for (int id = 1; id <= 6; ++id) {
    workers.push_back(&Worker(id, "job", endpoints_[id % 2]));
  }
  for (Process* worker : workers) ExpectOk(*worker);
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
}

TEST_F(EndpointsTest, EachTlsEndpointHasItsOwnIdentity) {
  const TestAuthority::Issued beta = ca_->Issue("beta", {"127.0.0.1", "beta.example"});
  Process& server = Serve(
      2, {"+tls:127.0.0.1:0", "+tls:127.0.0.1:0@" + beta.certificateFile + "@" + beta.keyFile});
  ASSERT_EQ(endpoints_.size(), 3u) << server.Output() << server.Errors();
  struct Case {
    std::size_t endpoint;
    const char* name;
    bool accepted;
  };
  // The refused first: the server exits once two workers are served.
  const Case cases[] = {
      {2, "alpha.example", false},  // the certificate of the second is not the first's
      {1, "beta.example", false},
      {1, "alpha.example", true},
      {2, "beta.example", true},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + endpoints_[c.endpoint]);
    env_["WIRRO_TLS_SERVER_NAME"] = c.name;
    Process& worker = Worker(++id, "job", endpoints_[c.endpoint]);
    if (c.accepted) {
      ExpectOk(worker);
    } else {
      EXPECT_EQ(worker.Wait(), 2) << worker.Output() << worker.Errors();
      EXPECT_EQ(ReasonOf(worker), "TLS handshake failed") << worker.Output();
    }
  }
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
}

TEST_F(EndpointsTest, AddedAndRemovedWhileServing) {
  Process& server = Serve(5, {}, 1500);
  ASSERT_EQ(endpoints_.size(), 1u) << server.Output();
  const std::string unix = endpoints_[0];

  Process& adder = Worker(1, "add:tcp:127.0.0.1:0", unix);
  EXPECT_EQ(adder.Wait(), 0) << adder.Output() << adder.Errors();
  const auto added = server.Line("added ");
  ASSERT_TRUE(added) << server.Output() << server.Errors();
  const std::string tcp = added->substr(6);
  ASSERT_EQ(tcp.rfind("tcp:127.0.0.1:", 0), 0u) << tcp;

  // An endpoint served already is not added twice.
  Process& again = Worker(2, "add:" + unix, unix);
  EXPECT_EQ(again.Wait(), 0) << again.Output() << again.Errors();
  ASSERT_TRUE(server.Line("reason ")) << server.Output();
  EXPECT_TRUE(server.Says("reason already served\n")) << server.Output();

  // A worker that came in over TCP keeps its connection when the endpoint
  // goes: its call under way is answered.
  Process& staying = Worker(3, "block", tcp);
  ASSERT_TRUE(server.Line("blocking for client 3")) << server.Output() << staying.Output();
  Process& remover = Worker(4, "remove:" + tcp, unix);
  EXPECT_EQ(remover.Wait(), 0) << remover.Output() << remover.Errors();
  EXPECT_TRUE(server.Line("removed " + tcp)) << server.Output();
  EXPECT_EQ(staying.Wait(), 0) << staying.Output() << staying.Errors();
  // Its connection ends only when it exits, after its answer.
  const std::string said = staying.Output();
  EXPECT_LT(said.find("returned after "), said.find("closed: ")) << said;

  // Nobody listens there any more; the Unix socket still serves.
  Process& late = Worker(5, "job", tcp);
  EXPECT_EQ(late.Wait(), 2) << late.Output() << late.Errors();
  EXPECT_EQ(ReasonOf(late), "nobody listens") << late.Output();
  ExpectOk(Worker(6, "job", unix));
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
}

TEST_F(EndpointsTest, ASecondRegistrationElsewhereSaysItReplacesTheFirst) {
  const std::string two = "unix:" + dir_ + "/two.sock";
  Process& server = Start(PROCESS_SERVER, {"1", "0", "tcp:127.0.0.1:0", "=" + two});
  const auto ready = server.Line("ready ");
  ASSERT_TRUE(ready) << server.Output() << server.Errors();
  EXPECT_EQ(*ready, "ready " + two);
  // Said, with the endpoint that stopped and the way to keep both.
  const std::string errors = server.Errors();
  const std::size_t at = errors.find("stops listening at tcp:127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << errors;
  EXPECT_NE(errors.find("AddEndpoint serves several at once", at), std::string::npos) << errors;
  std::istringstream rest(errors.substr(at + 19));
  std::string stopped;
  rest >> stopped;
  ASSERT_FALSE(stopped.empty());
  if (stopped.back() == ':') stopped.pop_back();
  Process& old = Worker(1, "job", stopped);
  EXPECT_EQ(old.Wait(), 2) << old.Output() << old.Errors();
  EXPECT_EQ(ReasonOf(old), "nobody listens") << old.Output();
  ExpectOk(Worker(2, "job", two));
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
}

}  // namespace
}  // namespace process_test
