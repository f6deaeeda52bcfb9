// SPDX-License-Identifier: Apache-2.0
// The library's fatal reports, and the limiter of those a peer can cause,
// on its own on a clock the tests move: which reports of a kind are
// written, and the summaries of those held back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes.h"
#include "observe/Report.h"
#include "observe/ReportLimiter.h"
#include "wirro/testing.h"

namespace wirro_test {
namespace {

namespace detail = tarn::kelpa::wirro::detail;
using detail::ReportLimiter;
using namespace std::chrono_literals;

// Two places of one file, and one place of another file whose text equals
// the first's but comes from another array: one kind with the first.
const char kFile[] = "wirro/src/a.cpp";
const char kSameFileElsewhere[] = "wirro/src/a.cpp";
const char kOtherFile[] = "wirro/src/b.cpp";
const ReportLimiter::Kind kA{kFile, 10, "A", 1};
const ReportLimiter::Kind kB{kFile, 20, "B", 2};
const ReportLimiter::Kind kAAgain{kSameFileElsewhere, 10, "A", 1};
const ReportLimiter::Kind kC{kOtherFile, 10, "C", 3};

// One step: a report of `kind` at `at` (after the start), or a flush when
// `kind` is null; what it must write, and the summaries (kind's function,
// count) it must produce.
struct Step {
  const ReportLimiter::Kind* kind;
  std::chrono::milliseconds at;
  bool written;
  std::vector<std::pair<std::string, std::size_t>> summaries;
  bool flushAll = false;
};

struct Case {
  const char* name;
  std::size_t allowed;
  std::chrono::milliseconds window;
  std::vector<Step> steps;
};

TEST(ReportLimiterTest, WritesTheFirstFewOfAKindAndSummarisesTheRest) {
  const std::vector<Case> cases = {
      {"the first two of a kind pass, the next are counted",
       2,
       1000ms,
       {{&kA, 0ms, true, {}},
        {&kA, 1ms, true, {}},
        {&kA, 2ms, false, {}},
        {&kA, 3ms, false, {}},
        // The window of kA ended: its count comes first, then the report
        // opens a new window.
        {&kA, 1000ms, true, {{"A", 2}}},
        {&kA, 1001ms, true, {}},
        {&kA, 1002ms, false, {}}}},
      {"kinds are counted apart, and one literal's copies are one kind",
       1,
       1000ms,
       {{&kA, 0ms, true, {}},
        {&kB, 0ms, true, {}},
        {&kC, 0ms, true, {}},
        {&kAAgain, 1ms, false, {}},
        {&kB, 1ms, false, {}},
        {&kA, 2ms, false, {}}}},
      {"a report of another kind brings the summaries that are due",
       1,
       100ms,
       {{&kA, 0ms, true, {}},
        {&kA, 50ms, false, {}},
        {&kB, 99ms, true, {}},
        {&kC, 150ms, true, {{"A", 1}}},
        // Written once, the summary is not repeated; kA begins anew.
        {&kB, 300ms, true, {}},
        {&kA, 301ms, true, {}}}},
      {"a window that ended with nothing held back has no summary",
       2,
       100ms,
       {{&kA, 0ms, true, {}}, {&kA, 10ms, true, {}}, {&kA, 500ms, true, {}}}},
      {"flushing gives what is due, or everything at the end",
       1,
       100ms,
       {{&kA, 0ms, true, {}},
        {&kA, 1ms, false, {}},
        {&kB, 50ms, true, {}},
        {&kB, 51ms, false, {}},
        {&kB, 52ms, false, {}},
        {nullptr, 120ms, false, {{"A", 1}}},
        {nullptr, 121ms, false, {{"B", 2}}, true},
        {nullptr, 122ms, false, {}, true}}},
      {"a window of zero lasts as long as the limiter",
       1,
       0ms,
       {{&kA, 0ms, true, {}},
        {&kA, 1000000ms, false, {}},
        {nullptr, 2000000ms, false, {}},
        {nullptr, 2000000ms, false, {{"A", 1}}, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportLimiter limiter(c.allowed, c.window);
    const ReportLimiter::Clock::time_point start{};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      std::vector<ReportLimiter::Summary> summaries;
      if (step.kind != nullptr) {
        ReportLimiter::Verdict verdict = limiter.Admit(*step.kind, start + step.at);
        EXPECT_EQ(verdict.write, step.written);
        summaries = std::move(verdict.due);
      } else {
        summaries = limiter.Flush(start + step.at, step.flushAll);
      }
      std::vector<std::pair<std::string, std::size_t>> got;
      for (const ReportLimiter::Summary& summary : summaries) {
        got.emplace_back(summary.kind.function, summary.suppressed);
      }
      EXPECT_EQ(got, step.summaries);
    }
  }
}

TEST(ReportLimiterTest, ASummaryNamesThePlaceAndTheTimeItCovers) {
  ReportLimiter limiter(1, 1000ms);
  const ReportLimiter::Clock::time_point start{};
  limiter.Admit(kB, start);
  limiter.Admit(kB, start + 400ms);
  const std::vector<ReportLimiter::Summary> due = limiter.Flush(start + 1500ms, false);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_STREQ(due[0].kind.file, kFile);
  EXPECT_EQ(due[0].kind.line, 20);
  EXPECT_EQ(due[0].kind.code, 2);
  EXPECT_EQ(due[0].over, 1500ms);
}

// Through the reports themselves: a connection's limit, its summary when it
// goes, and the process's limit over connections.
TEST(ReportLimiterTest, ReportsFromPeersAreWrittenWithinTheLimitsAndSummarised) {
  wirro::testing::ResetReportLimits();
  RecordCapture capture;
  auto report = [](int i, detail::ConnectionReports* connection) {
    detail::ReportFromPeer(kFile, 30, "F", detail::kTransportFault, "bad " + std::to_string(i),
                           connection != nullptr ? connection->Limiter() : nullptr);
  };
  {
    detail::ConnectionReports connection("peer one");
    for (int i = 0; i < 8; ++i) report(i, &connection);
  }
  const auto fromOne = capture.Reports("WIRRO");
  ASSERT_EQ(fromOne.size(), detail::kReportsPerConnection + 1);
  for (std::size_t i = 0; i < detail::kReportsPerConnection; ++i) {
    EXPECT_EQ(fromOne[i].text, "bad " + std::to_string(i));  // word for word
    EXPECT_EQ(fromOne[i].line, 30);
  }
  EXPECT_EQ(fromOne.back().text,
            "peer one: 3 more reports of this kind suppressed on this connection");
  EXPECT_EQ(fromOne.back().line, 30);
  EXPECT_EQ(fromOne.back().function, "F");
  // Over many connections the process writes a few more, then holds back.
  for (int peer = 0; peer < 4; ++peer) {
    detail::ConnectionReports connection("another peer");
    report(100 + peer, &connection);
  }
  for (int i = 0; i < 10; ++i) report(200 + i, nullptr);
  std::size_t written = 0;
  for (const auto& record : capture.Reports("WIRRO")) {
    if (record.text.rfind("bad ", 0) == 0) ++written;
  }
  EXPECT_EQ(written, detail::kReportsPerWindow);
  wirro::testing::ResetReportLimits();
}

// A report's text is an argument, never a format: text taken from a peer
// may hold anything. A sink that throws costs the report, not the caller.
TEST(ReportTest, AFatalReportCarriesItsPlaceAndItsTextAsItIs) {
  {
    RecordCapture capture;
    detail::ReportFatal(kFile, 12, "Fn", detail::kTransportFault, "100% of %s and %n");
    const auto records = capture.Reports("WIRRO");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "100% of %s and %n");
    EXPECT_EQ(records[0].file, kFile);
    EXPECT_EQ(records[0].line, 12);
    EXPECT_EQ(records[0].function, "Fn");
  }
  vesk::SetSink([](const vesk::Record&) { throw std::runtime_error("the sink failed"); });
  detail::ReportFatal(kFile, 13, "Fn", detail::kTransportFault, "lost");
  detail::ReportFromPeer(kFile, 14, "Fn", detail::kTransportFault, "lost too");
  vesk::SetSink({});
  wirro::testing::ResetReportLimits();
}

}  // namespace
}  // namespace wirro_test
