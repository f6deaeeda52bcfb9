// SPDX-License-Identifier: Apache-2.0
// The tracing library: records as the sink sees them, the level switches,
// and the default sink.
#include "vesk/vesk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace vesk = tarn::kelpa::vesk;
using Kind = vesk::Record::Kind;

// Collects the records written while it lives; the default sink is back
// afterwards.
class Capture {
 public:
  // The sink keeps this object's address. The mutex member makes the class impossible to copy or
  // move, so the address holds until the destructor takes the sink away.
  Capture() {
    vesk::SetSink([this](const vesk::Record& record) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(record);
    });
  }
  ~Capture() { vesk::SetSink({}); }
  // Returns a copy made under the lock, so a test can walk the result while the sink may still be
  // appending.
  std::vector<vesk::Record> Records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<vesk::Record> records_;
};

// Leaves a trace level as it found it (the environment may switch some on).
class LevelGuard {
 public:
  // Reads the switch before the test touches it, so the guard must be made ahead of the first
  // EnableLevel on that level.
  explicit LevelGuard(int level) : level_(level), was_(trace_enabled(level) != 0) {}
  ~LevelGuard() { vesk::EnableLevel(level_, was_); }

 private:
  int level_;
  bool was_;
};

// Checks with EXPECT rather than ASSERT, so one run reports every field that differs, not just the
// first.
void ExpectRecord(const vesk::Record& record, Kind kind, const std::string& file, int line,
                  const std::string& function, const std::string& tag, const std::string& text) {
  EXPECT_EQ(record.kind, kind);
  EXPECT_EQ(record.file, file);
  EXPECT_EQ(record.line, line);
  EXPECT_EQ(record.function, function);
  EXPECT_EQ(record.tag, tag);
  EXPECT_EQ(record.text, text);
}

TEST(Vesk, SinkReceivesOneRecordPerCallWithItsFields) {
  Capture capture;
  vesk_trc_log("src\\brixConnector", 39, "tarn::iface::brix::IDistributedRip::Connect", "BRIX",
               vesk_trc_msg(""));
  vesk_sds_log("src\\ColorMapEntry", 59, "tarn::iface::brix::ColorMapEntry::Decode", "WIRRO",
               vesk_sds_fatal(1, 11504, "Failed to decode %s", "ColorMap"));
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 2u);
  ExpectRecord(records[0], Kind::Trace, "src\\brixConnector", 39,
               "tarn::iface::brix::IDistributedRip::Connect", "BRIX", "");
  // The two numbers travel with the report, not in its text.
  ExpectRecord(records[1], Kind::Fatal, "src\\ColorMapEntry", 59,
               "tarn::iface::brix::ColorMapEntry::Decode", "WIRRO", "Failed to decode ColorMap");
  // What a sink hands on to a log that ranks records.
  EXPECT_EQ(records[0].severity, vesk::Severity::Info);
  EXPECT_EQ(records[1].severity, vesk::Severity::Error);
  EXPECT_STREQ(vesk::ToString(records[0].severity), "info");
  EXPECT_STREQ(vesk::ToString(records[1].severity), "error");
  EXPECT_STREQ(vesk::ToString(vesk::Severity::Warning), "warning");
  // Their lines stay as they were: the kind leads, not the severity.
  EXPECT_FALSE(records[0].ranked);
  EXPECT_FALSE(records[1].ranked);
}

TEST(Vesk, TextsArePrintfFormatted) {
  // A thousand characters, so that a text cut to a short fixed buffer would show. It is tried in
  // both the trace and the fatal form.
  const std::string longWord(1000, 'x');
  struct Case {
    std::string got;
    std::string expected;
  };
  const Case cases[] = {
      {vesk_trc_msg("plain").text, "plain"},
      {vesk_trc_msg("").text, ""},
      {vesk_trc_msg("100%% %%%%").text, "100% %%"},
      {vesk_trc_msg("%d|%s|%c|%%|%.2f", -7, "ab", 'z', 1.5).text, "-7|ab|z|%|1.50"},
      {vesk_trc_msg("%s!", longWord.c_str()).text, longWord + "!"},
      {vesk_sds_fatal(1, 11504, "(%s != %s)", "1.3.0", "1.2.0").text, "(1.3.0 != 1.2.0)"},
      {vesk_sds_fatal(2, 7, "%s", "%s%n").text, "%s%n"},  // an argument is never a format
      {vesk_sds_fatal(1, 1, "%s", longWord.c_str()).text, longWord},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);

  const vesk::FatalReport report = vesk_sds_fatal(1, 11504, "x");
  EXPECT_EQ(report.severity, 1);
  EXPECT_EQ(report.code, 11504);
}

