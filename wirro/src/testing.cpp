// SPDX-License-Identifier: Apache-2.0
// The recording connection handler of the test doubles.
#include "wirro/testing.h"

#include <utility>

#include "CallRecords.h"
#include "Process.h"
#include "wirro/spi/ReleaseCall.h"
#include "wirro/spi/TransportConnection.h"

namespace tarn::kelpa::wirro::testing {

// Answers calls from a queue of prepared replies, and keeps the bytes of each request and counts
// of Allocate and Free calls for a test to read. Replies are queued before the calls they answer,
// and Send takes them in order, one per call. GetModuleId returns the same id for any name but
// remembers the name, which later Sends put in their call records. One mutex guards this state; it
// is let go before a call is recorded or the base class allocates or frees.
RecordingConnectionHandler::RecordingConnectionHandler(bool isServer, std::uint8_t moduleId)
    : ConnectionHandler(isServer, {}), moduleId_(moduleId) {}

RecordingConnectionHandler::~RecordingConnectionHandler() = default;

std::shared_ptr<ByteStream> RecordingConnectionHandler::Send(std::shared_ptr<ByteStream> request,
                                                             bool waitForReply) {
  (void)waitForReply;
  std::optional<std::vector<std::uint8_t>> reply;
  std::string module;
  Outcome outcome = Outcome::kOk;
  {
    const detail::MutexLock lock(mutex_);
    // A null request is kept as an empty entry, so entries still line up with calls.
    requests_.push_back(request ? request->Bytes() : std::vector<std::uint8_t>{});
    module = module_;
    // Tested ahead of the queue, so a call on a closed connection uses up no reply.
    if (IsClosed()) {
      outcome = Outcome::kConnectionClosed;
    } else if (!replies_.empty()) {
      reply = std::move(replies_.front());
      replies_.pop_front();
      // Tests for a missing reply, not an empty one: queued empty bytes still count as kOk.
      if (!reply) outcome = Outcome::kConnectionLost;
    } else {
      // With nothing queued, the caller gets an empty stream rather than null.
      reply.emplace();
    }
  }
  // Take is reached only with a request; when it returns true, the call is not recorded.
  if (request && !spi::ReleaseCall::Take()) {
    CallRecords::Record(*this, module, spi::TransportConnection::ReadHeader(*request).methodId,
                        outcome);
  }
  if (!reply) return nullptr;
  return std::make_shared<ByteStream>(std::move(*reply));
}

std::uint8_t RecordingConnectionHandler::GetModuleId(const std::string& moduleName) const {
  const detail::MutexLock lock(mutex_);
  module_ = moduleName;
  return moduleId_;
}

void RecordingConnectionHandler::QueueReply(std::vector<std::uint8_t> bytes) {
  const detail::MutexLock lock(mutex_);
  replies_.emplace_back(std::move(bytes));
}

void RecordingConnectionHandler::QueueMissingReply() {
  const detail::MutexLock lock(mutex_);
  replies_.emplace_back(std::nullopt);
}

std::size_t RecordingConnectionHandler::AllocatedCount() const {
  const detail::MutexLock lock(mutex_);
  return allocated_;
}

std::size_t RecordingConnectionHandler::FreedCount() const {
  const detail::MutexLock lock(mutex_);
  return freed_;
}

std::shared_ptr<ByteStream> RecordingConnectionHandler::Allocate(std::size_t size) {
  {
    const detail::MutexLock lock(mutex_);
    // Counted first, so an allocation that throws is counted too.
    ++allocated_;
  }
  return ConnectionHandler::Allocate(size);
}

void RecordingConnectionHandler::Free(std::shared_ptr<ByteStream> stream) {
  {
    const detail::MutexLock lock(mutex_);
    ++freed_;
  }
  ConnectionHandler::Free(std::move(stream));
}

void ResetReportLimits() { detail::Process::Get().PeerReports().Reset(); }

}  // namespace tarn::kelpa::wirro::testing
