// SPDX-License-Identifier: Apache-2.0
// The watchers of calls made and served: each call counted in its end's
// statistics, and, with the wire trace on, one record that says what the
// call was and how it ended.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "observe/CallTrace.h"
#include "observed.h"
#include "wirro/WireTrace.h"

namespace wirro_test {
namespace {

namespace detail = tarn::kelpa::wirro::detail;

using detail::IncomingCall;
using detail::OutgoingCall;
using detail::Stamp;

// The texts of the wire trace records written while it lives, with the
// trace levels it switched on; both off again when it goes.
class WireTrace {
 public:
  // The sink goes in before the levels are switched on, so no record is written while nobody
  // collects. It holds a pointer to this object, which is why the destructor must take it out
  // again.
  explicit WireTrace(bool values) {
    vesk::SetSink([this](const vesk::Record& record) {
      // Other kinds and tags are dropped, so a test that expects exactly one text is not disturbed
      // by unrelated output.
      if (record.kind != vesk::Record::Kind::Trace || record.tag != "WIRRO") return;
      const std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(record.text);
    });
    vesk::EnableLevel(wirro::kTraceCalls, true);
    vesk::EnableLevel(wirro::kTraceValues, values);
  }
  // The levels go off before the sink is emptied, the reverse of the constructor. A sink left
  // behind would write to a destroyed vector.
  ~WireTrace() {
    vesk::EnableLevel(wirro::kTraceCalls, false);
    vesk::EnableLevel(wirro::kTraceValues, false);
    vesk::SetSink({});
  }
  WireTrace(const WireTrace&) = delete;
  WireTrace& operator=(const WireTrace&) = delete;