// Message and FatalReport are built directly here, leaving the formatting macros out. Null file,
// function and tag must arrive as empty strings, while the line number passes unchanged, even 0 or
// -1.
TEST(Vesk, MissingTextsBecomeEmpty) {
  Capture capture;
  vesk_trc_log(nullptr, 0, nullptr, nullptr, vesk::Message{"m"});
  vesk_sds_log(nullptr, -1, nullptr, nullptr, vesk::FatalReport{1, 2, "r"});
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 2u);
  ExpectRecord(records[0], Kind::Trace, "", 0, "", "", "m");
  ExpectRecord(records[1], Kind::Fatal, "", -1, "", "", "r");
}

TEST(Vesk, EnableLevelDecidesWhatTraceEnabledAnswers) {
  // 0 and 31 are the two ends of the range that can be switched; -1 and 32 further down are the
  // nearest levels outside it.
  for (int level : {0, 1, 2, 31}) {
    SCOPED_TRACE("level " + std::to_string(level));
    LevelGuard guard(level);
    vesk::EnableLevel(level, true);
    EXPECT_NE(trace_enabled(level), 0);
    vesk::EnableLevel(level, false);
    EXPECT_EQ(trace_enabled(level), 0);
  }
  // Levels are independent of each other.
  LevelGuard two(2), three(3);
  // Opposite settings on neighbouring levels: if both shared one switch, the second call would
  // undo the first and one of the checks below would fail.
  vesk::EnableLevel(2, true);
  vesk::EnableLevel(3, false);
  EXPECT_NE(trace_enabled(2), 0);
  EXPECT_EQ(trace_enabled(3), 0);
  // Levels outside the switches are off and cannot be switched on.
  for (int level : {-1, 32, 1000}) {
    vesk::EnableLevel(level, true);
    EXPECT_EQ(trace_enabled(level), 0) << level;
  }
}

TEST(Vesk, EmptySinkRestoresTheDefaultOutput) {
  std::atomic<int> seen{0};
  // This sink refers to the local counter, so it has to be replaced before the test returns.
  vesk::SetSink([&](const vesk::Record&) { ++seen; });
  vesk_trc_log("f", 1, "g", "T", vesk_trc_msg("to the sink"));
  vesk::SetSink({});

  // Carries the same fields as the report logged below. Severity 1 and code 11504 have no place in
  // a Record, so they are not expected in the line.
  const vesk::Record expected{Kind::Fatal, "file", 12, "fn", "TAG", "to stderr"};
  ::testing::internal::CaptureStderr();
  vesk_sds_log("file", 12, "fn", "TAG", vesk_sds_fatal(1, 11504, "to stderr"));
  const std::string written = ::testing::internal::GetCapturedStderr();
  // Still 1 after two records: the second went to stderr alone and no longer reached the replaced
  // sink.
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(written, vesk::FormatRecord(expected) + "\n");
}

TEST(Vesk, DefaultLineShowsEveryFieldAndTheKind) {
  const vesk::Record trace{Kind::Trace, "src\\x", 39, "ns::f", "BRIX", "hello"};
  // Differs from the trace record in its kind only, so two unequal lines prove that the kind is
  // shown.
  vesk::Record fatal = trace;
  fatal.kind = Kind::Fatal;
  const std::string traceLine = vesk::FormatRecord(trace);
  for (const char* part : {"src\\x", "39", "ns::f", "BRIX", "hello"}) {
    EXPECT_NE(traceLine.find(part), std::string::npos) << part;
  }
  EXPECT_NE(traceLine, vesk::FormatRecord(fatal));
  // The formatted line has no line end of its own; the default sink adds it, as the test above
  // expects.
  EXPECT_EQ(traceLine.find('\n'), std::string::npos);
}

// The head of a default line: the kind for the five functions' records, as
// it always was, and the severity for a layer's ranked record.
TEST(Vesk, DefaultLineLeadsWithTheSeverityOfARankedRecordElseWithTheKind) {
  struct Case {
    Kind kind;
    vesk::Severity severity;
    bool ranked;
    const char* line;
  };
  const Case cases[] = {
      {Kind::Fatal, vesk::Severity::Error, false, "FATAL T src\\x:39 ns::f: hello"},
      {Kind::Trace, vesk::Severity::Info, false, "TRACE T src\\x:39 ns::f: hello"},
      {Kind::Fatal, vesk::Severity::Error, true, "ERROR T src\\x:39 ns::f: hello"},
      {Kind::Trace, vesk::Severity::Warning, true, "WARNING T src\\x:39 ns::f: hello"},
      {Kind::Trace, vesk::Severity::Info, true, "INFO T src\\x:39 ns::f: hello"},
  };
  for (const Case& c : cases) {
    const vesk::Record record{c.kind, "src\\x", 39, "ns::f", "T", "hello", c.severity, c.ranked};
    EXPECT_EQ(vesk::FormatRecord(record), c.line);
  }
}

