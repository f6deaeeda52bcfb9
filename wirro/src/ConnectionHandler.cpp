// The stub and proxy tables of a connection end, and the serving of requests.
//
// Every operation that may run code of a stub or proxy beyond its counters
// (a factory, a destructor, Receive) runs with the table lock released:
// that code calls back into the handler (a proxy constructor asks for its
// module id, a dying proxy removes itself, an implementation let go by its
// stub may drop proxies of its own). Entries leaving a table are moved into
// locals under the lock and let go after it is released.
#include "wirro/ConnectionHandler.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "Serving.h"
#include "observe/Report.h"
#include "observe/Statistics.h"

namespace tarn::kelpa::wirro {
namespace {

constexpr const char* kSourceFile = "wirro/src/ConnectionHandler.cpp";
constexpr std::int32_t kRootObjectId = 0;

std::int32_t ReadObjectId(ByteStream& request) {
  const auto* bytes = static_cast<const std::uint8_t*>(request.Read(4));
  const std::uint32_t value =
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  std::int32_t id;
  std::memcpy(&id, &value, sizeof id);
  return id;
}

// Dispatch without its last guard: reports every fault it meets, each kind
// within the limits on what a peer can cause (Report.h).
std::shared_ptr<ByteStream> Serve(ConnectionHandler& handler, std::shared_ptr<ByteStream> request) {
  static constexpr const char* kFunction = "tarn::kelpa::wirro::ConnectionHandler::Dispatch";
  if (!request || request->Remaining() < 4) {
    detail::ReportFromPeer(kSourceFile, __LINE__, kFunction, detail::kShortRequest,
                           "Request without an object id (" +
                               std::to_string(request ? request->Remaining() : 0) + " bytes)");
    return nullptr;
  }
  const std::int32_t objectId = ReadObjectId(*request);
  std::shared_ptr<IStub> stub = handler.GetStub(objectId);
  if (!stub) {
    detail::ReportFromPeer(kSourceFile, __LINE__, kFunction, detail::kUnknownObject,
                           "No stub for object id " + std::to_string(objectId));
    return nullptr;
  }
  std::shared_ptr<ByteStream> reply;
  try {
    const std::optional<detail::CallLimit> limit = detail::LimitOfCall(handler.ServingLimit());
    const detail::ServingScope serving(handler,
                                       limit ? limit->at : CallDeadline::Clock::time_point::max());
    reply = stub->Receive(std::move(request), handler.shared_from_this());
  } catch (const std::exception& error) {
    detail::ReportFromPeer(
        kSourceFile, __LINE__, kFunction, detail::kReceiveThrew,
        "Stub of object id " + std::to_string(objectId) + " failed: " + error.what());
    return nullptr;
  } catch (...) {
    detail::ReportFromPeer(
        kSourceFile, __LINE__, kFunction, detail::kReceiveThrew,
        "Stub of object id " + std::to_string(objectId) + " failed with an unknown exception");
    return nullptr;
  }
  if (!reply) {
    detail::ReportFromPeer(kSourceFile, __LINE__, kFunction, detail::kMissingReply,
                           "Stub of object id " + std::to_string(objectId) + " gave no reply");
  }
  return reply;
}

}  // namespace

ConnectionHandler::ConnectionHandler(bool isServer, std::vector<std::string> modules)
    : isServer_(isServer),
      modules_(std::move(modules)),
      traffic_(std::make_unique<detail::ConnectionTraffic>(*this)) {}

ConnectionHandler::~ConnectionHandler() {
  // Closed first, so that destructors calling back during the release below
  // find a closed end and no longer reach the (already destroyed) transport.
  closed_.store(true, std::memory_order_release);
  std::unordered_map<std::int32_t, StubEntry> stubs;
  std::unordered_map<std::int32_t, std::weak_ptr<IProxy>> proxies;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stubs.swap(stubs_);
    proxies.swap(proxies_);
    stubIdsByKey_.clear();
  }
  stubs.clear();
  proxies.clear();
  FlushFailureCounts();
  // A handler that goes without having been closed ended all the same.
  TellClosed();
}

