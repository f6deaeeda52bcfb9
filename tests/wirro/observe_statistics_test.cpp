// SPDX-License-Identifier: Apache-2.0
// The statistics of connection ends: the counters of each end, the two
// ends of an in-process connection, the process's sum and the text form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "observe/Statistics.h"
#include "observed.h"
#include "wirro/Statistics.h"

namespace wirro_test {
namespace {

using wirro::ConnectionStatistics;
using wirro::MissingReply;

// Bucket 0 holds what is under 1 us, and bucket n from 2^(n-1) up to but not including 2^n us. So
// 3999 ns falls in bucket 2, and 1,000,000 ns, between 512 and 1024 us, in bucket 10. The last
// bucket takes everything longer, shown by the largest 64-bit value.
TEST(StatisticsTest, LatenciesFallIntoBucketsOfPowersOfTwoOfMicroseconds) {
  struct Case {
    std::uint64_t nanoseconds;
    std::size_t bucket;
  };
  const std::vector<Case> cases = {
      {0, 0},    {999, 0},          {1000, 1},
      {1999, 1}, {2000, 2},         {3999, 2},
      {4000, 3}, {1000 * 1000, 10}, {~0ULL, wirro::kLatencyBuckets - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wirro::LatencyBucket(c.nanoseconds), c.bucket) << c.nanoseconds << " ns";
  }
}

TEST(StatisticsTest, AnEndCountsItsCallsByMethodAndSaysSoInText) {
  DescribedBrix described;
  ObservedEnd end("end A");
  wirro::detail::ConnectionTraffic& traffic = end.Traffic();
  // The arguments are module id, method id, bytes of the request, bytes of the reply and
  // nanoseconds. For Made the request counts as bytes out, for Served as bytes in.
  traffic.Made(0, 8, 10, 20, 1500);
  traffic.Made(0, 8, 10, 20, 1500);
  traffic.Made(0, 8, 10, 0, 3000);  // the missing reply: no bytes
  traffic.Served(1, 3, 30, 4, 500);
  traffic.Made(9, 1, 9, 0, 0);  // a module id the end does not know
  // Counted apart from the calls: neither this nor the refused frame raises the number of calls
  // made, which stays at 4.
  traffic.Missing(wirro::Outcome::kDeadlineExceeded);
  traffic.RefusedFrame();

  const ConnectionStatistics statistics = end.Statistics();
  EXPECT_EQ(statistics.callsMade, 4u);
  EXPECT_EQ(statistics.callsServed, 1u);
  EXPECT_EQ(statistics.bytesOut, 10u + 10 + 10 + 9 + 4);
  EXPECT_EQ(statistics.bytesIn, 20u + 20 + 30);
  const wirro::MethodStatistics* number = statistics.Method("brix", 8);
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->made, 3u);
  // 1500 + 1500 + 3000 = 6000 ns over three calls gives the mean of 2.0 us in the text, with two
  // calls in bucket 1 and one in bucket 2.
  EXPECT_EQ(number->madeNanoseconds, 6000u);
  EXPECT_EQ(number->madeLatency[1], 2u);
  EXPECT_EQ(number->madeLatency[2], 1u);
  EXPECT_EQ(number->served, 0u);
  // An id without a module name still gets a row, under a name made from the id, so its calls are
  // not lost.
  ASSERT_NE(statistics.Method("module 9", 1), nullptr);

