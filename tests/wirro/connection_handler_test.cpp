// SPDX-License-Identifier: Apache-2.0
// The stub and proxy tables of a connection end, their counts, and the
// order in which they run code of their entries.
#include <gtest/gtest.h>

#include <set>

#include "fakes.h"

namespace wirro_test {
namespace {

// A transport-free handler that reports its two notifications.
class TableHandler : public ConnectionHandler {
 public:
  // The default module order matters: the module id test expects brix at 0, plenum at 1 and facet
  // at 2.
  explicit TableHandler(bool isServer = true,
                        std::vector<std::string> modules = {"brix", "plenum", "facet"})
      : ConnectionHandler(isServer, std::move(modules)) {}
  // Nothing is transported: an open end answers a call with an empty stream, a closed one with
  // null, whatever the request holds.
  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream>, bool) override {
    return IsClosed() ? nullptr : Allocate(0);
  }
  // Both counters only grow, so a test compares running totals: the second emptying of the tables
  // reads 2, not 1.
  std::atomic<int> emptied{0};
  std::atomic<int> closed{0};

 protected:
  void OnTablesEmptied() override { ++emptied; }
  void OnClosed() override { ++closed; }
};

// A stub factory for `object` that counts its runs.
struct StubMaker {
  const void* object;
  int runs = 0;
  // The returned function keeps a raw pointer to this maker, so the maker must outlive each run of
  // it. Functions taken from one maker share its `runs`.
  wirro::StubFactory Factory() {
    return [this](std::int32_t id) {
      ++runs;
      return std::make_shared<FakeStub>(id, object);
    };
  }
};

class ConnectionHandlerTest : public ::testing::Test {
 protected:
  std::shared_ptr<TableHandler> handler = std::make_shared<TableHandler>();
  // Only the addresses matter: each element stands for a distinct implementation object, and the
  // int values are not read.
  int objects[8] = {};
};

TEST_F(ConnectionHandlerTest, StubIdsStartAfterTheRootAndAreNeverReused) {
  handler->AddRootStub(&objects[0], std::make_shared<FakeStub>(0, &objects[0]));
  StubMaker a{&objects[1]}, b{&objects[2]}, c{&objects[3]};
  auto stubA = handler->GetOrCreateStub(a.object, kInterface, a.Factory());
  auto stubB = handler->GetOrCreateStub(b.object, kInterface, b.Factory());
  EXPECT_EQ(stubA->GetObjectId(), 1);
  EXPECT_EQ(stubB->GetObjectId(), 2);
  EXPECT_EQ(handler->GetStub(0)->GetObject(), &objects[0]);
  EXPECT_EQ(handler->GetStub(2), stubB);
  EXPECT_EQ(handler->GetStub(7), nullptr);

  // Creation gave stubB a count of 1, so a decrease of 1 takes it out of the table, although the
  // test's own pointer keeps the stub alive.
  handler->DecreaseStubReferenceCount(stubB, 1, kInterface);
  EXPECT_EQ(handler->GetStub(2), nullptr);
  // The same object again, and a new one: fresh ids, not the freed 2.
  auto again = handler->GetOrCreateStub(b.object, kInterface, b.Factory());
  auto stubC = handler->GetOrCreateStub(c.object, kInterface, c.Factory());
  EXPECT_EQ(again->GetObjectId(), 3);
  EXPECT_EQ(stubC->GetObjectId(), 4);
  // The root, stubA, the second stub for b and stubC remain, with ids 0, 1, 3 and 4.
  EXPECT_EQ(handler->StubCount(), 4u);
}

TEST_F(ConnectionHandlerTest, KnownObjectFindsItsStubAndCountsTheReference) {
  auto root = std::make_shared<FakeStub>(0, &objects[0]);
  handler->AddRootStub(&objects[0], root);
  StubMaker rootMaker{&objects[0]}, other{&objects[1]};
  // The root was added without a factory, yet a lookup by its object must find it; a run of
  // rootMaker would mean a second stub for the same object.
  EXPECT_EQ(handler->GetOrCreateStub(&objects[0], kInterface, rootMaker.Factory()), root);
  EXPECT_EQ(rootMaker.runs, 0);
  EXPECT_EQ(root->count, 2);

  auto first = AsFake(handler->GetOrCreateStub(other.object, kInterface, other.Factory()));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(handler->GetOrCreateStub(other.object, kInterface, other.Factory()), first);
  }
  EXPECT_EQ(other.runs, 1);
  // One reference from the creating call and three from the loop make 4, while the factory ran
  // once.
  EXPECT_EQ(first->count, 4);
}

