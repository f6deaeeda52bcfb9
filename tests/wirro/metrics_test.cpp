// SPDX-License-Identifier: Apache-2.0
// The statistics as OpenMetrics text and JSON: the labels read from the
// connections' names, connections of the same labels summed into one set
// of samples, cumulative buckets, and label values that stay one value.
// (The example's test reads a whole exposition with a real parser.)
#include "wirro/Metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace wirro = tarn::kelpa::wirro;

// Overlapping matches count too, because each search resumes one character after the last hit. A
// word that is part of a longer name is also counted, so callers pass the full sample name.
std::size_t Count(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    ++count;
  }
  return count;
}

TEST(Metrics, LabelsComeFromTheConnectionsName) {
  struct Case {
    const char* connection;
    const char* endpoint;
    const char* peer;
  };
  const Case cases[] = {
      {"BRIX client end to unix:/run/brix.sock", "unix:/run/brix.sock", "server"},
      {"BRIX server end on tcp:0.0.0.0:7400", "tcp:0.0.0.0:7400", "client"},
      {"in-process client end of BRIX", "in-process", "server"},
      {"in-process server end of BRIX", "in-process", "client"},
      {"process", "", ""},
  };
  // Only the name is set, so both labels must be read out of it. The peer is the opposite side of
  // the end named: a client end has the peer "server". A name of neither form, such as "process",
  // gives two empty labels rather than a guess.
  for (const Case& c : cases) {
    wirro::ConnectionStatistics statistics;
    statistics.connection = c.connection;
    const wirro::ConnectionLabels labels = wirro::LabelsOf(statistics);
    EXPECT_EQ(labels.endpoint, c.endpoint) << c.connection;
    EXPECT_EQ(labels.peer, c.peer) << c.connection;
  }
}

// Two server ends of one endpoint, a method each side of the library's
// line, one call in the 1 us bucket and one in the 2-4 us bucket.
std::vector<wirro::ConnectionStatistics> TwoServerEnds() {
  // Both ends get identical labels and counters, so each merged value the tests expect is twice
  // the number set here.
  std::vector<wirro::ConnectionStatistics> ends(2);
  for (wirro::ConnectionStatistics& end : ends) {
    // The quote and the backslash in the path are there to be escaped. Written out raw, the quote
    // would close the label value early in either format.
    end.connection = "BRIX server end on unix:/tmp/a\"b\\c.sock";
    end.bytesIn = 10;
    // The two counters stand side by side and neither includes the other: the JSON test expects 4
    // for each after summing.
    end.callsServed = 2;
    end.libraryCallsServed = 2;
    end.missingReplies[static_cast<std::size_t>(wirro::MissingReply::kTimedOut)] = 1;
    wirro::MethodStatistics number;
    number.module = "brix";
    number.methodId = 8;
    number.interfaceName = "BitmapSurfaceManager";
    number.method = "handleNumber";
    number.served = 2;
    // Index 1 first shows up under the bound 2e-06 and index 3 under 8e-06, so over both ends the
    // cumulative counts run 0, 2, 2, 4.
    number.servedLatency[1] = 1;
    number.servedLatency[3] = 1;
    // Two ends of 4000 ns make 8000 ns, which the outputs give in seconds as 8e-06.
    number.servedNanoseconds = 4000;
    // The copy has to come after the counters are filled in: both methods then carry the same
    // numbers and differ only in id, name and side of the library's line.
    wirro::MethodStatistics release = number;
    release.methodId = 4;
    release.method = "RELEASE";
    release.libraryOwn = true;
    end.methods = {release, number};
  }
  return ends;
}

TEST(Metrics, ConnectionsOfTheSameLabelsMakeOneSetOfSamples) {
  const std::string text = wirro::ToOpenMetrics(TwoServerEnds());
  // The brace stays open so that each expected line can append its own labels before closing it.
  const std::string labels = "{endpoint=\"unix:/tmp/a\\\"b\\\\c.sock\",peer=\"client\"";
  const std::string number =
      labels + ",method=\"BitmapSurfaceManager.handleNumber\",direction=\"served\"";
  // Every expected line runs to its newline, so a value of 4 cannot be satisfied by 40 or 4.5.
  for (const std::string& line : {
           "wirro_calls_total" + number + ",caller=\"program\"} 4\n",
           "wirro_calls_total" + labels +
               ",method=\"BitmapSurfaceManager.RELEASE\",direction=\"served\",caller=\"library\"} "
               "4\n",
           // Cumulative: none under 1 us, two under 2 us, four under 8 us.
           "wirro_call_duration_seconds_bucket" + number + ",caller=\"program\",le=\"1e-06\"} 0\n",
           "wirro_call_duration_seconds_bucket" + number + ",caller=\"program\",le=\"2e-06\"} 2\n",
           "wirro_call_duration_seconds_bucket" + number + ",caller=\"program\",le=\"4e-06\"} 2\n",
           "wirro_call_duration_seconds_bucket" + number + ",caller=\"program\",le=\"8e-06\"} 4\n",
           "wirro_call_duration_seconds_bucket" + number + ",caller=\"program\",le=\"+Inf\"} 4\n",
           "wirro_call_duration_seconds_count" + number + ",caller=\"program\"} 4\n",
           "wirro_call_duration_seconds_sum" + number + ",caller=\"program\"} 8e-06\n",
           "wirro_bytes_total" + labels + ",direction=\"in\"} 20\n",
           "wirro_missing_replies_total" + labels + ",cause=\"timed out\"} 2\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }
  // One hit means the two ends share a sample, and also that no metadata line repeats the name
  // with its _total suffix.
  EXPECT_EQ(Count(text, "wirro_refused_frames_total"), 1u) << text;
  // One sample for each method, not for each end: 2 rather than 4. The "made" direction, with no
  // calls, adds none.
  EXPECT_EQ(Count(text, "wirro_calls_total"), 2u) << text;
  EXPECT_EQ(text.substr(text.size() - 6), "# EOF\n");
}

TEST(Metrics, JsonSaysTheSame) {
  const std::string json = wirro::ToJson(TwoServerEnds());
  // The raw strings hold the JSON as it is written, so the backslashes in the endpoint are JSON's
  // own escapes.
  for (
      const char* part : {
          R"("endpoint": "unix:/tmp/a\"b\\c.sock", "peer": "client")",
          R"("calls": {"made": 0, "served": 4}, "libraryCalls": {"made": 0, "served": 4})",
          R"("missingReplies": {"connection ended": 0, "timed out": 2)",
          R"("method": "BitmapSurfaceManager.RELEASE", "caller": "library", "served": {"calls": 4, "seconds": 8e-06)",
          R"({"le": 8e-06, "count": 4})",
          R"({"le": "+Inf", "count": 4}]})",
      }) {
    EXPECT_NE(json.find(part), std::string::npos) << part << " in\n" << json;
  }
  // Two connection objects would put the first and the last occurrence of the key at different
  // places.
  EXPECT_EQ(json.find("\"connection\":"), json.rfind("\"connection\":")) << json;
}

}  // namespace