std::shared_ptr<ByteStream> ConnectionHandler::Allocate(std::size_t size) {
  return std::make_shared<ByteStream>(size);
}

void ConnectionHandler::Free(std::shared_ptr<ByteStream> stream) { stream.reset(); }

std::uint8_t ConnectionHandler::GetModuleId(const std::string& moduleName) const {
  for (std::size_t i = 0; i < modules_.size() && i < 0xFF; ++i) {
    if (modules_[i] == moduleName) return static_cast<std::uint8_t>(i);
  }
  return 0xFF;
}

std::shared_ptr<IStub> ConnectionHandler::GetStub(std::int32_t objectId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = stubs_.find(objectId);
  return found == stubs_.end() ? nullptr : found->second.stub;
}

std::shared_ptr<IStub> ConnectionHandler::GetOrCreateStub(const void* key,
                                                          const std::string& interfaceName,
                                                          const StubFactory& factory) {
  (void)interfaceName;
  std::int32_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto known = stubIdsByKey_.find(key);
    if (known != stubIdsByKey_.end()) {
      std::shared_ptr<IStub> stub = stubs_.at(known->second).stub;
      stub->IncreaseReferenceCount();
      return stub;
    }
    if (nextObjectId_ == std::numeric_limits<std::int32_t>::max()) {
      throw std::overflow_error("ConnectionHandler: object ids of this connection exhausted");
    }
    // Taken now so that no other stub can get it; an id lost to a failing
    // factory or to a lost race below is simply never used.
    id = nextObjectId_++;
  }

  std::shared_ptr<IStub> made = factory(id);
  if (!made) return nullptr;

  std::shared_ptr<IStub> existing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A closed end keeps nothing: the stub would hold the handler and never
    // be let go. The caller still gets a stub to encode, whose id the
    // closed connection will never deliver a request to.
    if (IsClosed()) return made;
    auto known = stubIdsByKey_.find(key);
    if (known == stubIdsByKey_.end()) {
      stubs_.emplace(id, StubEntry{made, key});
      stubIdsByKey_.emplace(key, id);
      return made;
    }
    // Another thread made a stub for the same object meanwhile: that one
    // was registered first and is the object's stub on this connection.
    existing = stubs_.at(known->second).stub;
    existing->IncreaseReferenceCount();
  }
  made.reset();  // outside the lock: its destructor may call back
  return existing;
}

std::shared_ptr<IProxy> ConnectionHandler::GetOrCreateProxy(std::int32_t objectId,
                                                            const ProxyFactory& factory) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto found = proxies_.find(objectId);
    if (found != proxies_.end()) {
      std::shared_ptr<IProxy> live = found->second.lock();
      if (live) {
        live->IncreaseReferenceCount();
        lock.unlock();  // `live` may turn out to be the last holder
        return live;
      }
    }
  }

  std::shared_ptr<IProxy> made = factory();
  if (!made) return nullptr;

  std::lock_guard<std::mutex> lock(mutex_);
  if (IsClosed()) return made;
  auto found = proxies_.find(objectId);
  if (found == proxies_.end()) {
    proxies_.emplace(objectId, made);
  } else if (found->second.expired()) {
    found->second = made;
  }
  // Otherwise another thread made a proxy for the id meanwhile. Both stay:
  // each was made for a reference the peer counted, and each hands back its
  // own count when it dies, so the peer's count stays in step. The table
  // keeps the first; RemoveProxy never drops a live entry for the other.
  return made;
}

void ConnectionHandler::RemoveProxy(std::int32_t objectId) { RemoveProxy(objectId, nullptr); }

void ConnectionHandler::RemoveProxy(std::int32_t objectId, const IProxy* proxy) {
  bool emptied = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = proxies_.find(objectId);
    if (found == proxies_.end()) return;
    // A dying proxy is already expired. A live entry is a newer proxy made
    // for the same id while the old one was dying: it stays, unless it is
    // the very proxy asking to leave.
    if (!found->second.expired() && (proxy == nullptr || found->second.lock().get() != proxy)) {
      return;
    }
    proxies_.erase(found);
    emptied = stubs_.empty() && proxies_.empty();
  }
  AfterRemoval(emptied);
}