TEST_F(ConnectionHandlerTest, StubLeavesTheTableWhenItsCountFallsToZeroOrBelow) {
  struct Case {
    int references;  // count the stub reaches before the decrease
    int decrease;
    bool stays;
  };
  // The count is not clamped: 1 less 5 gives -4 and the stub still leaves, while a decrease of 0
  // leaves 2 and the entry in place.
  const Case cases[] = {{1, 1, false}, {3, 2, true}, {3, 3, false}, {1, 5, false}, {2, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("references " + std::to_string(c.references) + ", decrease " +
                 std::to_string(c.decrease));
    // A new handler for each row keeps entries of an earlier row out of StubCount.
    auto fresh = std::make_shared<TableHandler>();
    StubMaker maker{&objects[1]};
    auto stub = AsFake(fresh->GetOrCreateStub(maker.object, kInterface, maker.Factory()));
    // Starts at 1 because the creating call above already counted one reference.
    for (int i = 1; i < c.references; ++i) {
      fresh->GetOrCreateStub(maker.object, kInterface, maker.Factory());
    }
    fresh->DecreaseStubReferenceCount(stub, c.decrease, kInterface);
    EXPECT_EQ(stub->count, c.references - c.decrease);
    EXPECT_EQ(fresh->GetStub(stub->GetObjectId()) != nullptr, c.stays);
    EXPECT_EQ(fresh->StubCount(), c.stays ? 1u : 0u);
    // A dropped object is no longer found by its key: it gets a new stub.
    auto next = fresh->GetOrCreateStub(maker.object, kInterface, maker.Factory());
    // `stub` is still held here, so a new stub cannot be placed at its address and equal pointers
    // really mean the same stub.
    EXPECT_EQ(next == stub, c.stays);
  }
}

TEST_F(ConnectionHandlerTest, DecreasingAStubThatAlreadyLeftTouchesNoOtherEntry) {
  StubMaker maker{&objects[1]};
  auto old = handler->GetOrCreateStub(maker.object, kInterface, maker.Factory());
  handler->DecreaseStubReferenceCount(old, 1, kInterface);
  auto current = handler->GetOrCreateStub(maker.object, kInterface, maker.Factory());
  ASSERT_NE(current, old);
  // The old stub has the same object and interface as the current one and its count falls below
  // zero. A removal that went by that key alone would drop the live entry.
  handler->DecreaseStubReferenceCount(old, 1, kInterface);
  EXPECT_EQ(handler->GetStub(current->GetObjectId()), current);
  // Looks the stub up by object as well as by id, since a removal could damage one way of finding
  // it and leave the other intact.
  EXPECT_EQ(handler->GetOrCreateStub(maker.object, kInterface, maker.Factory()), current);
}

TEST_F(ConnectionHandlerTest, ProxiesAreObservedNotOwned) {
  int runs = 0;
  auto factory = [&] {
    ++runs;
    return std::make_shared<FakeProxy>(5, handler);
  };
  auto proxy = AsFake(handler->GetOrCreateProxy(5, factory));
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->Count(), 1);
  EXPECT_EQ(handler->GetOrCreateProxy(5, factory), proxy);
  EXPECT_EQ(handler->GetOrCreateProxy(5, factory), proxy);
  EXPECT_EQ(runs, 1);
  // The creating call and the two lookups each count one reference, 3 in all, with a single
  // factory run.
  EXPECT_EQ(proxy->Count(), 3);
  EXPECT_EQ(handler->ProxyCount(), 1u);

  std::weak_ptr<FakeProxy> watch = proxy;
  // This was the last owning pointer. The reference count of 3 does not keep the proxy alive, and
  // neither may the table.
  proxy.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(handler->ProxyCount(), 0u);
  auto next = AsFake(handler->GetOrCreateProxy(5, factory));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(next->Count(), 1);
}