// WriteRecord hands the record on whole, ranked, to the sink or to the
// default output.
TEST(Vesk, WriteRecordWritesARankedRecord) {
  const vesk::Record written{Kind::Trace, "f", 7, "g", "LAYER", "refused", vesk::Severity::Warning};
  {
    Capture capture;
    vesk::WriteRecord(written);
    const auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    ExpectRecord(records[0], Kind::Trace, "f", 7, "g", "LAYER", "refused");
    EXPECT_EQ(records[0].severity, vesk::Severity::Warning);
    EXPECT_TRUE(records[0].ranked);
  }
  ::testing::internal::CaptureStderr();
  vesk::WriteRecord(written);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WARNING LAYER f:7 g: refused\n");
}

// Records written from many threads while the sink is replaced all arrive
// whole, each at exactly one of the sinks.
TEST(Vesk, ConcurrentWritersAndSinkChanges) {
  constexpr int kThreads = 6;
  constexpr int kRecords = 300;
  std::mutex mutex;
  std::vector<std::string> texts;
  // Captures by reference, so whichever installed copy of the sink gets a record, it takes the
  // same mutex and appends to the same list. Replacing the sink therefore cannot change the
  // expected total.
  auto sink = [&](const vesk::Record& record) {
    std::lock_guard<std::mutex> lock(mutex);
    texts.push_back(record.text);
  };
  vesk::SetSink(sink);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) {
        vesk_sds_log("f", i, "g", "T", vesk_sds_fatal(1, 11504, "%d-%d", t, i));
      }
    });
  }
  // Swaps the sink while the writers may be running. A record dropped or delivered twice around a
  // swap would move the total away from 6 * 300 = 1800.
  for (int i = 0; i < 100; ++i) vesk::SetSink(sink);
  // The writers must be joined before the sink is removed, or their last records would go to
  // stderr and be missing from the count. After this the list can be read without the lock.
  for (auto& thread : threads) thread.join();
  vesk::SetSink({});

  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kRecords));
  // Holds the next number expected from each thread. For the text "2-5", entry 2 must be 5 and
  // then becomes 6. Threads may interleave freely, but each one's own records must keep their
  // order.
  std::vector<int> perThread(kThreads, 0);
  for (const std::string& text : texts) {
    const auto dash = text.find('-');
    ASSERT_NE(dash, std::string::npos) << text;
    const int thread = std::stoi(text.substr(0, dash));
    // The range is checked before the number is used as an index into perThread.
    ASSERT_GE(thread, 0);
    ASSERT_LT(thread, kThreads);
    EXPECT_EQ(std::stoi(text.substr(dash + 1)), perThread[thread]++) << "order within a thread";
  }
}

// A sink that reports (as one that logs its own failures does), or that
// replaces itself, must not deadlock: what it writes arrives after it
// returns, in order, and never inside itself.
TEST(Vesk, ASinkThatWritesRecordsOrReplacesItselfGoesOn) {
  std::vector<std::string> texts;
  // Raised on entry to the sink and lowered on exit, so a sink called from inside itself would
  // bring deepest to 2. These plain variables need no lock, because the writer thread is joined
  // before this thread logs again.
  int depth = 0;
  int deepest = 0;
  std::function<void(const vesk::Record&)> sink = [&](const vesk::Record& record) {
    deepest = std::max(deepest, ++depth);
    texts.push_back(record.text);
    if (record.text == "outer") {
      vesk_sds_log("f", 1, "g", "T", vesk_sds_fatal(1, 1, "first"));
      vesk_trc_log("f", 2, "g", "T", vesk_trc_msg("second"));
    }
    if (record.text == "second") {
      // The new sink applies to records delivered after this one: "third", written next, already
      // arrives as "late third". The running call still finishes in the old sink and lowers depth.
      vesk::SetSink([&](const vesk::Record& late) { texts.push_back("late " + late.text); });
      vesk_sds_log("f", 3, "g", "T", vesk_sds_fatal(1, 1, "third"));
    }
    --depth;
  };
  vesk::SetSink(sink);
  // Logs from a thread of its own; a deadlock in the sink would show as a join that does not
  // return.
  std::thread writer([] { vesk_sds_log("f", 0, "g", "T", vesk_sds_fatal(1, 1, "outer")); });
  writer.join();
  vesk_sds_log("f", 4, "g", "T", vesk_sds_fatal(1, 1, "after"));
  vesk::SetSink({});
  EXPECT_EQ(deepest, 1);
  // "outer" writes "first" and "second", which wait until it returns. "second" then replaces the
  // sink, so "third" and "after" carry the prefix of the new one.
  EXPECT_EQ(texts,
            (std::vector<std::string>{"outer", "first", "second", "late third", "late after"}));
}

}  // namespace
