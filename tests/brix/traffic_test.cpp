// SPDX-License-Identifier: Apache-2.0
// What a process sees of its traffic, across a real socket within this
// test program: the statistics after a counted sequence of calls, the
// wire trace records of a nested call chain, a captured session read back
// by the inspector against a checked text, and the inspector fed malformed
// messages and captures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Inspector.h"
#include "brix/ConnectionState.h"
#include "brix/IDistributedRip.h"
#include "remote_support.h"
#include "vesk/vesk.h"
#include "wirro/ConnectionHandler.h"
#include "wirro/Statistics.h"
#include "wirro/WireTrace.h"
#include "wirro/socket/Socket.h"

namespace brix = tarn::iface::brix;
namespace fixtures = tarn::iface::brix::testing;
namespace vesk = tarn::kelpa::vesk;
namespace wirro = tarn::kelpa::wirro;
using namespace remote_test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// handleSignal calls the provider back before it answers (a nested call);
// handleOtherNumber fails, so that its caller gets the missing reply.
class Manager : public brix::IBitmapSurfaceManager {
 public:
  explicit Manager(std::shared_ptr<brix::IBitmapSurfaceProvider> provider)
      : provider_(std::move(provider)) {}
  void handleSignal() override {
    if (richCallBack) {
      provider_->handleGlobalParams(fixtures::FullGlobalParams());
      provider_->handleJobParams(11, fixtures::FullJobParams());
      provider_->handleFrame(12, fixtures::FullFrameParams(), fixtures::RichPlacedObjectList(2));
    }
    provider_->handleNumber(7);
  }
  void handleTextEntry(const std::string&, std::int32_t, std::int32_t, std::int32_t,
                       bool) override {}
  void handleNumber(std::int32_t) override {}
  void handleNumberAndText(std::int32_t, const std::string&) override {}
  void handleOtherNumber(std::int32_t) override { throw std::runtime_error("refuses"); }

  const std::shared_ptr<brix::IBitmapSurfaceProvider>& provider() const { return provider_; }

  bool richCallBack = false;

 private:
  std::shared_ptr<brix::IBitmapSurfaceProvider> provider_;
};

class Root : public brix::IDistributedRip {
 public:
  using IDistributedRip::RegisterServer;
  using IDistributedRip::UnregisterServer;
  std::shared_ptr<brix::IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<brix::IBitmapSurfaceProvider> provider) override {
    auto made = std::make_shared<Manager>(std::move(provider));
    made->richCallBack = richCallBack;
    manager = made;
    return made;
  }
  bool richCallBack = false;
  std::shared_ptr<Manager> manager;
};

Bytes ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Traffic : public ::testing::Test {
 protected:
  void SetUp() override {
    // Over the socket transport, whichever transport an earlier test left.
    previousTransport = wirro::GetRemoteTransport();
    if (!previousTransport) wirro::SetRemoteTransport(wirro::socket::MakeTransport());
    path = ::testing::TempDir() + "brix-traffic-" + std::to_string(::getpid()) + ".sock";
    Root::RegisterServer(root, "unix:" + path);
  }
  void TearDown() override {
    wirro::StopCapture();
    for (int level : {wirro::kTraceCalls, wirro::kTraceValues}) vesk::EnableLevel(level, false);
    Root::UnregisterServer();
    client.reset();
    manager.reset();
    wirro::SetRemoteTransport(previousTransport);
  }

  // A client connected over the socket, with its provider handed over.
  void Start() {
    client = brix::IDistributedRip::Connect("unix:" + path);
    ASSERT_NE(client, nullptr);
    manager = client->registerBitmapSurfaceProvider(provider);
    ASSERT_NE(manager, nullptr);
  }

  // A session as the demo's: the client hands over its provider, the server
  // sends the job's records back within the client's call.
  Bytes CaptureSession(const std::string& file, std::uint64_t cap) {
    root->richCallBack = true;
    EXPECT_TRUE(wirro::StartCapture(file, cap));
    EXPECT_TRUE(wirro::Capturing());
    client = brix::IDistributedRip::Connect("unix:" + path);
    manager = client->registerBitmapSurfaceProvider(provider);
    manager->handleTextEntry("demo client", 1, 2, 3, true);
    manager->handleSignal();
    manager->handleNumberAndText(3, "frame 3: 2 objects");
    wirro::StopCapture();  // before the proxies go: their releases race with the end
    EXPECT_FALSE(wirro::Capturing());
    return ReadAll(file);
  }

  std::shared_ptr<wirro::Transport> previousTransport;
  std::string path;
  std::shared_ptr<Root> root = std::make_shared<Root>();
  std::shared_ptr<RecordingProvider> provider = std::make_shared<RecordingProvider>();
  std::shared_ptr<brix::IDistributedRip> client;
  std::shared_ptr<brix::IBitmapSurfaceManager> manager;
};