TEST_F(ConnectionHandlerTest, ProxyThatDiedWithoutLeavingIsReplacedByANewOne) {
  // A proxy of another library that never calls RemoveProxy leaves an
  // expired entry; the id must still get a live proxy.
  struct SilentProxy : IProxy {
    std::shared_ptr<ConnectionHandler> GetConnectionHandler() const override { return nullptr; }
    void IncreaseReferenceCount() override {}
    void Release() override {}
  };
  // The returned pointer is a temporary that dies at the end of this statement, which leaves the
  // expired entry for id 9.
  handler->GetOrCreateProxy(9, [] { return std::make_shared<SilentProxy>(); });
  int runs = 0;
  auto proxy = handler->GetOrCreateProxy(9, [&] {
    ++runs;
    return std::make_shared<FakeProxy>(9, handler);
  });
  EXPECT_EQ(runs, 1);
  EXPECT_NE(AsFake(proxy), nullptr);
  // The factory returns null, so a result equal to `proxy` can only come from the entry already in
  // the table.
  EXPECT_EQ(handler->GetOrCreateProxy(9, [] { return nullptr; }), proxy);
}

TEST_F(ConnectionHandlerTest, DyingProxyNeverRemovesTheLiveProxyMadeForItsId) {
  std::shared_ptr<IProxy> successor;
  auto makeSuccessor = [&] { return std::make_shared<FakeProxy>(5, handler); };
  // The old proxy's destructor runs before its RemoveProxy: a new reference
  // to the same id arrives in between.
  auto old = handler->GetOrCreateProxy(5, [&] {
    // When this callback runs, the old proxy has no owners left, so a weak entry for it has
    // expired and the lookup has to make a successor under the same id.
    return std::make_shared<FakeProxy>(
        5, handler, [&] { successor = handler->GetOrCreateProxy(5, makeSuccessor); });
  });
  // The callback enters the handler again from a destructor. A lock held around that destruction
  // would show up as a hang, hence the time limit.
  WithinDeadline([&] { old.reset(); });
  ASSERT_NE(successor, nullptr);
  EXPECT_EQ(handler->ProxyCount(), 1u);
  EXPECT_EQ(handler->GetOrCreateProxy(5, [] { return nullptr; }), successor);

  // Only the entry's own proxy removes a live entry.
  handler->RemoveProxy(5);
  // Has the right id but was never put in the table, so only a comparison of pointers can tell it
  // from the successor.
  auto stranger = std::make_shared<FakeProxy>(5, handler);
  handler->RemoveProxy(5, stranger.get());
  EXPECT_EQ(handler->ProxyCount(), 1u);
  handler->RemoveProxy(5, successor.get());
  EXPECT_EQ(handler->ProxyCount(), 0u);
}

TEST_F(ConnectionHandlerTest, FactoriesAndDestructorsMayCallBackIntoTheHandler) {
  WithinDeadline([&] {
    StubMaker inner{&objects[2]};
    // A stub factory and a proxy factory that use the tables while they run.
    auto stub = handler->GetOrCreateStub(&objects[1], kInterface, [&](std::int32_t id) {
      // The outer stub enters the table only after its factory returns, so its own entry is not
      // counted yet.
      EXPECT_EQ(handler->StubCount(), 0u);
      handler->GetOrCreateStub(inner.object, kInterface, inner.Factory());
      return std::make_shared<FakeStub>(id, &objects[1], nullptr,
                                        [&] { EXPECT_EQ(handler->GetStub(0), nullptr); });
    });
    auto proxy = handler->GetOrCreateProxy(3, [&] {
      EXPECT_EQ(handler->ProxyCount(), 0u);
      return std::make_shared<FakeProxy>(3, handler);
    });
    // The inner stub, entered while the outer factory ran, and the outer one.
    EXPECT_EQ(handler->StubCount(), 2u);
    EXPECT_EQ(handler->ProxyCount(), 1u);
    // Dropping the stub runs its destructor, which reads the table.
    handler->DecreaseStubReferenceCount(stub, 1, kInterface);
    // The entry is gone but this local pointer still owned the stub, so the destructor callback
    // runs here, outside the handler's own call.
    stub.reset();
    proxy.reset();
  });
  // The inner stub stays, because its one reference was never given back.
  EXPECT_EQ(handler->StubCount(), 1u);
  EXPECT_EQ(handler->ProxyCount(), 0u);
}

