// What a transport tells about each call: one watcher on the stack of the
// call made (OutgoingCall) and of the call served (IncomingCall). Each
// counts the call in the connection's statistics and, when they are on,
// writes the wire trace record and the captured frames. Off, a watcher
// costs two clock reads, a few relaxed additions and two relaxed checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "Statistics.h"
#include "wirro/ByteStream.h"
#include "wirro/ConnectionHandler.h"

namespace tarn::kelpa::wirro::detail {

inline std::chrono::steady_clock::time_point Now() noexcept {
  return std::chrono::steady_clock::now();
}

// How a call made by this end ended.
enum class CallOutcome { kReply, kNoReply, kEnded, kTimedOut, kOneWay, kNotSent };

class OutgoingCall {
 public:
  // At the moment `request` is sent; it is read, not consumed.
  OutgoingCall(const ConnectionHandler& handler, const ConnectionHandler::CallHeader& header,
               const ByteStream& request, std::uint64_t callId, std::uint64_t parentId, bool oneWay,
               std::chrono::steady_clock::time_point start = Now()) noexcept;
  // A one-way call, or one that never got to Returned, ends here.
  ~OutgoingCall();
  OutgoingCall(const OutgoingCall&) = delete;
  OutgoingCall& operator=(const OutgoingCall&) = delete;

  // `reply` is null for the missing reply. `end`: when it returned (a
  // transport that reads the clock anyway passes its reading).
  void Returned(const ByteStream* reply, CallOutcome outcome,
                std::chrono::steady_clock::time_point end = Now()) noexcept;

  std::chrono::steady_clock::time_point Start() const { return start_; }

 private:
  void Observe(const ByteStream* reply, CallOutcome outcome,
               std::chrono::steady_clock::time_point end) noexcept;

  const ConnectionHandler& handler_;
  const ConnectionHandler::CallHeader header_;
  const std::uint64_t callId_;
  const std::uint64_t parentId_;
  const std::uint64_t requestBytes_;
  const bool oneWay_;
  const bool observed_;  // trace or capture on when the call began
  bool done_ = false;
  const std::chrono::steady_clock::time_point start_;
  std::string arguments_;  // at kTraceValues
};

class IncomingCall {
 public:
  // When `request` is handed to the stub; it is read, not consumed.
  IncomingCall(const ConnectionHandler& handler, const ByteStream& request, std::uint64_t callId,
               std::uint64_t parentId, bool oneWay,
               std::chrono::steady_clock::time_point start = Now()) noexcept;
  IncomingCall(const IncomingCall&) = delete;
  IncomingCall& operator=(const IncomingCall&) = delete;

  // The stub's reply; null for none.
  void Done(const ByteStream* reply, std::chrono::steady_clock::time_point end = Now()) noexcept;

 private:
  const ConnectionHandler& handler_;
  const ConnectionHandler::CallHeader header_;
  const std::uint64_t callId_;
  const std::uint64_t parentId_;
  const std::uint64_t requestBytes_;
  const bool oneWay_;
  const bool observed_;
  const std::chrono::steady_clock::time_point start_;
  std::string arguments_;
};

}  // namespace tarn::kelpa::wirro::detail
