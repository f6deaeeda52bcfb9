// SPDX-License-Identifier: Apache-2.0
// The recording connection handler that tests of the layers above use in
// place of a connection.
#include "wirro/testing.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace wirro_test {
namespace {

using wirro::testing::RecordingConnectionHandler;

// Dereferences the stream unchecked, so it must not be null.
std::vector<std::uint8_t> Bytes(const std::shared_ptr<ByteStream>& stream) {
  return stream->Bytes();
}

// Four replies are queued for five sends, so the last send meets an empty queue. It gets a stream
// of size 0, not null; null comes back only where a missing reply was queued.
TEST(RecordingConnectionHandler, RecordsEveryRequestAndAnswersFromTheQueueInOrder) {
  auto handler = std::make_shared<RecordingConnectionHandler>(false);
  handler->QueueReply({1, 2, 3});
  handler->QueueMissingReply();
  handler->QueueReply({});
  handler->QueueReply({9});

  auto first = handler->Send(Request(5, 6), true);
  auto second = handler->Send(Request(7, 8, {-1}), true);
  // A null request still uses up a queued reply, here the empty one, and is recorded as an empty
  // entry, so the record keeps one entry per send.
  auto third = handler->Send(nullptr, true);
  auto fourth = handler->Send(Request(0, 0), true);
  auto unqueued = handler->Send(Request(1, 1), true);

  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Bytes(first), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(first->Remaining(), 3u);  // ready to be read from its first byte
  EXPECT_EQ(second, nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->Size(), 0u);
  EXPECT_EQ(Bytes(fourth), std::vector<std::uint8_t>{9});
  ASSERT_NE(unqueued, nullptr);
  EXPECT_EQ(unqueued->Size(), 0u);

  // Each number is four bytes, lowest byte first: 5 becomes 5, 0, 0, 0 and the argument -1 becomes
  // four 0xFF bytes after the first two numbers.
  const std::vector<std::vector<std::uint8_t>> expected = {
      {5, 0, 0, 0, 6, 0, 0, 0},
      {7, 0, 0, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
      {},
      {0, 0, 0, 0, 0, 0, 0, 0},
      {1, 0, 0, 0, 1, 0, 0, 0},
  };
  EXPECT_EQ(handler->Requests(), expected);
}

TEST(RecordingConnectionHandler, AnswersForItsSideAndModuleId) {
  for (bool isServer : {false, true}) {
    for (std::uint8_t moduleId : {std::uint8_t{0}, std::uint8_t{3}, std::uint8_t{0xFF}}) {
      auto handler = std::make_shared<RecordingConnectionHandler>(isServer, moduleId);
      EXPECT_EQ(handler->IsServer(), isServer);
      // The id does not depend on the name, so even "unknown" gets the one given to the
      // constructor.
      for (const char* name : {"brix", "plenum", "facet", "unknown"}) {
        EXPECT_EQ(handler->GetModuleId(name), moduleId) << name;
      }
    }
  }
  // Without a module id in the constructor the answer is 0.
  EXPECT_EQ(RecordingConnectionHandler(true).GetModuleId("facet"), 0);
}

TEST(RecordingConnectionHandler, HasRealTablesThatDispatchReaches) {
  auto handler = std::make_shared<RecordingConnectionHandler>(true);
  int object = 0;
  // The handler picks the stub's id and passes it to the factory. The first is 1, which the
  // release below must name.
  auto stub = handler->GetOrCreateStub(&object, kInterface, [&](std::int32_t id) {
    return std::make_shared<FakeStub>(id, &object);
  });
  // Here the caller picks the id, 4, and the proxy is given the handler so that it can send its
  // release when it dies.
  auto proxy =
      handler->GetOrCreateProxy(4, [&] { return std::make_shared<FakeProxy>(4, handler); });
  EXPECT_EQ(handler->StubCount(), 1u);
  EXPECT_EQ(handler->ProxyCount(), 1u);
  EXPECT_EQ(stub->GetObjectId(), 1);

  // A release through Dispatch drops the stub.
  stub.reset();
  EXPECT_NE(handler->Dispatch(Request(1, kRelease, {1})), nullptr);
  EXPECT_EQ(handler->StubCount(), 0u);

  // A dying proxy sends its release through the recorder and leaves.
  proxy.reset();
  EXPECT_EQ(handler->ProxyCount(), 0u);
  // Only the proxy's release is recorded; the request that went through Dispatch is not.
  ASSERT_EQ(handler->Requests().size(), 1u);
  EXPECT_EQ(handler->Requests()[0],
            (std::vector<std::uint8_t>{4, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(RecordingConnectionHandler, CloseLetsGoOfStubsThatHoldItAndLosesLaterCalls) {
  // Weak pointers declared outside the block can show, once its strong references are gone,
  // whether anything still keeps the two alive.
  std::weak_ptr<RecordingConnectionHandler> watchHandler;
  std::weak_ptr<IStub> watchStub;
  {
    auto handler = std::make_shared<RecordingConnectionHandler>(true);
    watchHandler = handler;
    int object = 0;
    // A stub whose behaviour owns the handler, as the binding's stubs do: a
    // cycle only Close breaks.
    auto stub = handler->GetOrCreateStub(&object, kInterface, [&](std::int32_t id) {
      return std::make_shared<FakeStub>(
          id, &object, [handler](FakeStub&, std::int32_t, ByteStream&, const auto&) {
            return handler->Allocate(0);
          });
    });
    watchStub = stub;
    stub.reset();
    // This reply is still queued when Close runs, yet the later send gets null: closing outranks
    // the queue. The request is recorded all the same.
    handler->QueueReply({1});
    handler->Close();
    EXPECT_EQ(handler->StubCount(), 0u);
    EXPECT_EQ(handler->Send(Request(1, 2), true), nullptr);
    EXPECT_EQ(handler->Requests().size(), 1u);
  }
  EXPECT_TRUE(watchStub.expired());
  EXPECT_TRUE(watchHandler.expired());
}

TEST(RecordingConnectionHandler, CountsAllocateAndFreeCalls) {
  auto handler = std::make_shared<RecordingConnectionHandler>(false);
  auto a = handler->Allocate(9);
  auto b = handler->Allocate(0);
  EXPECT_EQ(a->Capacity(), 9u);
  EXPECT_EQ(handler->AllocatedCount(), 2u);
  EXPECT_EQ(handler->FreedCount(), 0u);
  handler->Free(a);
  // Freeing null counts too, which takes the count from 1 to 2.
  handler->Free(nullptr);  // a proxy frees a missing reply as well
  EXPECT_EQ(handler->FreedCount(), 2u);
  // Replies made by Send are the recorder's own, not allocations.
  handler->Free(handler->Send(std::move(b), true));
  EXPECT_EQ(handler->AllocatedCount(), 2u);
  EXPECT_EQ(handler->FreedCount(), 3u);
}

}  // namespace
}  // namespace wirro_test