TEST_F(ConnectionHandlerTest, CloseReleasesEveryEntryWhoseDestructorUsesTheTables) {
  // Captured by reference in the root stub's destructor callback, so the proxy assigned further
  // down is the one released during Close.
  std::shared_ptr<IProxy> proxyOfStub;  // held by a stub's implementation
  bool stubGone = false;
  handler->AddRootStub(&objects[0], std::make_shared<FakeStub>(0, &objects[0], nullptr, [&] {
    // An implementation letting go of its own proxy and
    // making a stub while the connection closes.
    proxyOfStub.reset();
    // Created while the end is closing; the StubCount of 0 after Close shows that such a latecomer
    // is not left behind in the table.
    StubMaker late{&objects[4]};
    handler->GetOrCreateStub(late.object, kInterface, late.Factory());
    stubGone = true;
  }));
  proxyOfStub =
      handler->GetOrCreateProxy(7, [&] { return std::make_shared<FakeProxy>(7, handler); });
  // Outlives Close because the test owns it. The table merely forgets it, and ProxyCount is 0
  // although the object still exists.
  auto heldByTest =
      handler->GetOrCreateProxy(8, [&] { return std::make_shared<FakeProxy>(8, handler); });

  WithinDeadline([&] { handler->Close(); });
  EXPECT_TRUE(stubGone);
  EXPECT_TRUE(handler->IsClosed());
  EXPECT_EQ(handler->StubCount(), 0u);
  EXPECT_EQ(handler->ProxyCount(), 0u);
  EXPECT_EQ(handler->closed, 1);
  EXPECT_EQ(handler->emptied, 0);  // closing is not a removal

  // A second Close must be harmless and must not notify again.
  handler->Close();
  EXPECT_EQ(handler->closed, 1);
  WithinDeadline([&] { heldByTest.reset(); });  // its release meets a closed end
}

TEST_F(ConnectionHandlerTest, ClosedEndHandsOutEntriesWithoutKeepingThem) {
  handler->Close();
  StubMaker maker{&objects[1]};
  auto stub = handler->GetOrCreateStub(maker.object, kInterface, maker.Factory());
  ASSERT_NE(stub, nullptr);
  auto root = std::make_shared<FakeStub>(0, &objects[0]);
  handler->AddRootStub(&objects[0], root);
  auto proxy =
      handler->GetOrCreateProxy(2, [&] { return std::make_shared<FakeProxy>(2, handler); });
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(handler->StubCount(), 0u);
  EXPECT_EQ(handler->ProxyCount(), 0u);
  EXPECT_EQ(handler->GetStub(0), nullptr);

  // A StubCount of 0 alone would not reveal a hidden owner. Once the test's pointers go, expired
  // watches prove that the handler kept none.
  std::weak_ptr<IStub> watchStub = stub, watchRoot = root;
  stub.reset();
  root.reset();
  EXPECT_TRUE(watchStub.expired());
  EXPECT_TRUE(watchRoot.expired());
}

TEST_F(ConnectionHandlerTest, LastRemovalReportsEmptyTablesOnce) {
  StubMaker maker{&objects[1]};
  auto stub = handler->GetOrCreateStub(maker.object, kInterface, maker.Factory());
  auto proxy =
      handler->GetOrCreateProxy(4, [&] { return std::make_shared<FakeProxy>(4, handler); });
  handler->DecreaseStubReferenceCount(stub, 1, kInterface);
  EXPECT_EQ(handler->emptied, 0);  // the proxy remains
  proxy.reset();
  EXPECT_EQ(handler->emptied, 1);
  // The entry left when the proxy died. A removal that finds nothing must not count as emptying
  // the tables again.
  handler->RemoveProxy(4);  // nothing left to remove
  EXPECT_EQ(handler->emptied, 1);

  // The same in the opposite order, proxy first and stub last, so that the report is seen to come
  // from whichever table empties second.
  proxy = handler->GetOrCreateProxy(4, [&] { return std::make_shared<FakeProxy>(4, handler); });
  stub = handler->GetOrCreateStub(maker.object, kInterface, maker.Factory());
  proxy.reset();
  EXPECT_EQ(handler->emptied, 1);  // the stub remains
  handler->DecreaseStubReferenceCount(stub, 1, kInterface);
  EXPECT_EQ(handler->emptied, 2);
}

