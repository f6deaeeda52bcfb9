// SPDX-License-Identifier: Apache-2.0
// What the three interfaces' companions share, checked for each interface:
// the stubs' bookkeeping and fault reports (with their exact sites), the
// reference codecs' home-side rules, their refusals and their decoding
// failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brix/IDistributedRip.h"
#include "remote_support.h"

namespace brix = tarn::iface::brix;
using namespace remote_test;
using ConnectionHandlerPtr = std::shared_ptr<wirro::ConnectionHandler>;

namespace {

// Serves only as an object to refer to: no test here calls its operation, so the empty result is
// never used.
struct NullRip : brix::IDistributedRip {
  std::shared_ptr<brix::IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<brix::IBitmapSurfaceProvider>) override {
    return nullptr;
  }
};

// One interface as these tests see it. Operations are type-erased so that
// one table drives every check.
struct Companions {
  std::string name;
  // Tells which side of a connection holds the real objects and their stubs; the opposite side
  // holds proxies. It is true for two interfaces and false for BitmapSurfaceProvider, so both
  // directions get tested.
  bool homeIsServer;
  std::int32_t releaseId;
  std::int32_t addRefId;
  // An operation of the interface.
  std::int32_t operationId;
  // Ids this interface's stub must not accept. They include ids that belong to the other
  // interfaces as well as values such as -1.
  std::vector<std::int32_t> foreignIds;
  int addRefLine;
  int unsupportedLine;
  int negativeCountLine;
  // A new implementation object.
  std::function<std::shared_ptr<void>()> makeObject;
  std::function<std::shared_ptr<wirro::IStub>(std::int32_t, std::shared_ptr<void>,
                                              ConnectionHandlerPtr)>
      makeStub;
  // A proxy, as the IPC library holds it and as the interface.
  std::function<std::shared_ptr<wirro::IProxy>(std::int32_t, ConnectionHandlerPtr)> makeProxy;
  // Gives null if the proxy does not implement the interface, as the cast behind it is dynamic.
  std::function<std::shared_ptr<void>(std::shared_ptr<wirro::IProxy>)> asObject;
  std::function<void(const std::shared_ptr<wirro::ByteStream>&, std::shared_ptr<void>,
                     const ConnectionHandlerPtr&)>
      encode;
  // Decodes one reference and tells whether it resolved.
  std::function<std::shared_ptr<void>(const std::shared_ptr<wirro::ByteStream>&,
                                      const ConnectionHandlerPtr&)>
      decode;

  // Each call makes a new handler, so two calls stand for two separate connections with their own
  // stubs and proxies.
  std::shared_ptr<Handler> Home() const { return MakeHandler(homeIsServer, 0); }
  std::shared_ptr<Handler> Other() const { return MakeHandler(!homeIsServer, 0); }
  // Builds the full place of a report. For DistributedRip and Receive the function reads
  // tarn::iface::brix::DistributedRipStub::Receive.
  Site StubSite(const char* function, int line, const char* text) const {
    return {"src\\" + name + "Stub", line,
            "tarn::iface::brix::" + name + "Stub::" + std::string(function), text};
  }
  Site MarshallerSite(const char* function, int line, const std::string& text) const {
    return {"src\\" + name + "Marshaller", line,
            "tarn::iface::brix::" + name + "Marshaller::" + std::string(function), text};
  }
};

