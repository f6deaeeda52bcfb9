// SPDX-License-Identifier: Apache-2.0
// The server under attack, across real processes: process_server with its
// default settings, the attackers of hostile_peer, and beside them a
// well-behaved client (hostile_peer probe) whose every job must be served,
// none taking over a second. Counts and sizes are those the server must
// take; under a sanitizer, which makes every thread and byte dearer, the
// heaviest are scaled down.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTest.h"
#include "RawPeer.h"
#include "socket/Wire.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HOSTILE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HOSTILE_SANITIZED 1
#endif
#endif
#ifndef HOSTILE_SANITIZED
#define HOSTILE_SANITIZED 0
#endif
#if defined(__SANITIZE_THREAD__)
#define HOSTILE_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HOSTILE_THREAD_SANITIZED 1
#endif
#endif
#ifndef HOSTILE_THREAD_SANITIZED
#define HOSTILE_THREAD_SANITIZED 0
#endif

namespace process_test {
namespace {

namespace wire = tarn::kelpa::wirro::socket::wire;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr bool kSanitized = HOSTILE_SANITIZED != 0;
// ThreadSanitizer keeps a shadow of every byte the server touches, which
// its RSS counts: a bound on memory means nothing there (the other builds
// check it), while the flood itself still meets the race detector.
constexpr bool kThreadSanitized = HOSTILE_THREAD_SANITIZED != 0;
// No client shall wait for the server to leave, so none stops it by leaving.
constexpr int kForever = 1000000;

// What the well-behaved client saw.
struct Served {
  long calls = 0;
  long failed = 0;
  long stalls = 0;
  long maxUs = 0;
  long medianUs = 0;
  long p99Us = 0;
};

class HostileTest : public ProcessTest {
 protected:
  Process& Peer(const std::vector<std::string>& args) { return Start(HOSTILE_PEER, args); }

  // The well-behaved client, once it has run its first job.
  Process& StartProbe() {
    Process& probe = Peer({"probe", StopFile(), "120"});
    EXPECT_TRUE(probe.Line("ready")) << probe.Output() << probe.Errors();
    return probe;
  }
  // Stops the well-behaved client (and whatever else watches the stop file)
  // and checks how it was served.
  void ExpectServedWell(Process& probe) {
    std::ofstream(StopFile()).put('\n');
    const auto code = probe.Wait(20s);
    ASSERT_TRUE(code) << "the well-behaved client did not finish: a call of it stalled\n"
                      << probe.Output() << probe.Errors();
    EXPECT_EQ(*code, 0) << probe.Output() << probe.Errors();
    const auto line = probe.Line("calls ", 1s);
    ASSERT_TRUE(line) << probe.Output() << probe.Errors();
    std::cout << "well-behaved client: " << *line << std::endl;
    Served served;
    std::string word;
    std::istringstream in(*line);
    in >> word >> served.calls >> word >> served.failed >> word >> served.stalls >> word >>
        served.maxUs >> word >> served.medianUs >> word >> served.p99Us;
    EXPECT_EQ(served.failed, 0) << *line << "\n" << probe.Errors();
    EXPECT_EQ(served.stalls, 0) << *line;
    EXPECT_LT(served.maxUs, 1'000'000) << *line;
  }
  std::string StopFile() const { return dir_ + "/stop"; }
  void ExpectAllConnectWhileBusy(int load, int burst);

