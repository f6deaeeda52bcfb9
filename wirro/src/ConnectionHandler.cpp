// SPDX-License-Identifier: Apache-2.0
// A connection end as the binding uses it: its tables (ObjectTables.h), the
// serving of requests, and its close.
#include "wirro/ConnectionHandler.h"

#include <algorithm>
#include <utility>

#include "ObjectTables.h"
#include "Serving.h"
#include "observe/CallTrace.h"
#include "observe/Report.h"
#include "observe/Statistics.h"

namespace tarn::kelpa::wirro {
namespace {

constexpr const char* kSourceFile = "wirro/src/ConnectionHandler.cpp";

// " in interface.method" of the call `header` names, where its module's
// describer knows it.
std::string InMethod(const ConnectionHandler& handler,
                     const spi::TransportConnection::CallHeader& header) {
  const std::string method = detail::MethodName(handler, header);
  return method.empty() ? method : " in " + method;
}

// Dispatch without its last guard: reports every fault it meets, each kind
// within the limits on what a peer can cause (Report.h).
std::shared_ptr<ByteStream> Serve(ConnectionHandler& handler, std::shared_ptr<ByteStream> request,
                                  const spi::TransportConnection::ServedRequest* served) {
  static constexpr const char* kFunction = "tarn::kelpa::wirro::ConnectionHandler::Dispatch";
  // The one record of the call this thread serves, for all of it: what the
  // stub lets go on its way out is let go within it.
  const std::optional<CallDeadline::InForce> deadline =
      detail::DeadlineOfCall(handler.ServingDeadline());
  CallDeadline::Clock::time_point at =
      deadline ? deadline->at : CallDeadline::Clock::time_point::max();
  if (served != nullptr) at = std::min(at, served->deadline);
  const detail::ServingScope serving(handler, at, served != nullptr ? served->callerGone : nullptr,
                                     served != nullptr ? served->callId : 0);
  if (!request || request->Remaining() < 4) {
    detail::ReportFromPeer(kSourceFile, __LINE__, kFunction, detail::kShortRequest,
                           "Request without an object id (" +
                               std::to_string(request ? request->Remaining() : 0) + " bytes)");
    return nullptr;
  }
  // The header names the call in reports. A transport (the in-process one
  // too) hands over what it read already; a request without one is read
  // here, before the stub, which may free its bytes.
  spi::TransportConnection::CallHeader read;
  if (served == nullptr) read = spi::TransportConnection::ReadHeader(*request);
  const spi::TransportConnection::CallHeader& called = served != nullptr ? served->header : read;
  const std::int32_t objectId = called.objectId;
  request->Read(4);
  std::shared_ptr<IStub> stub = handler.GetStub(objectId);
  if (!stub) {
    detail::ReportFromPeer(kSourceFile, __LINE__, kFunction, detail::kUnknownObject,
                           "No stub for object id " + std::to_string(objectId));
    return nullptr;
  }
  std::shared_ptr<ByteStream> reply;
  try {
    reply = stub->Receive(std::move(request), handler.shared_from_this());
  } catch (const std::exception& error) {
    detail::ReportFromPeer(kSourceFile, __LINE__, kFunction, detail::kReceiveThrew,
                           "Stub of object id " + std::to_string(objectId) + " failed" +
                               InMethod(handler, called) + ": " + error.what());
    return nullptr;
  } catch (...) {
    detail::ReportFromPeer(kSourceFile, __LINE__, kFunction, detail::kReceiveThrew,
                           "Stub of object id " + std::to_string(objectId) + " failed" +
                               InMethod(handler, called) + " with an unknown exception");
    return nullptr;
  }
  if (!reply) {
    detail::ReportFromPeer(kSourceFile, __LINE__, kFunction, detail::kMissingReply,
                           "Stub of object id " + std::to_string(objectId) + " gave no reply" +
                               InMethod(handler, called));
  }
  return reply;
}

}  // namespace

ConnectionHandler::ConnectionHandler(bool isServer, std::vector<std::string> modules)
    : ConnectionEnd(std::move(modules)),
      isServer_(isServer),
      tables_(std::make_unique<detail::ObjectTables>()) {}

ConnectionHandler::~ConnectionHandler() {
  // Closed first, so that destructors calling back during the release below
  // find a closed end and no longer reach the (already destroyed) transport.
  MarkClosed();
  tables_->Close();
  // A handler that goes without having been closed was closed all the same.
  TellClosed();
}

std::shared_ptr<ByteStream> ConnectionHandler::Allocate(std::size_t size) {
  return std::make_shared<ByteStream>(size);
}

void ConnectionHandler::Free(std::shared_ptr<ByteStream> stream) { stream.reset(); }

std::uint8_t ConnectionHandler::GetModuleId(const std::string& moduleName) const {
  const std::vector<std::string>& modules = Modules();
  for (std::size_t i = 0; i < modules.size() && i < 0xFF; ++i) {
    if (modules[i] == moduleName) return static_cast<std::uint8_t>(i);
  }
  return 0xFF;
}

std::shared_ptr<IStub> ConnectionHandler::GetStub(std::int32_t objectId) const {
  return tables_->GetStub(objectId);
}

std::shared_ptr<IStub> ConnectionHandler::GetOrCreateStub(const void* key,
                                                          const std::string& interfaceName,
                                                          const StubFactory& factory) {
  (void)interfaceName;
  return tables_->GetOrCreateStub(key, factory);
}

std::shared_ptr<IProxy> ConnectionHandler::GetOrCreateProxy(std::int32_t objectId,
                                                            const ProxyFactory& factory) {
  return tables_->GetOrCreateProxy(objectId, factory);
}

void ConnectionHandler::RemoveProxy(std::int32_t objectId) { RemoveProxy(objectId, nullptr); }

void ConnectionHandler::RemoveProxy(std::int32_t objectId, const IProxy* proxy) {
  AfterRemoval(tables_->RemoveProxy(objectId, proxy));
}

void ConnectionHandler::DecreaseStubReferenceCount(const std::shared_ptr<IStub>& stub,
                                                   std::int32_t count,
                                                   const std::string& interfaceName) {
  (void)interfaceName;
  AfterRemoval(tables_->DecreaseStubReferenceCount(stub, count));
}

std::size_t ConnectionHandler::StubCount() const { return tables_->StubCount(); }

std::size_t ConnectionHandler::ProxyCount() const { return tables_->ProxyCount(); }

void ConnectionHandler::AddRootStub(const void* key, std::shared_ptr<IStub> stub) {
  tables_->AddRootStub(key, std::move(stub));
}

std::shared_ptr<ByteStream> ConnectionHandler::Dispatch(std::shared_ptr<ByteStream> request) {
  return detail::Dispatch(*this, std::move(request), nullptr);
}

std::shared_ptr<ByteStream> detail::Dispatch(
    ConnectionHandler& handler, std::shared_ptr<ByteStream> request,
    const spi::TransportConnection::ServedRequest* served) {
  // A request racing with the close of the connection is not a fault of
  // the peer: it gets the missing reply, as every call on a closed one.
  if (handler.IsClosed()) return nullptr;
  try {
    return Serve(handler, std::move(request), served);
  } catch (...) {
    // Only running out of memory while reporting gets here; the transport
    // must still get its answer.
    return nullptr;
  }
}

void ConnectionHandler::Close() {
  MarkClosing(CloseInfo::Reason::kClosedHere, "closed by this process");
  if (MarkClosed()) return;
  // The tables may hold the last owners of this handler (stubs hold it);
  // it must outlive the release below and OnClosed.
  std::shared_ptr<ConnectionHandler> self = weak_from_this().lock();
  // Before the tables go: a listener learns of the close without waiting
  // for the destructors of what the connection held.
  TellClosed();
  tables_->Close();
  OnClosed();
}

void ConnectionHandler::AfterRemoval(bool tablesEmpty) {
  if (tablesEmpty && !IsClosed()) OnTablesEmptied();
}

}  // namespace tarn::kelpa::wirro
