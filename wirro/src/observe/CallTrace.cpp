// SPDX-License-Identifier: Apache-2.0
// The wire trace records, the captured frames and the statistics of calls.
#include "CallTrace.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>

#include "Capture.h"
#include "vesk/vesk.h"
#include "wirro/CallDescriber.h"
#include "wirro/WireTrace.h"

namespace tarn::kelpa::wirro::detail {
namespace {

// Times each watched call, counts it in the connection's traffic and, when tracing or capture is
// on, writes its trace record and frames. SetUpCallClock picks the clock first, since stamps are
// only comparable when one clock gave them. A CallWatch decides once, as the call begins, whether
// it is observed, and BeginObserved then captures the request and keeps the arguments as text. At
// the end OutgoingCall or IncomingCall updates the counters in any case, and for an observed call
// passes an Ending to EndObserved, which captures the reply and writes the record.
constexpr const char* kSourceFile = "wirro/src/observe/CallTrace.cpp";
constexpr const char* kTag = "WIRRO";
// Object id, module id and method id.
constexpr std::size_t kRequestHeaderSize = 9;

// The switch for values does not count here: with kTraceValues on but neither calls nor capture,
// no argument text is made.
bool Observing() noexcept { return trace_enabled(kTraceCalls) != 0 || CaptureOn(); }

#if defined(WIRRO_CALL_CLOCK_TSC)
// A file that is absent or unreadable gives false, which leaves the steady clock in use. The
// comparison includes the newline because fgets keeps it.
bool KernelClockIsTheCounter() {
  std::FILE* file =
      std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r");
  if (file == nullptr) return false;
  char name[16] = {};
  const bool read = std::fgets(name, sizeof name, file) != nullptr;
  std::fclose(file);
  return read && std::strcmp(name, "tsc\n") == 0;
}

struct Reading {
  std::uint64_t ticks;
  std::chrono::steady_clock::time_point time;
};

// The steady clock and the counter read together: the narrowest of a few
// counter readings bracketing a clock reading, so that an interruption
// between them does not count.
Reading ReadBoth() {
  Reading best{0, {}};
  std::uint64_t narrowest = ~std::uint64_t{0};
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::uint64_t before = __rdtsc();
    const auto time = std::chrono::steady_clock::now();
    const std::uint64_t after = __rdtsc();
    // A counter that went backwards would make the unsigned difference wrap, so that attempt is
    // dropped. From readings 1000 and 1040 the width is 40 and the clock's time is paired with
    // tick 1020. If no attempt qualifies, the zero reading is returned.
    if (after >= before && after - before < narrowest) {
      narrowest = after - before;
      best = {before + (after - before) / 2, time};
    }
  }
  return best;
}
#endif

// Holds a share of the describer, so that it stays alive while its names and descriptions are in
// use.
struct Named {
  std::string module;
  std::shared_ptr<const CallDescriber> describer;
  CallDescriber::Names names;
};

// A module id outside the connection's list leaves everything empty, and a module without a
// describer leaves just the names empty. Callers test for both, as the id may come straight from a
// request.
Named NamesOf(const ConnectionEnd& handler, const spi::TransportConnection::CallHeader& header) {
  Named named;
  const std::vector<std::string>& modules = handler.Modules();
  if (header.moduleId >= 0 && static_cast<std::size_t>(header.moduleId) < modules.size()) {
    named.module = modules[static_cast<std::size_t>(header.moduleId)];
    named.describer = FindCallDescriber(named.module);
    if (named.describer) named.names = named.describer->Describe(header.methodId);
  }
  return named;
}

}  // namespace

std::string MethodName(const ConnectionEnd& handler,
                       const spi::TransportConnection::CallHeader& header) {
  const Named named = NamesOf(handler, header);
  if (named.names.method.empty()) return {};
  return named.names.interfaceName + "." + named.names.method;
}

namespace {

std::string Arguments(const spi::TransportConnection& handler,
                      const spi::TransportConnection::CallHeader& header,
                      const ByteStream& request) {
  if (trace_enabled(kTraceValues) == 0) return {};
  const Named named = NamesOf(handler, header);
  if (!named.describer) return "(no describer of the module)";
  const std::size_t size = request.Size();
  // A request of exactly 9 bytes passes and gives the describer an empty span; one of 8 would make
  // the subtraction below wrap.
  if (size < kRequestHeaderSize) return "(no arguments: the request ends in its header)";
  return named.describer->DescribeArguments(
      header.methodId, std::span<const std::uint8_t>(request.Data() + kRequestHeaderSize,
                                                     size - kRequestHeaderSize));
}

// Unlike a request, a reply is described from its first byte: no header is skipped.
std::string Results(const Named& named, std::int32_t methodId, const ByteStream* reply) {
  if (reply == nullptr) return "(none)";
  if (!named.describer) return "(no describer of the module)";
  return named.describer->DescribeResults(
      methodId, std::span<const std::uint8_t>(reply->Data(), reply->Size()));
}

// Gives "Interface.method (module#7)" when all is known, and "(module 3#7)" when neither the
// module's name nor the method's is.
std::string MethodText(const Named& named, const spi::TransportConnection::CallHeader& header) {
  std::string text;
  if (!named.names.method.empty()) {
    text = named.names.interfaceName + "." + named.names.method + " ";
  }
  return text + "(" +
         (named.module.empty() ? "module " + std::to_string(header.moduleId) : named.module) + "#" +
         std::to_string(header.methodId) + ")";
}

// The trace's words for how a call it waited for ended.
const char* OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOk:
      return "reply";
    case Outcome::kServerFailed:
      return "missing reply: the peer could not serve it";
    case Outcome::kDeadlineExceeded:
      return "missing reply: its time limit passed";
    default:
      return "missing reply: the connection ended";
  }
}