void ConnectionHandler::DecreaseStubReferenceCount(const std::shared_ptr<IStub>& stub,
                                                   std::int32_t count,
                                                   const std::string& interfaceName) {
  (void)interfaceName;
  if (!stub) return;
  std::shared_ptr<IStub> leaving;
  bool emptied = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stub->DecreaseReferenceCount(count) > 0) return;
    // Look the entry up by identity: a stub that already left (or never was
    // in this table) must not take another stub's entry with it.
    for (auto entry = stubs_.begin(); entry != stubs_.end(); ++entry) {
      if (entry->second.stub != stub) continue;
      auto byKey = stubIdsByKey_.find(entry->second.key);
      if (byKey != stubIdsByKey_.end() && byKey->second == entry->first) {
        stubIdsByKey_.erase(byKey);
      }
      leaving = std::move(entry->second.stub);
      stubs_.erase(entry);
      emptied = stubs_.empty() && proxies_.empty();
      break;
    }
    if (!leaving) return;
  }
  leaving.reset();
  AfterRemoval(emptied);
}

std::size_t ConnectionHandler::StubCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stubs_.size();
}

std::size_t ConnectionHandler::ProxyCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t live = 0;
  for (const auto& entry : proxies_) {
    if (!entry.second.expired()) ++live;
  }
  return live;
}

void ConnectionHandler::AddRootStub(const void* key, std::shared_ptr<IStub> stub) {
  if (!stub) return;
  std::shared_ptr<IStub> replaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!IsClosed()) {
      auto old = stubs_.find(kRootObjectId);
      if (old != stubs_.end()) {
        auto byKey = stubIdsByKey_.find(old->second.key);
        if (byKey != stubIdsByKey_.end() && byKey->second == kRootObjectId) {
          stubIdsByKey_.erase(byKey);
        }
        replaced = std::move(old->second.stub);
        stubs_.erase(old);
      }
      stubs_.emplace(kRootObjectId, StubEntry{stub, key});
      stubIdsByKey_[key] = kRootObjectId;
      return;
    }
  }
  // Closed: `stub` is let go here, outside the lock, like `replaced`.
}

std::shared_ptr<ByteStream> ConnectionHandler::Dispatch(std::shared_ptr<ByteStream> request) {
  // A request racing with the end of the connection is not a fault of the
  // peer: it gets the missing reply, as every call on a lost connection.
  if (IsClosed()) return nullptr;
  try {
    return Serve(*this, std::move(request));
  } catch (...) {
    // Only running out of memory while reporting gets here; the transport
    // must still get its answer.
    return nullptr;
  }
}

void ConnectionHandler::Close() {
  MarkEnded(CloseInfo::Reason::kClosedHere, "closed by this process");
  if (closed_.exchange(true, std::memory_order_acq_rel)) return;
  // The tables may hold the last owners of this handler (stubs hold it);
  // it must outlive the release below and OnClosed.
  std::shared_ptr<ConnectionHandler> self = weak_from_this().lock();
  // Before the tables go: a listener learns of the end without waiting for
  // the destructors of what the connection held.
  TellClosed();
  std::unordered_map<std::int32_t, StubEntry> stubs;
  std::unordered_map<std::int32_t, std::weak_ptr<IProxy>> proxies;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stubs.swap(stubs_);
    proxies.swap(proxies_);
    stubIdsByKey_.clear();
  }
  stubs.clear();
  proxies.clear();
  OnClosed();
}

ConnectionStatistics ConnectionHandler::Statistics() const { return traffic_->Snapshot(); }

void ConnectionHandler::AfterRemoval(bool tablesEmpty) {
  if (tablesEmpty && !IsClosed()) OnTablesEmptied();
}

}  // namespace tarn::kelpa::wirro