  static long Threads(Process& process) {
    return StatusField(process.Pid(), "Threads").value_or(-1);
  }
  static long MiB(Process& process, const char* field) {
    const auto kib = StatusField(process.Pid(), field);
    return kib ? *kib / 1024 : -1;
  }
};

TEST_F(HostileTest, NestingFromTheWireCannotCrashEitherSide) {
  struct Case {
    const char* mode;
    int depth;
    // The attacker nests on a stack of gigabytes: the server's stack is
    // tried, whatever the client's would bear. Otherwise the client's own
    // stack is tried as well.
    bool deepStack;
  };
  // A callback's handler calling the server again, and two handlers calling
  // each other, far beyond any real chain.
  const std::vector<Case> cases = {
      {"nest-signal", 20001, true},  {"nest-signal", 100000, true},  {"nest-number", 20001, true},
      {"nest-number", 100000, true}, {"nest-signal", 100000, false}, {"nest-number", 100000, false},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.mode) + " " + std::to_string(c.depth) +
                             (c.deepStack ? " on a deep stack" : "");
    SCOPED_TRACE(name);
    Process& server = Server(kForever);
    Process& probe = StartProbe();
    std::vector<std::string> args = {c.mode, std::to_string(c.depth)};
    if (c.deepStack) args.push_back("deep-stack");
    Process& attacker = Peer(args);
    const auto code = attacker.Wait(60s);
    EXPECT_EQ(code, 0) << (attacker.Running() ? "the nesting client is still running"
                                              : "the nesting client crashed")
                       << "\n"
                       << attacker.Output() << attacker.Errors().substr(0, 2000);
    const auto nested = attacker.Line("nested ", 1s);
    std::cout << name << ": " << (nested ? *nested : std::string("the client did not finish"))
              << (server.Running() ? ", the server runs" : ", the server crashed") << std::endl;
    EXPECT_TRUE(server.Running()) << "the server crashed\n" << server.Errors().substr(0, 2000);
    ExpectServedWell(probe);
    server.Kill();
    std::filesystem::remove(StopFile());
  }
}

// The serving threads are bounded at 256 (the default), the probe's
// included: with the probe connected (its serving thread, or one kept for
// it, counted), the attack adds at most 255 threads.
TEST_F(HostileTest, CallsParkedOnManyConnectionsKeepTheServerAt256ServingThreads) {
  const int connections = kSanitized ? 100 : 200;
  Process& server = Server(kForever);
  Process& probe = StartProbe();
  const long before = Threads(server);
  Process& attacker = Peer({"park", std::to_string(connections), "8"});
  const auto parked = attacker.Line("parked ", 60s);
  ASSERT_TRUE(parked) << attacker.Output() << attacker.Errors();
  std::this_thread::sleep_for(1s);  // the probe's jobs beside the parked calls
  const long threads = Threads(server);
  std::cout << "server threads: " << threads << " (" << before << " before) with " << *parked
            << std::endl;
  EXPECT_GT(threads, 0) << "the server is gone\n" << server.Errors().substr(0, 2000);
  EXPECT_LE(threads - before, 255) << *parked << " callbacks on " << connections << " connections";
  ExpectServedWell(probe);
}

TEST_F(HostileTest, LargeRequestsQueuedOnOneConnectionKeepTheServerUnder256MiB) {
  // Under AddressSanitizer freed memory is held for a while (a short while
  // here), and the server starts larger: the bound is over what it held
  // before.
  if (kSanitized) {
    const char* options = std::getenv("ASAN_OPTIONS");
    env_["ASAN_OPTIONS"] = std::string(options ? options : "") + ":quarantine_size_mb=16";
  }
  Process& server = Server(kForever, 3000);
  Process& probe = StartProbe();
  const long before = kSanitized ? MiB(server, "VmRSS") : 0;
  Process& attacker = Peer({"queue", "8", "60"});
  ASSERT_TRUE(attacker.Line("queued", 30s)) << attacker.Output() << attacker.Errors();
  const auto code = attacker.Wait(60s);
  EXPECT_TRUE(code) << "the queueing client is still running";
  const long peak = MiB(server, "VmHWM");
  std::cout << "server peak RSS: " << peak << " MiB (" << before << " MiB before)" << std::endl;
  EXPECT_GT(peak, 0) << "the server is gone\n" << server.Errors().substr(0, 2000);
  if (!kThreadSanitized) {
    EXPECT_LT(peak - before, 256) << "peak RSS " << peak << " MiB, " << before << " MiB before";
  }
  ExpectServedWell(probe);
}

// Connections on which the server waits for callbacks never answered must
// be read (the replies may come behind the requests), but what they stream
// beside them is refused beyond the budget, not held.
TEST_F(HostileTest, RequestsStreamedBesideParkedCallbacksKeepTheServerUnder256MiB) {
  if (kSanitized) {
    const char* options = std::getenv("ASAN_OPTIONS");
    env_["ASAN_OPTIONS"] = std::string(options ? options : "") + ":quarantine_size_mb=16";
  }
  Process& server = Server(kForever, 3000);
  Process& probe = StartProbe();
  const long before = MiB(server, "VmRSS");
  Process& attacker = Peer({"park-stream", "1", "8", "60", "8"});
  ASSERT_TRUE(attacker.Line("parked ", 30s)) << attacker.Output() << attacker.Errors();
  const auto streamed = attacker.Line("streamed ", 60s);
  ASSERT_TRUE(streamed) << attacker.Output() << attacker.Errors();
  const long peak = MiB(server, "VmHWM");
  const std::string reports = server.Errors();
  const bool refused = reports.find("refused: beyond the connection's share") != std::string::npos;
  std::cout << "beside parked callbacks: " << *streamed << (refused ? ", some refused" : "")
            << "; server peak RSS " << peak << " MiB (" << before << " MiB before)" << std::endl;
  EXPECT_GT(peak, 0) << "the server is gone\n" << server.Errors().substr(0, 2000);
  if (!kThreadSanitized) {
    EXPECT_LT(peak - before, 256) << "peak RSS " << peak << " MiB, " << before << " MiB before";
  }
  // Every call the server refused reads so to its caller, and none failed
  // otherwise.
  EXPECT_NE(streamed->find(" failed 0"), std::string::npos) << *streamed;
  if (refused) {
    EXPECT_EQ(streamed->find(" refused 0 "), std::string::npos) << *streamed;
  }
  ExpectServedWell(probe);
}

// `load` connections run jobs one after another while `burst` others
// connect at the same moment.
void HostileTest::ExpectAllConnectWhileBusy(int load, int burst) {
  Process& server = Server(kForever);
  Process& probe = StartProbe();
  Process& busy = Peer({"load", std::to_string(load), StopFile()});
  ASSERT_TRUE(busy.Line("load", 60s)) << busy.Output() << busy.Errors();
  EXPECT_TRUE(busy.Says("loaded\n")) << busy.Output();
  Process& newcomers = Peer({"burst", std::to_string(burst)});
  ASSERT_TRUE(newcomers.Wait(60s)) << "the connecting clients are still waiting";
  const auto result = newcomers.Line("connected ", 1s);
  ASSERT_TRUE(result) << newcomers.Output() << newcomers.Errors();
  std::cout << "new connects beside " << load << " busy connections: " << *result << std::endl;
  EXPECT_EQ(*result, "connected " + std::to_string(burst) + " failed 0") << newcomers.Output();
  EXPECT_TRUE(server.Running()) << server.Errors().substr(0, 2000);
  ExpectServedWell(probe);
}

// The busy clients, the newcomers and the server share the processors: on
// a machine with fewer than four, hundreds of busy clients in an
// unoptimised build alone leave the server too little time to answer
// hellos within the connect timeout, whatever it does, so the loads there
// are smaller.
bool SmallMachine() {
  cpu_set_t usable;
  return ::sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) < 4;
}