void Write(const char* function, const std::string& text) {
  // The text goes in as an argument of "%s", since a percent sign in a name or a described value
  // must not be read as a format.
  vesk_trc_log(kSourceFile, __LINE__, function, kTag, vesk_trc_msg("%s", text.c_str()));
}

// Fills what the request and reply frames of a call share; the caller still has to set the kind
// and the payload, and the flags where they matter.
CapturedFrame FrameOf(const spi::TransportConnection& handler, const Named& named,
                      const spi::TransportConnection::CallHeader& header,
                      capture::Direction direction, std::uint64_t callId, std::uint64_t parentId) {
  CapturedFrame frame;
  frame.direction = direction;
  frame.callId = callId;
  frame.parentId = parentId;
  frame.connection = handler.Description();
  frame.module = named.module;
  frame.methodId = header.methodId;
  frame.interfaceName = named.names.interfaceName;
  frame.method = named.names.method;
  return frame;
}

// A missing reply is captured too, as a kNoReply frame without payload, so the request in the file
// has its counterpart.
void CaptureReply(CapturedFrame frame, const ByteStream* reply) {
  frame.kind = reply != nullptr ? capture::Kind::kReply : capture::Kind::kNoReply;
  frame.payload = reply;
  Capture(frame);
}

// What either end's watcher does as a call begins, when observed: the
// request captured, and its arguments as text when the trace shows values.
std::string BeginObserved(const spi::TransportConnection& handler,
                          const spi::TransportConnection::CallHeader& header,
                          const ByteStream& request, capture::Direction direction,
                          std::uint64_t callId, std::uint64_t parentId, bool oneWay) noexcept {
  try {
    // Asked again because the call may be observed for the trace alone.
    if (CaptureOn()) {
      CapturedFrame frame =
          FrameOf(handler, NamesOf(handler, header), header, direction, callId, parentId);
      frame.kind = capture::Kind::kRequest;
      frame.flags = oneWay ? capture::kFlagOneWay : 0;
      frame.payload = &request;
      Capture(frame);
    }
    // The text is made now because the watcher keeps only the size of the request, not the request
    // itself.
    return Arguments(handler, header, request);
  } catch (...) {
    // Out of memory while tracing: the call goes on untraced.
    return {};
  }
}

// The call as it ended, for either end's watcher, when observed: the reply
// captured (`replyDirection`, unless there is none to capture), then the
// trace record "<connection>: call <way> ...: <outcome>".
struct Ending {
  // The references are borrowed from the watcher, so an Ending must not outlive the EndObserved
  // call it is built for.
  const spi::TransportConnection& handler;
  const spi::TransportConnection::CallHeader& header;
  std::uint64_t callId;
  std::uint64_t parentId;
  bool oneWay;
  bool captureReply;
  capture::Direction replyDirection;
  const char* way;  // "out" or "in"
  std::uint64_t requestBytes;
  const ByteStream* reply;
  std::uint64_t nanoseconds;
  const char* outcome;
  const std::string& arguments;
  const char* function;
};

void EndObserved(const Ending& call) noexcept {
  try {
    const Named named = NamesOf(call.handler, call.header);
    if (call.captureReply && CaptureOn()) {
      CaptureReply(FrameOf(call.handler, named, call.header, call.replyDirection, call.callId,
                           call.parentId),
                   call.reply);
    }
    // A call observed for the capture alone is finished here.
    if (trace_enabled(kTraceCalls) == 0) return;
    const std::uint64_t replyBytes = call.reply != nullptr ? call.reply->Size() : 0;
    std::string text =
        call.handler.Description() + ": call " + call.way + " " + std::to_string(call.callId) +
        " parent " + std::to_string(call.parentId) + ": object " +
        std::to_string(call.header.objectId) + " " + MethodText(named, call.header) + ", request " +
        std::to_string(call.requestBytes) + " B, reply " + std::to_string(replyBytes) + " B, " +
        std::to_string(call.nanoseconds / 1000) + " us: " + call.outcome;
    // Values switched on after the call began show empty arguments, as their text was due at its
    // start.
    if (trace_enabled(kTraceValues) != 0) {
      text += "; arguments " + call.arguments;
      if (!call.oneWay) text += "; results " + Results(named, call.header.methodId, call.reply);
    }
    Write(call.function, text);
  } catch (...) {
  }
}

}  // namespace

