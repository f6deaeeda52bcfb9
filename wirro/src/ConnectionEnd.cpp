// The end of a connection as its users see it: whether it is open, why it
// ended, who is told, and the reports of calls that failed on it.
#include <cstring>
#include <utility>

#include "observe/Report.h"
#include "observe/Statistics.h"
#include "wirro/ConnectionHandler.h"

namespace tarn::kelpa::wirro {
namespace {

constexpr const char* kSourceFile = "wirro/src/ConnectionEnd.cpp";
constexpr const char* kFunction = "tarn::kelpa::wirro::ConnectionHandler::ReportFailedCall";
constexpr auto kQuietPeriod = std::chrono::seconds(1);

// How the count of unreported failures of a kind is told.
const char* FailurePhrase(std::size_t kind) {
  static constexpr const char* kPhrases[] = {
      "met the ended connection",
      "timed out",
      "were refused by the transport",
      "got no reply",
  };
  return kind < std::size(kPhrases) ? kPhrases[kind] : "failed";
}

std::string Name(const ConnectionHandler::CallHeader& header) {
  return "[object " + std::to_string(header.objectId) + ", module " +
         std::to_string(header.moduleId) + ", method " + std::to_string(header.methodId) + "]";
}

}  // namespace

const char* ToString(CloseInfo::Reason reason) noexcept {
  switch (reason) {
    case CloseInfo::Reason::kOpen:
      return "open";
    case CloseInfo::Reason::kClosedHere:
      return "closed by this process";
    case CloseInfo::Reason::kPeerClosed:
      return "closed by the peer";
    case CloseInfo::Reason::kLost:
      return "lost";
    case CloseInfo::Reason::kPeerSilent:
      return "the peer fell silent";
    case CloseInfo::Reason::kFault:
      return "the peer broke the protocol";
    case CloseInfo::Reason::kProcessEnds:
      return "this process ends";
  }
  return "unknown";
}

bool ConnectionHandler::IsOpen() const {
  return !ended_.load(std::memory_order_acquire) && !IsClosed();
}

CloseInfo ConnectionHandler::CloseReason() const {
  const std::lock_guard<std::mutex> lock(endMutex_);
  CloseInfo info = closeInfo_;
  info.connection = description_;
  return info;
}

void ConnectionHandler::MarkEnded(CloseInfo::Reason reason, const std::string& detail) {
  const std::lock_guard<std::mutex> lock(endMutex_);
  if (closeInfo_.reason != CloseInfo::Reason::kOpen) return;
  closeInfo_.reason = reason;
  closeInfo_.detail = detail;
  ended_.store(true, std::memory_order_release);
}

std::uint64_t ConnectionHandler::AddCloseListener(CloseListener listener) {
  if (!listener) return 0;
  std::unique_lock<std::mutex> lock(endMutex_);
  if (!told_) {
    const std::uint64_t id = nextListenerId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
  }
  CloseInfo info = closeInfo_;
  info.connection = description_;
  lock.unlock();
  listener(info);
  return 0;
}

bool ConnectionHandler::RemoveCloseListener(std::uint64_t id) {
  CloseListener leaving;  // let go outside the lock: it may own anything
  const std::lock_guard<std::mutex> lock(endMutex_);
  for (auto entry = listeners_.begin(); entry != listeners_.end(); ++entry) {
    if (entry->first != id) continue;
    leaving = std::move(entry->second);
    listeners_.erase(entry);
    return true;
  }
  return false;
}

void ConnectionHandler::TellClosed() {
  std::vector<std::pair<std::uint64_t, CloseListener>> listeners;
  CloseInfo info;
  {
    const std::lock_guard<std::mutex> lock(endMutex_);
    if (told_) return;
    told_ = true;
    if (closeInfo_.reason == CloseInfo::Reason::kOpen) {
      closeInfo_.reason = CloseInfo::Reason::kClosedHere;
      ended_.store(true, std::memory_order_release);
    }
    info = closeInfo_;
    info.connection = description_;
    listeners.swap(listeners_);
  }
  for (auto& [id, listener] : listeners) {
    try {
      listener(info);
    } catch (...) {
      // A listener's failure is its own; the others are told all the same.
    }
  }
}

ConnectionHandler::CallHeader ConnectionHandler::ReadHeader(const ByteStream& request) {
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

void ConnectionHandler::ReportFailedCall(CallFailure failure, const ByteStream& request,
                                         const std::string& why) {
  ReportFailedCall(failure, ReadHeader(request), why);
}

void ConnectionHandler::ReportFailedCall(CallFailure failure, const CallHeader& header,
                                         const std::string& why) {
  const auto kind = static_cast<std::size_t>(failure);
  if (kind >= failures_.size()) return;
  static_assert(static_cast<std::size_t>(MissingReply::kCount) ==
                static_cast<std::size_t>(CallFailure::kCount));
  traffic_->Missing(static_cast<MissingReply>(kind));
  std::uint64_t unreported = 0;
  {
    const std::lock_guard<std::mutex> lock(endMutex_);
    FailureLog& log = failures_[kind];
    const auto now = std::chrono::steady_clock::now();
    if (log.lastReport != std::chrono::steady_clock::time_point{} &&
        now - log.lastReport < kQuietPeriod) {
      ++log.unreported;
      return;
    }
    log.lastReport = now;
    unreported = std::exchange(log.unreported, 0);
  }
  std::string text = description_ + ": " + why + " " + Name(header);
  if (unreported > 0) {
    text += " (and " + std::to_string(unreported) + " more that " + FailurePhrase(kind) +
            " since the last report)";
  }
  detail::ReportFatal(kSourceFile, __LINE__, kFunction, detail::kCallFailed, text);
}

void ConnectionHandler::FlushFailureCounts() noexcept {
  for (std::size_t kind = 0; kind < failures_.size(); ++kind) {
    std::uint64_t unreported = 0;
    {
      const std::lock_guard<std::mutex> lock(endMutex_);
      unreported = std::exchange(failures_[kind].unreported, 0);
    }
    if (unreported == 0) continue;
    try {
      detail::ReportFatal(kSourceFile, __LINE__, kFunction, detail::kCallFailed,
                          description_ + ": " + std::to_string(unreported) + " more calls that " +
                              FailurePhrase(kind) + " since the last report");
    } catch (...) {
      // Out of memory for the text: the count is lost, nothing else.
    }
  }
}

}  // namespace tarn::kelpa::wirro