  // Returns a copy made under the lock, so the caller can index it while further records arrive.
  std::vector<std::string> Texts() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// A stamp `nanoseconds` after `start` on the call clock (ticks or
// nanoseconds, as chosen when the first end was made).
Stamp After(Stamp start, double nanoseconds) {
  // Rounding up keeps the stamp from falling short of the time asked for. At 3 ns a tick, 5500 ns
  // becomes 1834 ticks or 5502 ns, where rounding down would give 5499.
  return start +
         static_cast<Stamp>(std::ceil(nanoseconds / detail::theCallClock.nanosecondsPerTick));
}

// No trace level is switched on and no describer is registered here, so the counts must come from
// the watchers alone.
TEST(CallTraceTest, EveryCallIsCountedTracedOrNot) {
  ObservedEnd end("end");
  // The header takes 9 bytes (object id 4, module id 1, method id 4), which with 4 argument bytes
  // makes a request of 13.
  const ByteStream request = CallBytes(7, 0, 8, {1, 2, 3, 4});
  const ByteStream reply(std::vector<std::uint8_t>{9, 9});
  {
    OutgoingCall call(end, wirro::spi::TransportConnection::ReadHeader(request), request, 1, 0,
                      false);
    call.Returned(&reply, wirro::Outcome::kOk);
  }
  {
    // Never returned (the request could not be sent): counted without a reply.
    OutgoingCall call(end, wirro::spi::TransportConnection::ReadHeader(request), request, 2, 0,
                      false);
  }
  {
    // Seen from the serving side the directions swap: the request counts as bytes in and the reply
    // as bytes out.
    IncomingCall call(end, request, 3, 0, false);
    call.Done(&reply);
  }
  const wirro::ConnectionStatistics statistics = end.Statistics();
  EXPECT_EQ(statistics.callsMade, 2u);
  EXPECT_EQ(statistics.callsServed, 1u);
  // Both outgoing requests count, even the one that never returned: 2 * 13 + 2 = 28 bytes out,
  // against 2 + 13 = 15 in.
  EXPECT_EQ(statistics.bytesOut, 2 * request.Size() + reply.Size());
  EXPECT_EQ(statistics.bytesIn, reply.Size() + request.Size());
  ASSERT_NE(statistics.Method("brix", 8), nullptr);
}

TEST(CallTraceTest, ATracedCallSaysWhatItWasAndHowItEnded) {
  DescribedBrix described;
  ObservedEnd end("client end");
  const ByteStream request = CallBytes(7, 0, 8, {1, 2, 3, 4});
  const ByteStream reply(std::vector<std::uint8_t>{9, 9});
  const std::string made = "client end: call out 5 parent 3: object 7 Rip.number (brix#8), ";
  const std::string served = "client end: call in 5 parent 3: object 7 Rip.number (brix#8), ";
  struct Case {
    bool incoming;
    bool oneWay;
    std::optional<wirro::Outcome> outcome;  // empty: never returned
    bool replied;
    // The whole record where the end stamp is given, but only its last words for an outgoing call
    // that never returned, whose duration the test cannot know.
    std::string text;
  };
  const std::vector<Case> cases = {
      {false, false, wirro::Outcome::kOk, true, made + "request 13 B, reply 2 B, 5 us: reply"},
      {false, false, wirro::Outcome::kServerFailed, false,
       made + "request 13 B, reply 0 B, 5 us: missing reply: the peer could not serve it"},
      {false, false, wirro::Outcome::kConnectionLost, false,
       made + "request 13 B, reply 0 B, 5 us: missing reply: the connection ended"},
      {false, false, wirro::Outcome::kDeadlineExceeded, false,
       made + "request 13 B, reply 0 B, 5 us: missing reply: its time limit passed"},
      {false, false, std::nullopt, false, "missing reply: not sent"},
      {false, true, std::nullopt, false, "one-way"},
      {true, false, std::nullopt, true, served + "request 13 B, reply 2 B, 5 us: reply"},
      {true, false, std::nullopt, false,
       served + "request 13 B, reply 0 B, 5 us: missing reply: the stub gave none"},
      {true, true, std::nullopt, false, served + "request 13 B, reply 0 B, 5 us: one-way"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh collector for each case, so the single record found below belongs to this case.
    WireTrace trace(false);
    // The start is passed in and the end is derived from it, so the record's duration does not
    // depend on how fast the test runs. 5500 ns shows as "5 us", and the spare 500 ns absorb the
    // rounding to ticks.
    const Stamp start = detail::Now();
    const ByteStream* answer = c.replied ? &reply : nullptr;
    if (c.incoming) {
      IncomingCall call(end, request, 5, 3, c.oneWay, start);
      call.Done(answer, After(start, 5500));
    } else {
      // The watcher must be gone before the texts are read: without a call to Returned, its record
      // is written only when it is destroyed.
      OutgoingCall call(end, wirro::spi::TransportConnection::ReadHeader(request), request, 5, 3,
                        c.oneWay, start);
      if (c.outcome) call.Returned(answer, *c.outcome, After(start, 5500));
    }
    const std::vector<std::string> texts = trace.Texts();
    ASSERT_EQ(texts.size(), 1u);
    if (c.outcome || c.incoming) {
      EXPECT_EQ(texts[0], c.text);
    } else {
      // Ended at its watcher's end, whenever that is.
      EXPECT_EQ(texts[0].substr(0, made.size()), made);
      // The text between the prefix and this ending holds the real elapsed time and is left
      // unchecked.
      EXPECT_EQ(texts[0].substr(texts[0].size() - c.text.size()), c.text);
    }
  }
}

TEST(CallTraceTest, AtTheValuesLevelTheRecordShowsArgumentsAndResultsWhereItCan) {
  DescribedBrix described;
  ObservedEnd end("end");
  const ByteStream reply(std::vector<std::uint8_t>{9, 9});
  struct Case {
    const char* what;
    // Given as raw bytes because the last case cannot be built by CallBytes: its five bytes hold
    // an object id and a module id but no method id. The record then shows method -1, and still
    // describes the results.
    std::vector<std::uint8_t> request;
    std::string method;  // as the record names it
    std::string values;  // the end of the record
  };
  // Copies the bytes out, so that a case does not depend on the temporary stream they came from.
  auto bytes = [](const ByteStream& stream) {
    return std::vector<std::uint8_t>(stream.Data(), stream.Data() + stream.Size());
  };
  const std::vector<Case> cases = {
      {"described", bytes(CallBytes(7, 0, 8, {1, 2, 3})), "Rip.number (brix#8)",
       "; arguments 3 argument bytes; results 2 result bytes"},
      {"a module without describer", bytes(CallBytes(7, 1, 8, {1, 2, 3})), "(plenum#8)",
       "; arguments (no describer of the module); results (no describer of the module)"},
      {"a module id the end does not know", bytes(CallBytes(7, 9, 8)), "(module 9#8)",
       "; arguments (no describer of the module); results (no describer of the module)"},
      {"a request that ends in its header",
       {7, 0, 0, 0, 0},
       "(brix#-1)",
       "; arguments (no arguments: the request ends in its header); results 2 result bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WireTrace trace(true);
    const ByteStream request{std::vector<std::uint8_t>(c.request)};
    {
      // The inner scope ends the watcher before the texts are read.
      OutgoingCall call(end, wirro::spi::TransportConnection::ReadHeader(request), request, 1, 0,
                        false);
      call.Returned(&reply, wirro::Outcome::kOk);
    }
    const std::vector<std::string> texts = trace.Texts();
    ASSERT_EQ(texts.size(), 1u);
    // The leading space and the trailing words pin the whole name: an undescribed method must
    // appear as its bracketed id alone, with no interface name before it.
    EXPECT_NE(texts[0].find(" " + c.method + ", request "), std::string::npos) << texts[0];
    // Checked first because the subtraction below is unsigned and would wrap for a record shorter
    // than the expected ending.
    ASSERT_GE(texts[0].size(), c.values.size());
    EXPECT_EQ(texts[0].substr(texts[0].size() - c.values.size()), c.values);
  }
}

}  // namespace
}  // namespace wirro_test