// Plain fields without a lock: a change while calls run would be a data race, and could subtract a
// stamp of one clock from one of the other.
CallClock theCallClock;

void SetUpCallClock() noexcept {
#if defined(WIRRO_CALL_CLOCK_TSC)
  static std::once_flag once;
  std::call_once(once, [] {
    if (!KernelClockIsTheCounter()) return;
    // A tenth of a millisecond, once in the life of the process, measures
    // the rate to a few parts in ten thousand.
    const Reading first = ReadBoth();
    Reading last = first;
    while (last.time - first.time < std::chrono::microseconds(100)) last = ReadBoth();
    // Without an advance of the counter the division below would have a zero or wrapped divisor;
    // returning keeps the steady clock.
    if (last.ticks <= first.ticks) return;
    const double nanoseconds =
        std::chrono::duration<double, std::nano>(last.time - first.time).count();
    // For example, 100000 ns over 300000 ticks gives about 0.333 ns per tick, a counter at 3 GHz.
    const double perTick = nanoseconds / static_cast<double>(last.ticks - first.ticks);
    // Beyond anything a processor runs at: a counter that cannot be used.
    if (!(perTick > 0.01 && perTick < 100.0)) return;
    theCallClock.nanosecondsPerTick = perTick;
    theCallClock.counter = true;
  });
#endif
}

CallWatch::CallWatch(const spi::TransportConnection& handler,
                     const spi::TransportConnection::CallHeader& header, const ByteStream& request,
                     std::uint64_t callId, std::uint64_t parentId, bool oneWay, Stamp start,
                     bool incoming) noexcept
    : handler_(handler),
      header_(header),
      callId_(callId),
      parentId_(parentId),
      requestBytes_(request.Size()),
      oneWay_(oneWay),
      observed_(Observing()),
      start_(start) {
  // The start stamp was read before this point, so the time spent on capturing and describing the
  // request counts towards the call's duration.
  if (observed_) {
    arguments_ = BeginObserved(handler_, header_, request,
                               incoming ? capture::Direction::kIn : capture::Direction::kOut,
                               callId_, parentId_, oneWay_);
  }
}

OutgoingCall::~OutgoingCall() {
  // done_ keeps a call that Returned has ended from being counted again. No reply was waited for
  // here, so no reply frame is captured.
  if (!done_) Observe(nullptr, oneWay_ ? "one-way" : "missing reply: not sent", false, Now());
}

void OutgoingCall::Returned(const ByteStream* reply, Outcome outcome, Stamp end) noexcept {
  Observe(reply, OutcomeText(outcome), !oneWay_, end);
}

// Does not test done_ itself, so Returned may be called once per call at most; a second time would
// count the call twice.
void OutgoingCall::Observe(const ByteStream* reply, const char* outcome, bool sent,
                           Stamp end) noexcept {
  done_ = true;
  const std::uint64_t nanoseconds = Nanoseconds(start_, end);
  const std::uint64_t replyBytes = reply != nullptr ? reply->Size() : 0;
  handler_.Traffic().Made(header_.moduleId, header_.methodId, requestBytes_, replyBytes,
                          nanoseconds);
  if (!observed_) return;
  EndObserved({handler_, header_, callId_, parentId_, oneWay_, sent, capture::Direction::kIn, "out",
               requestBytes_, reply, nanoseconds, outcome, arguments_,
               "tarn::kelpa::wirro::ConnectionHandler::Send"});
}

// There is no destructor to stand in for this: a served call that never gets here is neither
// counted nor traced as ended.
void IncomingCall::Done(const ByteStream* reply, Stamp end) noexcept {
  const std::uint64_t nanoseconds = Nanoseconds(start_, end);
  const std::uint64_t replyBytes = reply != nullptr ? reply->Size() : 0;
  handler_.Traffic().Served(header_.moduleId, header_.methodId, requestBytes_, replyBytes,
                            nanoseconds);
  if (!observed_) return;
  // One-way wins over the reply: even if the stub gave one, it is not captured and the outcome
  // reads "one-way", though its bytes are counted.
  EndObserved({handler_, header_, callId_, parentId_, oneWay_, !oneWay_, capture::Direction::kOut,
               "in", requestBytes_, reply, nanoseconds,
               oneWay_            ? "one-way"
               : reply != nullptr ? "reply"
                                  : "missing reply: the stub gave none",
               arguments_, "tarn::kelpa::wirro::ConnectionHandler::Dispatch"});
}

}  // namespace tarn::kelpa::wirro::detail