TEST_F(HostileTest, NewClientsGetInWhileManyOthersMakeCalls) {
  const int size = kSanitized ? 100 : (SmallMachine() ? 200 : 500);
  ExpectAllConnectWhileBusy(size, size);
}

TEST_F(HostileTest, NewClientsGetInWhileAThousandOthersMakeCalls) {
  const bool small = SmallMachine();
  ExpectAllConnectWhileBusy(kSanitized ? 200 : (small ? 400 : 1000),
                            kSanitized ? 100 : (small ? 200 : 500));
}

// A manager whose call waits for another call of the same worker (a signal
// the worker sends from another thread) needs a second thread for that
// worker: busy workers around it, however many, must not take it.
TEST_F(HostileTest, ACallWaitingForAnotherOfTheSameWorkerEndsBesideBusyWorkers) {
  Process& server = Server(kForever);
  Process& busy = Peer({"load", "64", StopFile()});
  ASSERT_TRUE(busy.Line("load", 60s)) << busy.Output() << busy.Errors();
  ASSERT_TRUE(busy.Says("loaded\n")) << busy.Output();
  Process& waiter = Peer({"wait-sibling"});
  const auto code = waiter.Wait(60s);
  const auto line = waiter.Line("", 1s);
  std::cout << "beside 64 busy workers: " << (line ? *line : std::string("no answer")) << std::endl;
  EXPECT_EQ(code, 0) << (code ? "" : "the waiting call hung\n") << waiter.Output()
                     << waiter.Errors();
  EXPECT_TRUE(busy.Running()) << busy.Output() << busy.Errors();
  std::ofstream(StopFile()).put('\n');
  EXPECT_TRUE(busy.Wait(30s)) << "the busy workers did not finish";
  EXPECT_TRUE(server.Running()) << server.Errors().substr(0, 2000);
}