std::uint64_t Sum(const wirro::LatencyHistogram& histogram) {
  std::uint64_t sum = 0;
  for (std::uint64_t count : histogram) sum += count;
  return sum;
}

TEST_F(Traffic, StatisticsCountACountedSequenceOfCallsOnBothEnds) {
  const wirro::ConnectionStatistics before = wirro::ProcessStatistics();
  Start();  // ROOT_QUERY and registerBitmapSurfaceProvider
  for (int i = 0; i < 3; ++i) manager->handleNumber(i);
  {
    Capture quiet;  // the failed call is reported; that is not under test here
    manager->handleOtherNumber(1);
  }
  manager->handleSignal();  // the server calls the provider's handleNumber within it

  const auto clientEnd = brix::ConnectionOf(client);
  ASSERT_NE(clientEnd, nullptr);
  const wirro::ConnectionStatistics mine = clientEnd->Statistics();
  // The program's calls; ROOT_QUERY is the library's own.
  EXPECT_EQ(mine.callsMade, 6u);
  EXPECT_EQ(mine.callsServed, 1u);
  EXPECT_EQ(mine.libraryCallsMade, 1u);
  EXPECT_EQ(mine.libraryCallsServed, 0u);
  ASSERT_NE(mine.Method("brix", 0), nullptr);
  EXPECT_TRUE(mine.Method("brix", 0)->libraryOwn);
  EXPECT_EQ(mine.Missing(wirro::MissingReply::kNoReply), 1u);
  EXPECT_EQ(mine.Missing(wirro::MissingReply::kTimedOut), 0u);
  EXPECT_EQ(mine.refusedFrames, 0u);
  // Requests: 9 bytes of header, 4 more for each int32 argument or reference.
  EXPECT_EQ(mine.bytesOut, 9u + 13u + 3 * 13u + 13u + 9u);
  // Replies: the root and the version text (4 + 4 + 5), the manager (4);
  // the served handleNumber's 13 bytes came in too.
  EXPECT_EQ(mine.bytesIn, 13u + 4u + 13u);

  const wirro::MethodStatistics* number = mine.Method("brix", 8);
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->interfaceName, "BitmapSurfaceManager");
  EXPECT_EQ(number->method, "handleNumber");
  EXPECT_EQ(number->made, 3u);
  EXPECT_EQ(number->served, 0u);
  EXPECT_EQ(Sum(number->madeLatency), 3u);
  const wirro::MethodStatistics* callback = mine.Method("brix", 18);
  ASSERT_NE(callback, nullptr);
  EXPECT_EQ(callback->served, 1u);
  EXPECT_EQ(Sum(callback->servedLatency), 1u);
  // The nested call lies within the call it was made for.
  const wirro::MethodStatistics* signal = mine.Method("brix", 6);
  ASSERT_NE(signal, nullptr);
  EXPECT_GE(signal->madeNanoseconds, callback->servedNanoseconds);

  const auto serverEnd = brix::ConnectionOf(root->manager->provider());
  ASSERT_NE(serverEnd, nullptr);
  const wirro::ConnectionStatistics theirs = serverEnd->Statistics();
  EXPECT_EQ(theirs.callsServed, 6u);
  EXPECT_EQ(theirs.callsMade, 1u);
  EXPECT_EQ(theirs.libraryCallsServed, 1u);
  EXPECT_EQ(theirs.bytesIn, mine.bytesOut);
  EXPECT_EQ(theirs.bytesOut, mine.bytesIn);
  ASSERT_NE(theirs.Method("brix", 10), nullptr);
  EXPECT_EQ(theirs.Method("brix", 10)->served, 1u);

  // Both ends are of this process; earlier tests' connections may still end.
  const wirro::ConnectionStatistics after = wirro::ProcessStatistics();
  EXPECT_GE(after.callsMade - before.callsMade, 7u);
  EXPECT_GE(after.callsServed - before.callsServed, 7u);
  EXPECT_GE(after.libraryCallsMade - before.libraryCallsMade, 1u);
  const std::string text = wirro::ToString(mine);
  EXPECT_NE(text.find("calls made 6, served 1 (the library's own: made 1, served 0)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("brix#8 BitmapSurfaceManager.handleNumber\n    made 3"), std::string::npos)
      << text;
  EXPECT_NE(text.find("not answered 1"), std::string::npos) << text;
}

// The two ends of an in-process connection count in one set of slots,
// each from its own side: every call of several threads at once is counted
// once as made and once as served, with the same bytes and durations.
TEST(InProcessTraffic, BothEndsCountEveryCallOfSeveralThreadsEachFromItsSide) {
  auto root = std::make_shared<Root>();
  Root::RegisterServer(root, "none");
  auto client = brix::IDistributedRip::Connect();
  ASSERT_NE(client, nullptr);
  auto manager = client->registerBitmapSurfaceProvider(std::make_shared<RecordingProvider>());
  ASSERT_NE(manager, nullptr);
  constexpr int kThreads = 4;
  constexpr int kCalls = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) manager->handleNumber(i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  manager->handleSignal();  // the server calls the provider's handleNumber within it
  constexpr std::uint64_t kNumbers = std::uint64_t{kThreads} * kCalls;

  const auto clientEnd = brix::ConnectionOf(client);
  const auto serverEnd = brix::ConnectionOf(root->manager->provider());
  ASSERT_NE(clientEnd, nullptr);
  ASSERT_NE(serverEnd, nullptr);
  const wirro::ConnectionStatistics mine = clientEnd->Statistics();
  const wirro::ConnectionStatistics theirs = serverEnd->Statistics();
  // registerBitmapSurfaceProvider, the numbers and the signal; and the
  // library's ROOT_QUERY.
  EXPECT_EQ(mine.callsMade, 1 + kNumbers + 1);
  EXPECT_EQ(mine.libraryCallsMade, 1u);
  EXPECT_EQ(mine.callsServed, 1u);
  EXPECT_EQ(mine.bytesOut, 9u + 13u + 13u * kNumbers + 9u);
  EXPECT_EQ(mine.bytesIn, 13u + 4u + 13u);
  EXPECT_EQ(theirs.callsServed, mine.callsMade);
  EXPECT_EQ(theirs.callsMade, mine.callsServed);
  EXPECT_EQ(theirs.libraryCallsServed, mine.libraryCallsMade);
  EXPECT_EQ(theirs.bytesIn, mine.bytesOut);
  EXPECT_EQ(theirs.bytesOut, mine.bytesIn);

  const wirro::MethodStatistics* made = mine.Method("brix", 8);
  const wirro::MethodStatistics* served = theirs.Method("brix", 8);
  ASSERT_NE(made, nullptr);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(made->method, "handleNumber");
  EXPECT_EQ(made->made, kNumbers);
  EXPECT_EQ(made->served, 0u);
  EXPECT_EQ(Sum(made->madeLatency), kNumbers);
  EXPECT_EQ(served->served, kNumbers);
  EXPECT_EQ(served->made, 0u);
  EXPECT_EQ(served->servedLatency, made->madeLatency);
  EXPECT_EQ(served->servedNanoseconds, made->madeNanoseconds);
  const wirro::MethodStatistics* callback = theirs.Method("brix", 18);
  ASSERT_NE(callback, nullptr);
  EXPECT_EQ(callback->made, 1u);
  ASSERT_NE(mine.Method("brix", 18), nullptr);
  EXPECT_EQ(mine.Method("brix", 18)->served, 1u);
  // The nested call lies within the call it was made for.
  ASSERT_NE(mine.Method("brix", 6), nullptr);
  EXPECT_GE(mine.Method("brix", 6)->madeNanoseconds, callback->madeNanoseconds);

  // Each end counts in the process's sum, also once both have ended.
  const wirro::ConnectionStatistics live = wirro::ProcessStatistics();
  manager.reset();
  client.reset();
  root->manager.reset();
  Root::UnregisterServer();
  const wirro::ConnectionStatistics ended = wirro::ProcessStatistics();
  EXPECT_GE(live.callsMade, mine.callsMade + theirs.callsMade);
  EXPECT_GE(ended.callsServed, mine.callsServed + theirs.callsServed);
  EXPECT_GE(ended.callsMade, live.callsMade);
}

// Keeps the wire trace records.
class WireTraces {
 public:
  WireTraces() {
    vesk::SetSink([this](const vesk::Record& record) {
      if (record.kind == vesk::Record::Kind::Trace && record.tag == "WIRRO") {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(record.text);
      }
    });
  }
  ~WireTraces() { vesk::SetSink(nullptr); }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// One wire trace record of a call answered with a reply, in its parts:
//   <connection>: call <out|in> <id> parent <id>: object <id> <Interface.method>
//   (brix#<id>), request <n> B, reply <n> B, <n> us: reply; arguments (...);
//   results ()
struct Seen {
  std::string end, direction;
  std::uint64_t call = 0, parent = 0;
  std::string method, arguments;
};

std::optional<Seen> ParseRecord(const std::string& text) {
  Seen seen;
  for (const char* end : {"BRIX client end to unix:", "BRIX server end on unix:"}) {
    if (text.rfind(end, 0) == 0) seen.end = std::string(end).substr(5, 13);
  }
  const std::size_t call = text.find(": call ");
  const std::size_t object = text.find(": object ");
  const std::size_t sizes = text.find(" (brix#");
  const std::size_t arguments = text.find(" us: reply; arguments ");
  const std::size_t results = text.rfind("; results ()");
  if (seen.end.empty() || call == std::string::npos || object == std::string::npos ||
      sizes == std::string::npos || arguments == std::string::npos ||
      results == std::string::npos || results + 12 != text.size()) {
    return std::nullopt;
  }
  std::istringstream ids(text.substr(call + 7, object - call - 7));
  std::string parentWord;
  ids >> seen.direction >> seen.call >> parentWord >> seen.parent;
  if (!ids || parentWord != "parent" || (seen.direction != "out" && seen.direction != "in")) {
    return std::nullopt;
  }
  const std::size_t method = text.find(' ', object + 9);
  seen.method = text.substr(method + 1, sizes - method - 1);
  const std::size_t values = arguments + 22;
  seen.arguments = text.substr(values, results - values);
  return seen;
}

TEST_F(Traffic, TheTraceHasOneRecordPerCallOnEachSideWithTheChainOfParents) {
  Start();
  WireTraces traces;
  vesk::EnableLevel(wirro::kTraceCalls, true);
  vesk::EnableLevel(wirro::kTraceValues, true);
  manager->handleSignal();
  vesk::EnableLevel(wirro::kTraceCalls, false);

  std::vector<Seen> seen;
  for (const std::string& text : traces.Texts()) {
    std::optional<Seen> parsed = ParseRecord(text);
    ASSERT_TRUE(parsed) << text;
    seen.push_back(*parsed);
  }
  // The served ends write theirs first: each call ends there before it ends
  // for its caller.
  ASSERT_EQ(seen.size(), 4u);
  const Seen& callbackServed = seen[0];
  const Seen& callbackMade = seen[1];
  const Seen& signalServed = seen[2];
  const Seen& signalMade = seen[3];
  EXPECT_EQ(signalMade.end, "client end to");
  EXPECT_EQ(signalMade.direction, "out");
  EXPECT_EQ(signalMade.method, "BitmapSurfaceManager.handleSignal");
  EXPECT_EQ(signalMade.parent, 0u);
  EXPECT_EQ(signalServed.end, "server end on");
  EXPECT_EQ(signalServed.direction, "in");
  EXPECT_EQ(signalServed.call, signalMade.call);
  EXPECT_EQ(callbackMade.end, "server end on");
  EXPECT_EQ(callbackMade.direction, "out");
  EXPECT_EQ(callbackMade.method, "BitmapSurfaceProvider.handleNumber");
  EXPECT_EQ(callbackMade.arguments, "(value=7)");
  // The callback names the call it is made for: the client's, which the
  // server is serving.
  EXPECT_EQ(callbackMade.parent, signalMade.call);
  EXPECT_EQ(callbackServed.end, "client end to");
  EXPECT_EQ(callbackServed.call, callbackMade.call);
  EXPECT_EQ(callbackServed.parent, signalMade.call);
  EXPECT_EQ(provider->calls, std::vector<std::string>{"handleNumber(7)"});
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

TEST_F(Traffic, ACapturedSessionReadsBackAsTheCheckedText) {
  const std::string file =
      ::testing::TempDir() + "brix-traffic-" + std::to_string(::getpid()) + ".cap";
  const Bytes captured = CaptureSession(file, wirro::kDefaultCaptureBytes);
  brix_inspect::Options options;
  options.times = false;
  const brix_inspect::Result result = brix_inspect::InspectCapture(captured, options);
  EXPECT_EQ(result.exitCode, 0) << result.error;
  const std::string text = Replace(result.out, path, "SOCKET");

  const std::string golden = std::string(BRIX_GOLDEN_DIR) + "/capture_session.txt";
  if (std::getenv("BRIX_UPDATE_GOLDEN") != nullptr) std::ofstream(golden) << text;
  const Bytes expected = ReadAll(golden);
  EXPECT_EQ(text, std::string(expected.begin(), expected.end()))
      << "regenerate with BRIX_UPDATE_GOLDEN=1 when the change is meant";

  // The same frames for machines: one JSON object per frame.
  options.json = true;
  const brix_inspect::Result json = brix_inspect::InspectCapture(captured, options);
  EXPECT_EQ(json.exitCode, 0);
  std::size_t lines = 0;
  for (char c : json.out) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, 36u);  // nine calls, each seen four times: both ends of both frames
  EXPECT_NE(json.out.find(R"("method": "handleFrame", "methodId": 15)"), std::string::npos);

  // Cut at every byte, the capture shows the frames before the cut and,
  // unless the cut falls between records, says where the rest was lost.
  for (std::size_t size = 0; size < captured.size(); ++size) {
    const brix_inspect::Result cut =
        brix_inspect::InspectCapture(std::span<const std::uint8_t>(captured.data(), size), options);
    ASSERT_EQ(json.out.compare(0, cut.out.size(), cut.out), 0) << size;
    // Cut between records, it is a shorter capture.
    if (cut.exitCode != 0) {
      ASSERT_FALSE(cut.error.empty()) << size;
    }
  }
  ::unlink(file.c_str());
}

TEST_F(Traffic, ACaptureStopsAtItsCapWithWholeRecords) {
  const std::string file =
      ::testing::TempDir() + "brix-traffic-cap-" + std::to_string(::getpid()) + ".cap";
  const Bytes captured = CaptureSession(file, 1000);
  EXPECT_LE(captured.size(), 1000u);
  EXPECT_GT(captured.size(), 16u);
  const brix_inspect::Result result = brix_inspect::InspectCapture(captured, {});
  EXPECT_EQ(result.exitCode, 0) << result.error;
  ::unlink(file.c_str());
}

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(Inspector, MalformedMessagesAreShownUpToTheirFault) {
  struct Case {
    const char* name;
    std::string hex;
    std::optional<std::int32_t> replyOf;
    int exitCode;
    const char* shows;
  };
  const std::vector<Case> cases = {
      {"a whole request",
       "01000000"
       "00"
       "08000000"
       "2a000000",
       {},
       0,
       "value: 42"},
      {"a request cut inside its header",
       "0100000000",
       {},
       1,
       "ends inside its header of object, module and method id (5 of 9 bytes)"},
      {"an argument cut short",
       "01000000"
       "00"
       "09000000"
       "05000000"
       "03000000"
       "61",
       {},
       1,
       "fault at offset 17 (in the value from offset 13): cannot decode text"},
      {"bytes after the last argument",
       "01000000"
       "00"
       "08000000"
       "2a000000"
       "ff",
       {},
       1,
       "fault at offset 13: 1 bytes after the last value"},
      {"an unknown method",
       "01000000"
       "00"
       "63000000",
       {},
       1,
       "method id 99 is no method"},
      {"a text longer than the message",
       "01000000"
       "00"
       "09000000"
       "01000000"
       "ffffff7f",
       {},
       1,
       "fault at offset 17 (in the value from offset 13): cannot decode text: ByteStream::Read: "
       "2147483647 bytes asked, 0 remain"},
      {"a reply",
       "05000000"
       "05000000"
       "312e322e30",
       0, 0, "version: 1.2.0"},
      {"a reply cut short",
       "05000000"
       "05000000"
       "312e",
       0, 1, "cannot decode version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const brix_inspect::Result result =
        brix_inspect::InspectMessage(FromHex(c.hex), c.replyOf, brix_inspect::Options{});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out;
    EXPECT_NE(result.out.find(c.shows), std::string::npos) << result.out;
  }
}

TEST(Inspector, EveryCutOfARichMessageDecodesUpToTheCutAndNoGarbageCrashesIt) {
  // handleFrame with full records and a list, as a proxy sends it.
  auto handler = std::make_shared<Handler>(true);
  auto proxy = std::make_shared<brix::BitmapSurfaceProviderProxy>(1, handler);
  proxy->handleFrame(12, fixtures::FullFrameParams(), fixtures::RichPlacedObjectList(3));
  ASSERT_EQ(handler->Requests().size(), 1u);
  const Bytes message = handler->Requests()[0];
  const brix_inspect::Result whole = brix_inspect::InspectMessage(message, {}, {});
  ASSERT_EQ(whole.exitCode, 0) << whole.out;
  EXPECT_NE(whole.out.find("placedObjects: list of 3"), std::string::npos) << whole.out;

  for (std::size_t size = 9; size < message.size(); ++size) {
    const brix_inspect::Result cut =
        brix_inspect::InspectMessage(std::span(message.data(), size), {}, {});
    ASSERT_EQ(cut.exitCode, 1) << size;
    const std::size_t fault = cut.out.find("fault at offset ");
    ASSERT_NE(fault, std::string::npos) << cut.out;
    EXPECT_LE(std::stoul(cut.out.substr(fault + 16)), size);
  }
  // Every byte flipped in turn: shown, whatever it decodes to.
  for (std::size_t at = 9; at < message.size(); ++at) {
    Bytes changed = message;
    changed[at] ^= 0xA5;
    const brix_inspect::Result result = brix_inspect::InspectMessage(changed, {}, {});
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1);
  }
  const brix_inspect::Result notACapture = brix_inspect::InspectCapture(message, {});
  EXPECT_EQ(notACapture.exitCode, 3);
  EXPECT_NE(notACapture.error.find("not a capture file"), std::string::npos);
}

}  // namespace
