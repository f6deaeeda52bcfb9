// SPDX-License-Identifier: Apache-2.0
// Test doubles of the IPC library.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wirro/ConnectionHandler.h"
#include "wirro/Export.h"
#include "wirro/detail/Mutex.h"

namespace tarn::kelpa::wirro::testing {

// A real connection handler (real stub and proxy tables) whose transport is
// a recorder: every Send is kept, and answered from a queue of replies.
// Threads: Send and the queues may be used from several threads; read Requests() when none sends.
class WIRRO_EXPORT RecordingConnectionHandler : public ConnectionHandler {
 public:
  explicit RecordingConnectionHandler(bool isServer, std::uint8_t moduleId = 0);
  ~RecordingConnectionHandler() override;

  // Records the request's bytes (no bytes for an empty pointer; once closed
  // too), then answers with the next queued reply (an empty pointer for a
  // queued missing reply), or an empty stream when nothing is queued, or the
  // missing reply once closed. The calling thread's LastCallStatus says
  // kOk, kConnectionLost for a queued missing reply, or kConnectionClosed,
  // naming the method from the module last asked for by GetModuleId.
  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream> request, bool waitForReply) override;
  std::uint8_t GetModuleId(const std::string& moduleName) const override;

  // Unchecked: the caller makes sure that no thread sends meanwhile.
  const std::vector<std::vector<std::uint8_t>>& Requests() const WIRRO_NO_THREAD_SAFETY_ANALYSIS {
    return requests_;
  }
  void QueueReply(std::vector<std::uint8_t> bytes);
  void QueueMissingReply();

  // Calls of Allocate and of Free, for tests that check every message goes
  // back to the handler. Free of an empty pointer counts too: a proxy frees
  // whatever Send returned, the missing reply included.
  std::size_t AllocatedCount() const;
  std::size_t FreedCount() const;
  std::shared_ptr<ByteStream> Allocate(std::size_t size) override;
  void Free(std::shared_ptr<ByteStream> stream) override;

 private:
  const std::uint8_t moduleId_;
  // Guards what follows, for tests that send from several threads.
  mutable detail::Mutex mutex_;
  // The module name last asked for: that of the calls' method ids.
  mutable std::string module_ WIRRO_GUARDED_BY(mutex_);
  std::vector<std::vector<std::uint8_t>> requests_ WIRRO_GUARDED_BY(mutex_);
  std::deque<std::optional<std::vector<std::uint8_t>>> replies_ WIRRO_GUARDED_BY(mutex_);
  std::size_t allocated_ WIRRO_GUARDED_BY(mutex_) = 0;
  std::size_t freed_ WIRRO_GUARDED_BY(mutex_) = 0;
};

// Starts the limits on reports a peer can cause afresh, forgetting what
// was written and held back so far. They count over the whole process: a
// test that looks for such a report after other tests of its program made
// many calls this first.
WIRRO_EXPORT void ResetReportLimits();

}  // namespace tarn::kelpa::wirro::testing