// Turns one interface's five types into a row without template parameters. The lambdas capture
// nothing; the types live in their code, and callers only pass untyped pointers.
template <class I, class Impl, class Stub, class Proxy, class Marshaller>
Companions Describe(std::string name, bool homeIsServer, std::int32_t releaseId,
                    std::int32_t operationId, std::vector<std::int32_t> foreignIds, int addRefLine,
                    int unsupportedLine, int negativeCountLine) {
  Companions c;
  c.name = std::move(name);
  c.homeIsServer = homeIsServer;
  c.releaseId = releaseId;
  // Holds for all three interfaces: RELEASE and ADD_REF are 1 and 2, 4 and 5, 11 and 12.
  c.addRefId = releaseId + 1;
  c.operationId = operationId;
  c.foreignIds = std::move(foreignIds);
  c.addRefLine = addRefLine;
  c.unsupportedLine = unsupportedLine;
  c.negativeCountLine = negativeCountLine;
  c.makeObject = [] { return std::static_pointer_cast<void>(std::make_shared<Impl>()); };
  c.makeStub = [](std::int32_t id, std::shared_ptr<void> object, ConnectionHandlerPtr handler) {
    return std::static_pointer_cast<wirro::IStub>(
        std::make_shared<Stub>(id, std::static_pointer_cast<I>(object), std::move(handler)));
  };
  c.makeProxy = [](std::int32_t id, ConnectionHandlerPtr handler) {
    return std::static_pointer_cast<wirro::IProxy>(std::make_shared<Proxy>(id, std::move(handler)));
  };
  // The cast must go from the proxy base to the interface before the type is erased. The two bases
  // may lie at different addresses, and encode later reads the untyped pointer as an I.
  c.asObject = [](std::shared_ptr<wirro::IProxy> proxy) {
    return std::static_pointer_cast<void>(std::dynamic_pointer_cast<I>(proxy));
  };
  c.encode = [](const std::shared_ptr<wirro::ByteStream>& stream, std::shared_ptr<void> object,
                const ConnectionHandlerPtr& handler) {
    Marshaller::Encode(stream, std::static_pointer_cast<I>(object), handler);
  };
  c.decode = [](const std::shared_ptr<wirro::ByteStream>& stream,
                const ConnectionHandlerPtr& handler) {
    return std::static_pointer_cast<void>(Marshaller::Decode(stream, handler));
  };
  return c;
}

// Built on first use and then shared, so a row keeps its address for the whole run. The test of
// unresolved ids relies on that when it compares row addresses.
const std::vector<Companions>& AllInterfaces() {
  // After the name and the side, each row gives the RELEASE id, an operation id, the foreign ids,
  // and the report lines for ADD_REF, unsupported methods and negative counts.
  static const std::vector<Companions> all = {
      Describe<brix::IDistributedRip, NullRip, brix::DistributedRipStub, brix::DistributedRipProxy,
               brix::DistributedRipMarshaller>("DistributedRip", true, 1, 3, {4, 6, 11, 13, 19, -1},
                                               76, 111, 129),
      Describe<brix::IBitmapSurfaceManager, RecordingManager, brix::BitmapSurfaceManagerStub,
               brix::BitmapSurfaceManagerProxy, brix::BitmapSurfaceManagerMarshaller>(
          "BitmapSurfaceManager", true, 4, 6, {0, 3, 11, 16, 19, -1}, 63, 160, 178),
      Describe<brix::IBitmapSurfaceProvider, RecordingProvider, brix::BitmapSurfaceProviderStub,
               brix::BitmapSurfaceProviderProxy, brix::BitmapSurfaceProviderMarshaller>(
          "BitmapSurfaceProvider", false, 11, 16, {0, 1, 3, 6, 10, 19, 0x7FFFFFFF}, 63, 176, 194),
  };
  return all;
}

// Three encodings of one object leave a single stub with a count of 3. Releasing 2 leaves 1 and
// keeps the stub; releasing 1 more reaches 0 and removes it from the handler.
TEST(Stubs, AnswerReleaseWithAnEmptyReplyAndLeaveAtZero) {
  for (const auto& c : AllInterfaces()) {
    SCOPED_TRACE(c.name);
    Capture capture;
    auto home = c.Home();
    auto object = c.makeObject();
    auto stream = std::make_shared<wirro::ByteStream>();
    c.encode(stream, object, home);
    c.encode(stream, object, home);
    c.encode(stream, object, home);
    // Only the first of the three written ids is read, since they are all the same.
    auto stub = home->GetStub(brix::Int32Marshaller::Decode(stream, home));
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(stub->GetObject(), object.get());
    EXPECT_TRUE(stub->IsValid());

    // The request is a zero byte, the method id and then the number of references to give back.
    auto reply = stub->Receive(home->Incoming(Concat({Bytes{0}, Int(c.releaseId), Int(2)})), home);
    ASSERT_NE(reply, nullptr);
    // A RELEASE is answered with a reply of no bytes, which is not the same as the null returned
    // for a refused request.
    EXPECT_EQ(reply->Size(), 0u);
    EXPECT_EQ(home->StubCount(), 1u);
    // The handler drops the stub during this call; the local pointer keeps it alive until the test
    // is done.
    stub->Receive(home->Incoming(Concat({Bytes{0}, Int(c.releaseId), Int(1)})), home);
    EXPECT_EQ(home->StubCount(), 0u);
    EXPECT_EQ(home->AllocatedCount(), home->FreedCount() + 2);  // the two replies
    // Reaching exactly zero is the normal end of a stub and must not be reported.
    EXPECT_TRUE(capture.Fatals().empty());
  }
}

