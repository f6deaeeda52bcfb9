// SPDX-License-Identifier: Apache-2.0
// The rules of the hello on both sides, without a socket: what a server
// answers a client's hello, and what a client makes of the answer. The
// exchanges over real sockets are in socket_transport_test.cpp and the
// process and hostile tests.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "socket/Hello.h"
#include "socket/Wire.h"

namespace wirro_test {
namespace {

namespace wirro = tarn::kelpa::wirro;
namespace wire = tarn::kelpa::wirro::socket::wire;
using tarn::kelpa::wirro::FailureReason;
using tarn::kelpa::wirro::socket::detail::AcceptingAnswer;
using tarn::kelpa::wirro::socket::detail::JudgeClientHello;
using tarn::kelpa::wirro::socket::detail::ReadServerAnswer;
using tarn::kelpa::wirro::socket::detail::RefusingAnswer;
using Bytes = std::vector<std::uint8_t>;

// The server's answer as the client reads it off the wire.
wire::ServerHello Decode(const Bytes& encoded) {
  std::string error;
  const Bytes body(encoded.begin() + wire::kHelloPrefixSize, encoded.end());
  std::optional<wire::ServerHello> answer = wire::ParseServerHello(body, error);
  EXPECT_TRUE(answer.has_value()) << error;
  return answer.value_or(wire::ServerHello{});
}

TEST(HelloTest, TheServerJudgesTheClientsHello) {
  wirro::ServerRegistration registration;
  registration.serviceName = "BRIX";
  registration.modules = {"brix", "plenum", "facet"};
  struct Case {
    const char* what;
    wire::ClientHello hello;
    bool offered;
    std::string refusal;  // empty: accepted with `ids`
    Bytes ids;
  };
  const std::vector<Case> cases = {
      {"all modules, in another order", {"BRIX", {"facet", "brix"}}, true, "", {2, 0}},
      {"no module at all", {"BRIX", {}}, true, "", {}},
      {"the same module twice", {"BRIX", {"plenum", "plenum"}}, true, "", {1, 1}},
      {"another service",
       {"OTHER", {"brix"}},
       true,
       "wrong service name \"OTHER\": this server serves \"BRIX\"",
       {}},
      {"an unknown module after a known one",
       {"BRIX", {"brix", "vesk"}},
       true,
       "unknown module \"vesk\"",
       {}},
      // Withdrawn between the accept and the hello: refused whatever it says.
      {"a withdrawn service",
       {"OTHER", {"vesk"}},
       false,
       "service BRIX is no longer offered here",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto verdict = JudgeClientHello(c.hello, registration, c.offered);
    EXPECT_EQ(verdict.refusal, c.refusal);
    EXPECT_EQ(verdict.moduleIds, c.ids);
  }
}

TEST(HelloTest, TheServersAnswersTravelAsTheClientReadsThem) {
  const wire::ServerHello accepted = Decode(AcceptingAnswer({2, 0}, "0123456789ABCDEF"));
  EXPECT_TRUE(accepted.accepted);
  EXPECT_EQ(accepted.moduleIds, (Bytes{2, 0}));
  EXPECT_EQ(accepted.checksum, "0123456789ABCDEF");

  // A checksum registered wrongly cannot travel: the client is accepted
  // without one rather than refused for the server's fault.
  const wire::ServerHello unchecked = Decode(AcceptingAnswer({1}, "two words"));
  EXPECT_TRUE(unchecked.accepted);
  EXPECT_EQ(unchecked.moduleIds, (Bytes{1}));
  EXPECT_EQ(unchecked.checksum, "");

  // A reason made of what a client sent is made printable and cut to what
  // the format carries.
  const wire::ServerHello refused =
      Decode(RefusingAnswer("unknown module \"a\nb\x7F\"" + std::string(2000, 'x')));
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ(refused.reason.size(), wire::kMaxReasonLength);
  EXPECT_EQ(refused.reason.substr(0, 20), "unknown module \"a?b?");
}

TEST(HelloTest, TheClientTakesTheServersIdsOrSaysWhyNot) {
  const std::vector<std::string> modules = {"facet", "brix"};
  auto answer = [](bool accepted, Bytes ids, std::string reason = {}) {
    wire::ServerHello hello;
    hello.accepted = accepted;
    hello.moduleIds = std::move(ids);
    hello.reason = std::move(reason);
    return hello;
  };
  struct Case {
    const char* what;
    wire::ServerHello answer;
    FailureReason reason;
    std::string why;  // empty: accepted
    std::string serverReason;
  };
  const std::vector<Case> cases = {
      {"refused with a reason", answer(false, {}, "full"), FailureReason::kRefused,
       "refused by the server: full", "full"},
      {"refused without one", answer(false, {}), FailureReason::kRefused,
       "refused by the server: no reason given", ""},
      {"refused for want of a place",
       answer(false, {}, "too many connections (this server takes 3)"),
       FailureReason::kRefusedByLimit,
       "refused by the server: too many connections (this server takes 3)",
       "too many connections (this server takes 3)"},
      {"refused for want of a place in the hellos",
       answer(false, {}, "too many clients connecting at once (this server takes 2)"),
       FailureReason::kRefusedByLimit,
       "refused by the server: too many clients connecting at once (this server takes 2)",
       "too many clients connecting at once (this server takes 2)"},
      {"an id too few", answer(true, {2}), FailureReason::kOther,
       "malformed answer from the server: 1 module ids for 2 modules", ""},
      {"an id too many", answer(true, {2, 0, 1}), FailureReason::kOther,
       "malformed answer from the server: 3 module ids for 2 modules", ""},
      {"the unknown module's id", answer(true, {2, 0xFF}), FailureReason::kOther,
       "malformed answer from the server: module id 0xFF", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = ReadServerAnswer(c.answer, modules);
    ASSERT_TRUE(read.failure.has_value());
    EXPECT_EQ(read.failure->reason, c.reason);
    EXPECT_EQ(read.failure->why, c.why);
    EXPECT_EQ(read.failure->serverReason, c.serverReason);
  }

  // Accepted: the client's modules by the server's ids, with a gap where
  // the server has a module the client did not ask for.
  const auto read = ReadServerAnswer(answer(true, {2, 0}), modules);
  ASSERT_FALSE(read.failure.has_value());
  EXPECT_EQ(read.moduleIds, (std::map<std::string, std::uint8_t>{{"facet", 2}, {"brix", 0}}));
  EXPECT_EQ(read.modules, (std::vector<std::string>{"brix", "", "facet"}));
}

}  // namespace
}  // namespace wirro_test
