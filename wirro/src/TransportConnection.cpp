// SPDX-License-Identifier: Apache-2.0
// What the connection end of a transport adds: the header of a request, and
// the reports of calls that failed on it.
#include "wirro/spi/TransportConnection.h"

#include <cstring>
#include <utility>

#include "Serving.h"
#include "observe/CallTrace.h"
#include "observe/Report.h"
#include "observe/Statistics.h"
#include "wirro/CallDescriber.h"

namespace tarn::kelpa::wirro::spi {
namespace {

// Names, dispatches and reports the calls of a transport's connection end. ReadHeader decodes the
// ids at the front of a request, CallName turns them into text, and Dispatch hands the request on
// to be served. A failed call is told to the traffic counters, then either reported or, within
// kQuietPeriod of the last report of its kind, added to that kind's count in failures_, which
// failureMutex_ guards. The next report of the kind carries the count, or else FlushFailureCounts
// tells it.
constexpr const char* kSourceFile = "wirro/src/TransportConnection.cpp";
constexpr const char* kFunction = "tarn::kelpa::wirro::ConnectionHandler::ReportFailedCall";
constexpr auto kQuietPeriod = std::chrono::seconds(1);

// How the count of unreported failures of a kind is told.
const char* FailurePhrase(std::size_t kind) {
  // A phrase's position is the numeric value of its MissingReply. The assertion checks the length
  // alone, so a kind that is moved needs its phrase moved by hand.
  static constexpr const char* kPhrases[] = {
      "met the ended connection",
      "timed out",
      "were refused by the transport",
      "got no reply",
  };
  static_assert(std::size(kPhrases) == static_cast<std::size_t>(MissingReply::kCount));
  return kind < std::size(kPhrases) ? kPhrases[kind] : "failed";
}

// How grave a kind of failure is to report: that of the outcomes it counts.
wirro::detail::Severity SeverityOfKind(std::size_t kind) {
  static constexpr Outcome kCounted[] = {
      Outcome::kConnectionLost,
      Outcome::kDeadlineExceeded,
      Outcome::kTooLarge,
      Outcome::kServerFailed,
  };
  static_assert(std::size(kCounted) == static_cast<std::size_t>(MissingReply::kCount));
  return wirro::detail::SeverityOf(kind < std::size(kCounted) ? kCounted[kind] : Outcome::kOther);
}

}  // namespace

TransportConnection::~TransportConnection() { FlushFailureCounts(); }

// The numbers stay beside the name: they are what a capture or a peer's
// report has.
std::string TransportConnection::CallName(const CallHeader& header) const {
  const std::string method = wirro::detail::MethodName(*this, header);
  return "[" + (method.empty() ? std::string() : method + ": ") + "object " +
         std::to_string(header.objectId) + ", module " + std::to_string(header.moduleId) +
         ", method " + std::to_string(header.methodId) + "]";
}

// Takes objectId from bytes 0 to 3, moduleId from byte 4 and methodId from bytes 5 to 8, low byte
// first: 02 01 00 00 gives 258. A field the request is too short for keeps its default, so 6 bytes
// yield the object and the module but no method.
TransportConnection::CallHeader TransportConnection::ReadHeader(const ByteStream& request) {
  CallHeader header;
  const std::uint8_t* bytes = request.Data();
  const auto int32At = [bytes](std::size_t at) {
    const std::uint32_t value = static_cast<std::uint32_t>(bytes[at]) |
                                static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                                static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                                static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    std::int32_t id;
    std::memcpy(&id, &value, sizeof id);
    return id;
  };
  if (request.Size() >= 4) header.objectId = int32At(0);
  if (request.Size() >= 5) header.moduleId = bytes[4];
  if (request.Size() >= 9) header.methodId = int32At(5);
  return header;
}

std::shared_ptr<ByteStream> TransportConnection::Dispatch(std::shared_ptr<ByteStream> request,
                                                          const ServedRequest& served) {
  return wirro::detail::Dispatch(*this, std::move(request), &served);
}

void TransportConnection::ReportFailedCall(Outcome outcome, const ByteStream& request,
                                           const std::string& why) {
  ReportFailedCall(outcome, ReadHeader(request), why);
}

void TransportConnection::ReportFailedCall(Outcome outcome, const CallHeader& header,
                                           const std::string& why) {
  if (outcome == Outcome::kOk) return;
  const auto kind = static_cast<std::size_t>(MissingReplyOf(outcome));
  Traffic().Missing(outcome);
  std::uint64_t unreported = 0;
  {
    // The lock covers the log alone; the text is built and reported after its release, so other
    // failing calls do not wait for that.
    const wirro::detail::MutexLock lock(failureMutex_);
    FailureLog& log = failures_[kind];
    const auto now = std::chrono::steady_clock::now();
    // A lastReport at the epoch marks a kind not reported yet, whose first failure goes out at
    // once. With failures of one kind at 10.0, 10.2, 10.5 and 11.3 s, the first is reported, two
    // are counted, and the last is reported with "and 2 more".
    if (log.lastReport != std::chrono::steady_clock::time_point{} &&
        now - log.lastReport < kQuietPeriod) {
      ++log.unreported;
      return;
    }
    log.lastReport = now;
    unreported = std::exchange(log.unreported, 0);
  }
  std::string text = Description() + ": " + why + " " + CallName(header);
  if (unreported > 0) {
    text += " (and " + std::to_string(unreported) + " more that " + FailurePhrase(kind) +
            " since the last report)";
  }
  wirro::detail::Report(wirro::detail::SeverityOf(outcome), kSourceFile, __LINE__, kFunction,
                        wirro::detail::kCallFailed, text);
}

void TransportConnection::FlushFailureCounts() noexcept {
  for (std::size_t kind = 0; kind < static_cast<std::size_t>(MissingReply::kCount); ++kind) {
    std::uint64_t unreported = 0;
    {
      const wirro::detail::MutexLock lock(failureMutex_);
      // Taken and zeroed in one step, so no failure is told twice; lastReport stays, so a running
      // quiet period goes on.
      unreported = std::exchange(failures_[kind].unreported, 0);
    }
    if (unreported == 0) continue;
    // The function is noexcept and runs in the destructor: an exception leaving it would end the
    // process.
    try {
      wirro::detail::Report(
          SeverityOfKind(kind), kSourceFile, __LINE__, kFunction, wirro::detail::kCallFailed,
          Description() + ": " + std::to_string(unreported) + " more calls that " +
              FailurePhrase(kind) + " since the last report");
    } catch (...) {
      // Out of memory for the text: the count is lost, nothing else.
    }
  }
}

}  // namespace tarn::kelpa::wirro::spi
