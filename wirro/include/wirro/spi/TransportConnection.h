// SPDX-License-Identifier: Apache-2.0
// For the authors of transports, not for programs that use connections:
// what a transport's connection end implements and may call beside the
// ConnectionHandler that the binding sees. <wirro/wirro.h> does not bring
// it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "wirro/ByteStream.h"
#include "wirro/ConnectionHandler.h"
#include "wirro/Export.h"
#include "wirro/Outcome.h"
#include "wirro/detail/Mutex.h"

namespace tarn::kelpa::wirro::spi {

// A connection end of a transport. The transport implements Send (and
// GetModuleId where the peer chose the ids), may override OnClosed (its
// own end of teardown: tell the peer, release resources) and
// OnTablesEmptied (close once nothing is held), and hands every request
// that arrives to Dispatch. When it learns that the connection ends it
// calls MarkClosing with why, then Close from a thread that may run the
// destructors of stubs.
// Threads: every public operation may be called from any thread, several at once.
class WIRRO_EXPORT TransportConnection : public ConnectionHandler {
 public:
  ~TransportConnection() override;

  // The header of a request (object id, module id, method id), as far as
  // its bytes go; -1 for what is missing.
  struct CallHeader {
    std::int32_t objectId = -1;
    int moduleId = -1;
    std::int32_t methodId = -1;
  };
  static CallHeader ReadHeader(const ByteStream& request);
  // How reports name a call of `header`: its interface and method, where
  // the module's describer (CallDescriber) knows them, and its numbers, as
  // in "[BitmapSurfaceProvider.handleFrame: object 1, module 0, method 15]".
  std::string CallName(const CallHeader& header) const;

  // What a transport learnt of a request it serves: its header, read once
  // (a request of 4 bytes at least: objectId is set), and what it knows of
  // the caller.
  struct ServedRequest {
    CallHeader header;
    // The caller's deadline, where it sent one.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // Turns true when the caller gave up; null where the transport cannot
    // tell. It outlives the Dispatch.
    const std::atomic<bool>* callerGone = nullptr;
    // The transport's id of the call, which the calls made while it is
    // served name as their parent (0: none).
    std::uint64_t callId = 0;
  };
  // Dispatch (ConnectionHandler) for a request the transport read already:
  // ServingCall::Cancelled turns true at the tighter deadline, or once the
  // caller is gone.
  std::shared_ptr<ByteStream> Dispatch(std::shared_ptr<ByteStream> request,
                                       const ServedRequest& served);
  using ConnectionHandler::Dispatch;

  // The counters of the statistics and the trace.
  using ConnectionEnd::Traffic;

 protected:
  TransportConnection(bool isServer, std::vector<std::string> modules)
      : ConnectionHandler(isServer, std::move(modules)) {}

  // Counts that `request` ended with `outcome` (never kOk) and reports it.
  // The first failure of each kind of missing reply (MissingReplyOf) is
  // reported; more of the same kind within a second of the last report
  // are only counted, and the count is told with the next report of that
  // kind, or when the end goes. `request`
  // is read, not consumed.
  void ReportFailedCall(Outcome outcome, const ByteStream& request, const std::string& why);
  // As above, with the header of the request read earlier.
  void ReportFailedCall(Outcome outcome, const CallHeader& header, const std::string& why);

 private:
  void FlushFailureCounts() noexcept;

  struct FailureLog {
    std::chrono::steady_clock::time_point lastReport{};
    std::uint64_t unreported = 0;
  };
  detail::Mutex failureMutex_;
  // One per kind of missing reply (MissingReplyOf), as the statistics count them.
  std::array<FailureLog, static_cast<std::size_t>(MissingReply::kCount)> failures_
      WIRRO_GUARDED_BY(failureMutex_) = {};
};

}  // namespace tarn::kelpa::wirro::spi