  // The text leaves out empty buckets and the direction a method was not used in. A method without
  // a describer shows only its module and id.
  EXPECT_EQ(wirro::ToString(statistics),
            "end A: calls made 4, served 1 (the library's own: made 0, served 0); bytes out 43, in "
            "70; refused frames 1\n"
            "  missing replies: connection ended 0, timed out 1, refused 0, not answered 0\n"
            "  brix#8 Rip.number\n"
            "    made 3, mean 2.0 us: <2us:2 <4us:1\n"
            "  module 9#1\n"
            "    made 1, mean 0.0 us: <1us:1\n"
            "  plenum#3\n"
            "    served 1, mean 0.5 us: <1us:1\n");
}

TEST(StatisticsTest, MethodsBeyondTheTableCountTogether) {
  ObservedEnd end("end");
  constexpr int kMethods = 40;
  for (int method = 0; method < kMethods; ++method) end.Traffic().Made(0, method, 1, 1, 0);
  const ConnectionStatistics statistics = end.Statistics();
  EXPECT_EQ(statistics.callsMade, static_cast<std::uint64_t>(kMethods));
  const wirro::MethodStatistics* others = statistics.Method("(other methods)", -1);
  ASSERT_NE(others, nullptr);
  EXPECT_GT(others->made, 0u);
  // Every method was called once, so each row of its own stands for one call. The rows less the
  // shared one, plus the calls in the shared one, must make 40, whatever the size of the table.
  EXPECT_EQ(others->made + statistics.methods.size() - 1, static_cast<std::uint64_t>(kMethods));
}

// Each call is counted once, by the end that made it; the other end sees it
// as served.
TEST(StatisticsTest, TheEndsOfAnInProcessConnectionCountEachCallOnce) {
  ObservedEnd client("client end");
  ObservedEnd server("server end", true);
  // Must come before the first call is counted. Linking from one side is enough: the server's
  // calls reach the client as well.
  client.Traffic().ShareWith(server.Traffic());
  client.Traffic().Made(0, 8, 10, 20, 1000);
  server.Traffic().Served(0, 8, 10, 20, 1000);  // the same call: not counted again
  server.Traffic().Made(1, 2, 5, 6, 1000);      // a call back
  client.Traffic().Served(1, 2, 5, 6, 1000);

  const ConnectionStatistics mine = client.Statistics();
  const ConnectionStatistics theirs = server.Statistics();
  EXPECT_EQ(mine.callsMade, 1u);
  EXPECT_EQ(mine.callsServed, 1u);
  EXPECT_EQ(theirs.callsMade, 1u);
  EXPECT_EQ(theirs.callsServed, 1u);
  ASSERT_NE(mine.Method("brix", 8), nullptr);
  EXPECT_EQ(mine.Method("brix", 8)->made, 1u);
  ASSERT_NE(theirs.Method("brix", 8), nullptr);
  EXPECT_EQ(theirs.Method("brix", 8)->served, 1u);
  ASSERT_NE(theirs.Method("plenum", 2), nullptr);
  EXPECT_EQ(theirs.Method("plenum", 2)->made, 1u);
  // The client sends its request of 10 bytes and its reply of 6 to the call back. It receives the
  // reply of 20 and the request of 5, and the server's totals mirror these.
  EXPECT_EQ(mine.bytesOut, 10u + 6);
  EXPECT_EQ(mine.bytesIn, 20u + 5);
  EXPECT_EQ(theirs.bytesOut, mine.bytesIn);
  EXPECT_EQ(theirs.bytesIn, mine.bytesOut);
}

TEST(StatisticsTest, TheProcessSumKeepsWhatEndedConnectionsCounted) {
  // Other tests in this process may have counted already, so everything below is compared with
  // this snapshot rather than with zero.
  const ConnectionStatistics before = wirro::ProcessStatistics();
  EXPECT_EQ(before.connection, "process");
  {
    // The scope destroys the end between the two later snapshots. Its counts must show while it
    // lives and remain once it is gone.
    ObservedEnd end("end");
    end.Traffic().Made(0, 8, 10, 20, 1000);
    end.Traffic().Missing(wirro::Outcome::kConnectionLost);
    const ConnectionStatistics live = wirro::ProcessStatistics();
    EXPECT_EQ(live.callsMade, before.callsMade + 1);
    EXPECT_EQ(live.bytesOut, before.bytesOut + 10);
  }
  const ConnectionStatistics after = wirro::ProcessStatistics();
  EXPECT_EQ(after.callsMade, before.callsMade + 1);
  EXPECT_EQ(after.bytesIn, before.bytesIn + 20);
  // The outcome kConnectionLost is filed under this cause.
  const auto ended = static_cast<std::size_t>(MissingReply::kConnectionEnded);
  EXPECT_EQ(after.missingReplies[ended], before.missingReplies[ended] + 1);
  const wirro::MethodStatistics* number = after.Method("brix", 8);
  // Null when no earlier test called this method, as when this test runs alone, so the comparison
  // below takes the missing row as 0.
  const wirro::MethodStatistics* numberBefore = before.Method("brix", 8);
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->made, (numberBefore != nullptr ? numberBefore->made : 0) + 1);
}

}  // namespace
}  // namespace wirro_test