// The same call while other workers hold every thread under the bound for
// a while (four calls of three seconds each on twelve workers, a bound of
// 48): it is served once they come free.
TEST_F(HostileTest, ACallWaitingForAnotherOfTheSameWorkerEndsOnceSharedThreadsComeFree) {
  env_["PROCESS_SERVING_THREADS"] = "48";
  Process& server = Server(kForever, 3000);
  std::vector<Process*> holders;
  for (int i = 0; i < 12; ++i) holders.push_back(&Peer({"queue", "0", "1"}));
  for (Process* holder : holders) ASSERT_TRUE(holder->Line("queued", 30s)) << holder->Output();
  std::this_thread::sleep_for(500ms);  // their calls served, holding 48 threads
  Process& waiter = Peer({"wait-sibling"});
  const auto code = waiter.Wait(60s);
  const auto line = waiter.Line("", 1s);
  std::cout << "beside workers holding every shared thread: "
            << (line ? *line : std::string("no answer")) << std::endl;
  EXPECT_EQ(code, 0) << waiter.Output() << waiter.Errors();
  for (Process* holder : holders) EXPECT_TRUE(holder->Wait(30s)) << holder->Output();
  EXPECT_TRUE(server.Running()) << server.Errors().substr(0, 2000);
}

// A frame header as the transport writes it.
Bytes Header(wire::FrameKind kind, std::uint32_t payloadSize, std::uint64_t callId) {
  wire::FrameHeader header;
  header.kind = kind;
  header.payloadSize = payloadSize;
  header.callId = callId;
  std::uint8_t bytes[wire::kFrameHeaderSize];
  wire::EncodeFrameHeader(header, bytes);
  return {bytes, bytes + sizeof bytes};
}