// No request may raise the count: references are added by encoding on the home side, so an ADD_REF
// from the wire is reported as a fault and changes nothing on the handler.
TEST(Stubs, ReportAddRefAndGiveNoReply) {
  for (const auto& c : AllInterfaces()) {
    SCOPED_TRACE(c.name);
    Capture capture;
    auto home = c.Home();
    auto stub = c.makeStub(3, c.makeObject(), home);
    EXPECT_EQ(stub->Receive(home->Incoming(Concat({Bytes{0}, Int(c.addRefId)})), home), nullptr);
    ExpectOnlyReport(capture, c.StubSite("Receive", c.addRefLine, "ADD_REF should not occur!"));
    // The request is left to the IPC library.
    EXPECT_EQ(home->FreedCount(), 0u);
  }
}

TEST(Stubs, ReportEveryIdOfAnotherInterfaceAsUnsupported) {
  for (const auto& c : AllInterfaces()) {
    for (std::int32_t id : c.foreignIds) {
      SCOPED_TRACE(c.name + " id " + std::to_string(id));
      // A new capture for each id makes sure that every single id produces its own report.
      Capture capture;
      auto home = c.Home();
      auto stub = c.makeStub(3, c.makeObject(), home);
      EXPECT_EQ(stub->Receive(home->Incoming(Concat({Bytes{0}, Int(id)})), home), nullptr);
      ExpectOnlyReport(capture, c.StubSite("Receive", c.unsupportedLine, "Unsupported method"));
    }
  }
}

// A stub made by hand starts with a count of 1, so releasing 3 leaves -2. The count is not put
// back to zero.
TEST(Stubs, ReleaseBeyondTheCountLeavesItNegativeAndReports) {
  for (const auto& c : AllInterfaces()) {
    SCOPED_TRACE(c.name);
    auto home = c.Home();
    auto stub = c.makeStub(3, c.makeObject(), home);
    const Site negative =
        c.StubSite("DecreaseReferenceCount", c.negativeCountLine, "Negative reference count");
    {
      // The inner block ends this capture before the next one begins, so each step is checked for
      // exactly one report.
      Capture capture;
      stub->Receive(home->Incoming(Concat({Bytes{0}, Int(c.releaseId), Int(3)})), home);
      ExpectOnlyReport(capture, negative);
    }
    Capture capture;
    // Subtracting 0 reads the count without changing it, but the report is repeated because the
    // count is still negative.
    EXPECT_EQ(stub->DecreaseReferenceCount(0), -2);
    ExpectOnlyReport(capture, negative);
  }
}

// Only a stub made by hand can lack its object; it must not call through an
// empty pointer.
TEST(Stubs, WithoutAnObjectRefuseOperations) {
  for (const auto& c : AllInterfaces()) {
    SCOPED_TRACE(c.name);
    auto home = c.Home();
    auto stub = c.makeStub(3, nullptr, home);
    EXPECT_EQ(stub->GetObject(), nullptr);
    // The id is a valid operation here, so the refusal comes from the missing object and not from
    // the method lookup.
    EXPECT_THROW(stub->Receive(home->Incoming(Concat({Bytes{0}, Int(c.operationId)})), home),
                 std::logic_error);
  }
}

