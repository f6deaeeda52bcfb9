// SPDX-License-Identifier: Apache-2.0
// The in-process connection.
#include "InProcessConnection.h"

#include <utility>

#include "CallRecords.h"
#include "Serving.h"
#include "observe/CallTrace.h"
#include "wirro/Transport.h"
#include "wirro/spi/ReleaseCall.h"
#include "wirro/spi/TransportConnection.h"

namespace tarn::kelpa::wirro::detail {
namespace {

// A call to the other end runs here, on the calling thread, to its end:
// a deadline can only keep it from starting (and tell the implementation,
// through ServingCall). A missing reply is reported on this side too; a
// call that meets the end of the connection is not, as only this process
// can have ended it.
class InProcessEnd : public spi::TransportConnection {
 public:
  using TransportConnection::SetDescription;

 protected:
  using TransportConnection::TransportConnection;

  std::shared_ptr<ByteStream> CallOther(InProcessEnd* to, std::shared_ptr<ByteStream> request) {
    if (!request) return nullptr;
    const CallHeader called = ReadHeader(*request);
    // Served here, on this thread, to its end all the same.
    const bool release = spi::ReleaseCall::Take();
    Outcome outcome = Outcome::kOk;
    std::shared_ptr<ByteStream> reply = Call(to, std::move(request), called, outcome);
    if (!release) CallRecords::Record(*this, called.moduleId, called.methodId, outcome);
    return reply;
  }

 private:
  std::shared_ptr<ByteStream> Call(InProcessEnd* to, std::shared_ptr<ByteStream> request,
                                   const CallHeader& called, Outcome& outcome) {
    if (const auto deadline = DeadlineOfCall(std::chrono::milliseconds(0));
        deadline && CallDeadline::Clock::now() >= deadline->at) {
      // The report's words are older than the name of the deadline; reports
      // are read by people and programs alike, so they stay.
      outcome = Outcome::kDeadlineExceeded;
      ReportFailedCall(outcome, called,
                       "call not made: its time limit of " +
                           std::to_string(deadline->length.count()) +
                           " ms passed before it started");
      return nullptr;
    }
    if (to == nullptr || IsClosed()) {
      outcome = Outcome::kConnectionClosed;
      return nullptr;
    }
    // Both ends' durations are one, and one reading of the clock each way
    // serves both; the counters too are both ends' (ShareWith), and only
    // the call made counts.
    OutgoingCall made(*this, called, *request, 0, 0, false);
    IncomingCall served(*to, called, *request, 0, 0, false, made.Start());
    // The header read once, for both ends: the serving end's reports name
    // the call from it.
    std::shared_ptr<ByteStream> reply =
        to->Dispatch(std::move(request), ServedRequest{.header = called});
    const auto end = Now();
    served.Done(reply.get(), end);
    outcome = reply            ? Outcome::kOk
              : to->IsClosed() ? Outcome::kConnectionClosed
                               : Outcome::kServerFailed;
    made.Returned(reply.get(), outcome, end);
    if (!reply && !to->IsClosed()) {
      ReportFailedCall(Outcome::kServerFailed, called,
                       "call got no reply: the implementation could not serve it (reported by "
                       "the serving end)");
    }
    return reply;
  }
};

class InProcessServerEnd final : public InProcessEnd {
 public:
  explicit InProcessServerEnd(std::vector<std::string> modules)
      : InProcessEnd(true, std::move(modules)) {}

  // Set once, before the connection is used.
  void SetClient(const std::shared_ptr<InProcessEnd>& client) { client_ = client; }

  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream> request, bool) override {
    std::shared_ptr<InProcessEnd> client = client_.lock();
    return CallOther(client.get(), std::move(request));
  }

 protected:
  void OnClosed() override {
    if (std::shared_ptr<InProcessEnd> client = client_.lock()) client->Close();
  }

 private:
  std::weak_ptr<InProcessEnd> client_;
};

class InProcessClientEnd final : public InProcessEnd {
 public:
  InProcessClientEnd(std::shared_ptr<InProcessServerEnd> server, std::string checksum,
                     const std::string& service)
      : InProcessEnd(false, server->Modules()), server_(std::move(server)) {
    SetPeerChecksum(std::move(checksum));
    SetDescription("in-process client end of " + service);
  }
  // The server end's stubs hold the server end: only closing it frees them.
  ~InProcessClientEnd() override { server_->Close(); }

  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream> request, bool) override {
    return CallOther(server_.get(), std::move(request));
  }

 protected:
  // Nothing of the client refers to the server any more: no call can come
  // from this end, and none can reach it.
  void OnTablesEmptied() override { Close(); }
  void OnClosed() override { server_->Close(); }

 private:
  // Never reset while the client end lives: Send may run on other threads.
  const std::shared_ptr<InProcessServerEnd> server_;
};

}  // namespace

std::shared_ptr<ConnectionHandler> ConnectInProcess(const ServerRegistration& registration) {
  auto server = std::make_shared<InProcessServerEnd>(registration.modules);
  server->SetDescription("in-process server end of " + registration.serviceName);
  auto client = std::make_shared<InProcessClientEnd>(server, registration.protocolChecksum,
                                                     registration.serviceName);
  server->SetClient(client);
  client->Traffic().ShareWith(server->Traffic());
  // Should the server end fail to set up, dropping `client` closes both.
  ServeNewConnection(registration, server);
  return client;
}

}  // namespace tarn::kelpa::wirro::detail