TEST_F(HostileTest, APeerReconnectingWithBadFramesCannotFloodTheLog) {
  constexpr int kRounds = 300;
  Process& server = Server(kForever);
  Process& probe = StartProbe();
  const Bytes hello = wire::EncodeClientHello({"BRIX", {"brix", "plenum", "facet"}});
  const auto join = [](std::vector<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  Bytes malformed = Header(wire::FrameKind::kRequest, 0, 1);
  malformed[4] = 0x7F;  // no such kind
  struct Kind {
    Bytes bytes;
    bool endsConnection;
  };
  const std::vector<Kind> kinds = {
      // A header no transport writes, and one announcing too much: each
      // ends its connection.
      {join({hello, malformed}), true},
      {join({hello, Header(wire::FrameKind::kRequest, 0xFFFFFFF0u, 1)}), true},
      // A request for an object that does not exist, and one too short to
      // name an object: the connection goes on, and the peer leaves.
      {join({hello,
             Header(wire::FrameKind::kRequest, 4, 1),
             {0x77, 0x77, 0x77, 0x07},
             Header(wire::FrameKind::kRequest, 2, 2),
             {0x01, 0x00}}),
       false},
  };
  for (int i = 0; i < kRounds; ++i) {
    const Kind& kind = kinds[i % kinds.size()];
    test_support::RawPeer peer(socketPath_);
    peer.Write(kind.bytes);
    peer.ReadUntilClosed(kind.endsConnection ? 5000ms : 30ms);
    if (kind.endsConnection) {
      ASSERT_TRUE(peer.Closed()) << "round " << i << ": the server kept the connection open";
    }
  }
  std::this_thread::sleep_for(500ms);  // the last reports written
  const std::string reports = server.Errors();
  const long lines = std::count(reports.begin(), reports.end(), '\n');
  std::cout << "server report lines: " << lines << " for " << kRounds << " bad connections"
            << std::endl;
  EXPECT_GT(lines, 0) << "nothing was reported";
  // The first few of each of the four kinds, and summaries with a count:
  // nothing like a line per bad frame.
  EXPECT_LT(lines, kRounds / 4) << reports.substr(0, 3000);
  EXPECT_TRUE(server.Running()) << reports.substr(0, 2000);
  ExpectServedWell(probe);
}

// A client that sends requests and never reads the answers: what the server
// holds for it is bounded, and past the bound that connection alone ends,
// with a report naming it. Requests for an object that does not exist are
// answered at once, so the answers pile up as fast as the server serves;
// paced so that no more wait to be served than a connection may queue.
TEST_F(HostileTest, AClientThatNeverReadsItsRepliesIsEndedAlone) {
  Process& server = Server(kForever);
  Process& probe = StartProbe();
  const long before = MiB(server, "VmRSS");
  test_support::RawPeer peer(socketPath_);
  peer.Write(wire::EncodeClientHello({"BRIX", {"brix", "plenum", "facet"}}));
  const auto hello = peer.Answer();
  ASSERT_TRUE(hello && hello->accepted);
  constexpr int kChunk = 1000;
  std::uint64_t callId = 0;
  bool ended = false;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!ended && std::chrono::steady_clock::now() < until) {
    Bytes chunk;
    for (int i = 0; i < kChunk; ++i) {
      const Bytes header = Header(wire::FrameKind::kRequest, 4, ++callId);
      chunk.insert(chunk.end(), header.begin(), header.end());
      chunk.insert(chunk.end(), {0x77, 0x77, 0x77, 0x07});
    }
    ended = !peer.TryWrite(chunk);
    std::this_thread::sleep_for(2ms);
  }
  const long peak = MiB(server, "VmHWM");
  std::cout << "never-reading client: " << callId << " requests sent, "
            << (ended ? "ended" : "not ended") << "; server peak RSS " << peak << " MiB (" << before
            << " MiB before)" << std::endl;
  EXPECT_TRUE(ended) << "the server still takes requests after " << callId;
  std::this_thread::sleep_for(200ms);  // the report written
  const std::string reports = server.Errors();
  // Ended for what it holds unread, or, where the server serves slowly (the
  // sanitizers), for the requests that pile up before that: either bound
  // ends it alone, with a report.
  const bool unread = reports.find("the peer (process " + std::to_string(::getpid()) +
                                   ") does not read its replies") != std::string::npos;
  const bool piled = reports.find("requests (or ") != std::string::npos &&
                     reports.find("that wait to be served") != std::string::npos;
  EXPECT_TRUE(unread || piled) << reports.substr(0, 3000);
  EXPECT_TRUE(server.Running()) << reports.substr(0, 2000);
  if (!kThreadSanitized) {
    EXPECT_LT(peak - before, 256) << "peak RSS " << peak << " MiB";
  }
  ExpectServedWell(probe);
}

}  // namespace
}  // namespace process_test