TEST_F(ConnectionHandlerTest, ModuleIdsAreThePositionsInTheModuleList) {
  EXPECT_EQ(handler->GetModuleId("brix"), 0);
  EXPECT_EQ(handler->GetModuleId("plenum"), 1);
  EXPECT_EQ(handler->GetModuleId("facet"), 2);
  // Names match exactly, including case; a name outside the list gives 0xFF instead of a position.
  EXPECT_EQ(handler->GetModuleId("Brix"), 0xFF);
  EXPECT_EQ(handler->GetModuleId(""), 0xFF);
  EXPECT_TRUE(handler->IsServer());
  EXPECT_FALSE(std::make_shared<TableHandler>(false)->IsServer());
}

TEST_F(ConnectionHandlerTest, AllocateGivesAnEmptyStreamWithTheRoomAskedFor) {
  for (std::size_t size : {0u, 1u, 9u, 4096u}) {
    auto stream = handler->Allocate(size);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Size(), 0u);
    // Capacity may exceed the request, so this is a lower bound, while Size stays 0 until
    // something is written.
    EXPECT_GE(stream->Capacity(), size);
    handler->Free(std::move(stream));
  }
  handler->Free(nullptr);
}

// Many threads encoding one object and decoding one id at once: one stub,
// and counts that add up to the references handed out.
TEST_F(ConnectionHandlerTest, ConcurrentLookupsKeepTheCountsInStep) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> stubRuns{0};
  // Sized up front so that no thread makes the vector grow: each one writes only its own slots.
  std::vector<std::shared_ptr<IStub>> stubs(kThreads * kRounds);
  std::vector<std::shared_ptr<IProxy>> proxies(kThreads * kRounds);
  WithinDeadline([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds; ++r) {
          // Thread 2 in round 5 writes slot 2 * 200 + 5 = 405, so no two threads share an element.
          const int slot = t * kRounds + r;
          stubs[slot] = handler->GetOrCreateStub(&objects[1], kInterface, [&](std::int32_t id) {
            ++stubRuns;
            // Yielding inside the factory widens the window in which several threads find no entry
            // and start making one.
            std::this_thread::yield();
            return std::make_shared<FakeStub>(id, &objects[1]);
          });
          proxies[slot] = handler->GetOrCreateProxy(6, [&] {
            std::this_thread::yield();
            return std::make_shared<FakeProxy>(6, handler);
          });
        }
      });
    }
    // Joining first makes the threads' writes visible to the plain reads below.
    for (auto& thread : threads) thread.join();
  });
  auto stub = AsFake(handler->GetStub(stubs[0]->GetObjectId()));
  for (const auto& each : stubs) EXPECT_EQ(each, stub);
  // 8 threads of 200 rounds give 1600 references. One lost in a race would let the stub leave the
  // table while it is still in use.
  EXPECT_EQ(stub->count, kThreads * kRounds);
  EXPECT_EQ(handler->StubCount(), 1u);

  // Proxies made in a race may be distinct objects; their counts together
  // are the references decoded, so their releases give back exactly those.
  std::set<FakeProxy*> distinct;
  // The raw pointers stay valid because `proxies` holds its owning pointers to the end of the
  // test.
  for (const auto& each : proxies) distinct.insert(AsFake(each).get());
  int total = 0;
  for (FakeProxy* proxy : distinct) total += proxy->Count();
  EXPECT_EQ(total, kThreads * kRounds);
}

}  // namespace
}  // namespace wirro_test
