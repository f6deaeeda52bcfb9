// SPDX-License-Identifier: Apache-2.0
// Serving requests: delivery to the stub, and the faults answered with the
// missing reply and a report under the library's own tag.
#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes.h"
#include "wirro/testing.h"

namespace wirro_test {
namespace {

using wirro::testing::RecordingConnectionHandler;

// The fixture's stub ignores the method id, so this value only fills that field of the request.
constexpr std::int32_t kEcho = 2;

// Serves one stub, registered as object 0, whose answer each test sets through `behaviour` before
// it dispatches. A fault test can thus swap the implementation without building a new handler.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handler->AddRootStub(
        &object,
        std::make_shared<FakeStub>(
            0, &object, [this](FakeStub& self, std::int32_t, ByteStream& request, const auto& via) {
              return Behave(self, request, via);
            }));
  }

  std::shared_ptr<ByteStream> Behave(FakeStub& self, ByteStream& request,
                                     const std::shared_ptr<ConnectionHandler>& via) {
    seenHandler = via;
    // Taken before `behaviour` runs, since that reads from the same stream and would lower the
    // count.
    seenRemaining = request.Remaining();
    (void)self;
    // With `behaviour` unset this throws std::bad_function_call, so a request that should be
    // refused before the stub cannot pass unnoticed: the report would carry the wrong text.
    return behaviour(request);
  }

  int object = 0;
  std::shared_ptr<RecordingConnectionHandler> handler =
      std::make_shared<RecordingConnectionHandler>(true);
  std::function<std::shared_ptr<ByteStream>(ByteStream&)> behaviour;
  std::shared_ptr<ConnectionHandler> seenHandler;
  std::size_t seenRemaining = 0;
  // Declared last and so destroyed first, while the handler still exists.
  RecordCapture capture;
};

TEST_F(DispatchTest, DeliversTheRestOfTheRequestAndReturnsTheStubsReply) {
  behaviour = [](ByteStream& request) {
    auto reply = std::make_shared<ByteStream>(4);
    // The argument 21 comes back as 42, which shows that the stub read the stream from just behind
    // the two ids.
    PutInt(*reply, TakeInt(request) * 2);
    return reply;
  };
  auto reply = handler->Dispatch(Request(0, kEcho, {21}));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(TakeInt(*reply), 42);
  EXPECT_EQ(seenHandler, handler);
  EXPECT_EQ(seenRemaining, 4u);  // the object id and method id were consumed
  EXPECT_TRUE(capture.Records().empty());
  seenHandler.reset();
}

TEST_F(DispatchTest, FaultsAnswerTheMissingReplyWithOneReport) {
  // The request is a factory, so each case builds its own inside the checked call; a null
  // `behaviour` marks the cases that must fail before the stub is reached.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<ByteStream>()> request;
    std::function<std::shared_ptr<ByteStream>(ByteStream&)> behaviour;
    std::string expectedInText;
  };
  const std::vector<Case> cases = {
      {"no request", [] { return nullptr; }, nullptr, "object id"},
      {"empty request", [] { return std::make_shared<ByteStream>(); }, nullptr, "object id"},
      {"three bytes",
       [] {
         return std::make_shared<ByteStream>(std::vector<std::uint8_t>{0, 0, 0});
       },
       nullptr, "object id"},
      {"unknown object", [] { return Request(77, kEcho); }, nullptr, "77"},
      {"negative object", [] { return Request(-1, kEcho); }, nullptr, "-1"},
      {"stub throws", [] { return Request(0, kEcho); },
       [](ByteStream&) -> std::shared_ptr<ByteStream> {
         // The percent signs must reach the report unchanged, which fails if the text is ever used
         // as a format string.
         throw std::runtime_error("implementation failed %s%n%d");
       },
       "implementation failed %s%n%d"},
      {"stub throws a non-exception", [] { return Request(0, kEcho); },
       [](ByteStream&) -> std::shared_ptr<ByteStream> { throw 5; }, "unknown exception"},
      {"stub reads past the end", [] { return Request(0, kEcho); },
       [](ByteStream& request) -> std::shared_ptr<ByteStream> {
         // The request has no arguments, so nothing is left to take here. Were this read to
         // succeed, the null below would be reported as a missing reply and not match "failed".
         TakeInt(request);
         return nullptr;
       },
       "failed"},
      {"stub gives no reply", [] { return Request(0, kEcho); },
       [](ByteStream&) -> std::shared_ptr<ByteStream> { return nullptr; }, "no reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordCapture local;
    behaviour = c.behaviour;
    // Starts non-null, so the null check below proves that Dispatch returned null and not that the
    // assignment was skipped.
    std::shared_ptr<ByteStream> reply = std::make_shared<ByteStream>();
    EXPECT_NO_THROW(reply = handler->Dispatch(c.request()));
    EXPECT_EQ(reply, nullptr);
    const auto reports = local.Reports("WIRRO");
    // Stops this test before reports[0] is read from an empty list; the next check adds that no
    // other tag recorded anything.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(local.Records().size(), 1u);
    EXPECT_NE(reports[0].text.find(c.expectedInText), std::string::npos) << reports[0].text;
    EXPECT_EQ(reports[0].function, "tarn::kelpa::wirro::ConnectionHandler::Dispatch");
    // A request the peer got wrong, or a stub that failed: a fault either way.
    EXPECT_EQ(reports[0].severity, vesk::Severity::Error);
    EXPECT_EQ(reports[0].kind, vesk::Record::Kind::Fatal);
    EXPECT_GT(reports[0].line, 0);
  }
  seenHandler.reset();
}

TEST_F(DispatchTest, StubMayLeaveTheTableWhileItServesItsLastRelease) {
  // Held weakly, as an owning pointer here would itself keep the stub alive and defeat the expiry
  // check.
  std::weak_ptr<IStub> watch = handler->GetStub(0);
  auto reply = handler->Dispatch(Request(0, kRelease, {1}));
  // A served release answers with an empty stream, distinct from the null that stands for a
  // missing reply.
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Size(), 0u);
  EXPECT_EQ(handler->StubCount(), 0u);
  EXPECT_TRUE(watch.expired());  // and the handler's own reference is gone
  EXPECT_TRUE(capture.Records().empty());
}

TEST_F(DispatchTest, ClosedEndAnswersTheMissingReplyWithoutAReport) {
  // This stub would give a non-null reply, so the null below can only come from the closed end.
  behaviour = [](ByteStream&) { return std::make_shared<ByteStream>(); };
  handler->Close();
  EXPECT_EQ(handler->Dispatch(Request(0, kEcho)), nullptr);
  EXPECT_TRUE(capture.Records().empty());
}

}  // namespace
}  // namespace wirro_test