// A count from the wire must not overflow the stub's count.
TEST(Stubs, ExtremeCountsSaturate) {
  for (const auto& c : AllInterfaces()) {
    SCOPED_TRACE(c.name);
    Capture capture;
    auto stub = c.makeStub(3, c.makeObject(), c.Home());
    // Subtracting the smallest value means 1 + 2147483648, one step of two past the maximum, so
    // the count stops at 2147483647.
    EXPECT_EQ(stub->DecreaseReferenceCount(std::numeric_limits<std::int32_t>::min()),
              std::numeric_limits<std::int32_t>::max());
    // Checked at this point because the count goes below zero further down, which is a reported
    // fault.
    EXPECT_TRUE(capture.Fatals().empty());
    // Continues from the saturated count: the maximum minus itself is 0, and the next call gives
    // -2147483647, which still fits.
    EXPECT_EQ(stub->DecreaseReferenceCount(std::numeric_limits<std::int32_t>::max()), 0);
    EXPECT_EQ(stub->DecreaseReferenceCount(std::numeric_limits<std::int32_t>::max()),
              -std::numeric_limits<std::int32_t>::max());
    // The exact result would be -4294967294, so the count stops at the smallest 32-bit value.
    EXPECT_EQ(stub->DecreaseReferenceCount(std::numeric_limits<std::int32_t>::max()),
              std::numeric_limits<std::int32_t>::min());
  }
}

// Identity decides, not type: the same object gets the same id again, while a second object of the
// same class gets its own.
TEST(References, HomeSideWritesOneIdPerObjectPerConnection) {
  for (const auto& c : AllInterfaces()) {
    SCOPED_TRACE(c.name);
    auto home = c.Home();
    auto otherConnection = c.Home();
    auto object = c.makeObject();
    auto stream = std::make_shared<wirro::ByteStream>();
    c.encode(stream, object, home);
    c.encode(stream, c.makeObject(), home);
    c.encode(stream, object, home);
    // Reading a plain number needs no connection, so the ids can be taken out without resolving
    // them.
    const auto first = brix::Int32Marshaller::Decode(stream, nullptr);
    const auto second = brix::Int32Marshaller::Decode(stream, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(brix::Int32Marshaller::Decode(stream, nullptr), first);
    EXPECT_EQ(home->StubCount(), 2u);

    // Another connection makes its own stub.
    c.encode(stream, object, otherConnection);
    EXPECT_EQ(otherConnection->StubCount(), 1u);

    // The id reads back as the object itself.
    auto ids = std::make_shared<wirro::ByteStream>(Concat({Int(first), Int(second)}));
    // On the home side an id leads straight back to the implementation object, with no proxy in
    // between. Each call reads one id, so the next line resolves the second object.
    EXPECT_EQ(c.decode(ids, home), object);
    EXPECT_NE(c.decode(ids, home), nullptr);
  }
}

TEST(References, OtherSideReadsAnIdAsOneProxyAndWritesItBack) {
  for (const auto& c : AllInterfaces()) {
    SCOPED_TRACE(c.name);
    auto other = c.Other();
    // The same id twice stands for two references handed over by the home side, which must be
    // counted even though they share one proxy.
    auto stream = std::make_shared<wirro::ByteStream>(Concat({Int(7), Int(7)}));
    auto a = c.decode(stream, other);
    auto b = c.decode(stream, other);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(other->ProxyCount(), 1u);
    auto out = std::make_shared<wirro::ByteStream>();
    c.encode(out, a, other);
    // A proxy is written as the id it came with. This makes no new stub and does not alter the
    // number of references owed.
    EXPECT_EQ(out->Bytes(), Int(7));
    // Two references received: both go back in one RELEASE.
    a.reset();
    b.reset();
    // The RELEASE is sent when the last pointer goes, not once per pointer, and its count of 2
    // matches the two decoded ids.
    ASSERT_EQ(other->Requests().size(), 1u);
    EXPECT_EQ(other->Requests()[0], Concat({Header(7, 0, c.releaseId), Int(2)}));
    EXPECT_EQ(other->ProxyCount(), 0u);
  }
}

// An id means something only on the connection that issued it, so the side without the objects can
// pass back nothing but its own proxies.
TEST(References, OtherSideRefusesWhatIsNotAProxyOfTheConnection) {
  for (const auto& c : AllInterfaces()) {
    SCOPED_TRACE(c.name);
    auto other = c.Other();
    struct Refused {
      const char* label;
      std::shared_ptr<void> object;
      std::shared_ptr<Handler> handler;
      std::string why;
    };
    // Each row differs in one respect from a valid call. The last has a real proxy but a null
    // handler, so the missing connection is what gets reported.
    const std::vector<Refused> refused = {
        {"empty", nullptr, other, "empty reference"},
        {"own object", c.makeObject(), other, "not a proxy of this connection"},
        {"proxy of another connection", c.asObject(c.makeProxy(7, c.Other())), other,
         "not a proxy of this connection"},
        {"no connection", c.asObject(c.makeProxy(7, c.Other())), nullptr, "no connection"},
    };
    for (const auto& r : refused) {
      SCOPED_TRACE(r.label);
      Capture capture;
      auto stream = std::make_shared<wirro::ByteStream>();
      EXPECT_THROW(c.encode(stream, r.object, r.handler), std::invalid_argument);
      // The refusal comes before any write, so the caller's stream is left without half a message.
      EXPECT_EQ(stream->Size(), 0u);
      ExpectOnlyReport(capture,
                       c.MarshallerSite("Encode", 41, "Cannot encode " + c.name + ": " + r.why));
    }
    // A refused local object must not be registered as a stub on the wrong side.
    EXPECT_EQ(other->StubCount(), 0u);
  }
}

// The home side would accept any other object and make a stub for it, so the empty pointer must be
// caught before that happens.
TEST(References, HomeSideRefusesAnEmptyReference) {
  for (const auto& c : AllInterfaces()) {
    SCOPED_TRACE(c.name);
    Capture capture;
    auto home = c.Home();
    auto stream = std::make_shared<wirro::ByteStream>();
    EXPECT_THROW(c.encode(stream, nullptr, home), std::invalid_argument);
    EXPECT_EQ(stream->Size(), 0u);
    EXPECT_EQ(home->StubCount(), 0u);
    ExpectOnlyReport(
        capture, c.MarshallerSite("Encode", 41, "Cannot encode " + c.name + ": empty reference"));
  }
}

TEST(References, IdsThatResolveToNoObjectOfTheInterfaceAreReportedAndReadEmpty) {
  for (const auto& c : AllInterfaces()) {
    SCOPED_TRACE(c.name);
    // All five causes share one report that does not say which applied; the trace label tells the
    // cases apart when one fails.
    const Site failed = c.MarshallerSite("Decode", 59, "Failed to decode " + c.name);
    // An object of another interface under the id on each side.
    const auto& foreign = AllInterfaces()[&c == &AllInterfaces()[0] ? 1 : 0];
    auto home = c.Home();
    auto foreignObject = foreign.makeObject();
    // Places the foreign stub under id 0, which the second case below decodes.
    home->AddRootStub(foreignObject.get(), foreign.makeStub(0, foreignObject, home));
    auto other = c.Other();
    auto foreignProxy = foreign.makeProxy(8, other);
    // The factory hands over the proxy already made, so id 8 is taken by a proxy of the wrong
    // interface.
    other->GetOrCreateProxy(8, [&] { return foreignProxy; });
    auto withoutObject = c.Home();
    withoutObject->AddRootStub(nullptr, c.makeStub(0, nullptr, withoutObject));

    struct Unresolved {
      const char* label;
      std::int32_t id;
      ConnectionHandlerPtr handler;
    };
    const std::vector<Unresolved> cases = {
        {"no stub with the id", 99, home},
        {"a stub of another interface", 0, home},
        {"a stub without an object", 0, withoutObject},
        {"a proxy of another interface", 8, other},
        {"no connection", 1, nullptr},
    };
    for (const auto& u : cases) {
      SCOPED_TRACE(u.label);
      Capture capture;
      auto in = std::make_shared<wirro::ByteStream>(Int(u.id));
      // Unlike encoding, a failed decoding does not throw: it reports and returns an empty
      // reference.
      EXPECT_EQ(c.decode(in, u.handler), nullptr);
      // The id is consumed even when it resolves to nothing, so values that follow it in a message
      // would still be read from the right place.
      EXPECT_EQ(in->Remaining(), 0u);
      ExpectOnlyReport(capture, failed);
    }
  }
}

}  // namespace
