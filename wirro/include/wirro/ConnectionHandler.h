// One end of one connection: message allocation and sending, and the tables
// of the stubs and proxies that live on this connection.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wirro/ByteStream.h"
#include "wirro/Export.h"
#include "wirro/IProxy.h"
#include "wirro/IStub.h"
#include "wirro/Statistics.h"

namespace tarn::kelpa::wirro {

namespace detail {
class ConnectionTraffic;
}

// Makes the stub for an object, given the id the connection chose for it.
using StubFactory = std::function<std::shared_ptr<IStub>(std::int32_t objectId)>;
// Makes the proxy for the object id it was asked for.
using ProxyFactory = std::function<std::shared_ptr<IProxy>()>;

// Why a connection ended, as its end saw it.
// Threads: a value; several threads may read one object at once, one alone may change it.
struct CloseInfo {
  enum class Reason {
    kOpen,         // it has not ended
    kClosedHere,   // this process closed it (its last holder let go, or Close)
    kPeerClosed,   // the peer closed it, exited or was killed
    kLost,         // reading or writing failed
    kPeerSilent,   // nothing heard from the peer for the heartbeat's timeout
    kFault,        // the peer broke the protocol (a report says how)
    kProcessEnds,  // this process is ending
  };
  Reason reason = Reason::kOpen;
  // The connection, as reports name it.
  std::string connection;
  // What happened, in words.
  std::string detail;
};
// The reason in a few words, such as "closed by the peer".
WIRRO_EXPORT const char* ToString(CloseInfo::Reason reason) noexcept;

// Told once that a connection ended, with why.
using CloseListener = std::function<void(const CloseInfo&)>;

// The transport-independent part of a connection end. A transport derives
// from it and implements Send (and, for its own end of teardown, OnClosed);
// it hands every request that arrives to Dispatch.
//
// Rules that hold for every transport:
// - the root stub of a server connection has object id 0; other stubs get
//   ids from 1 upwards, never reused on the connection;
// - a stub's count rises by one each time GetOrCreateStub returns an existing
//   stub, and a proxy's each time GetOrCreateProxy returns a live one; both
//   start at 1;
// - table and count operations of one connection are serialised; no stub or
//   proxy is destroyed, and no factory run, while the table lock is held;
// - Dispatch never lets an exception out and answers every fault with the
//   missing reply (an empty pointer).
// Threads: every public operation may be called from any thread, several at once.
class WIRRO_EXPORT ConnectionHandler : public std::enable_shared_from_this<ConnectionHandler> {
 public:
  virtual ~ConnectionHandler();

  ConnectionHandler(const ConnectionHandler&) = delete;
  ConnectionHandler& operator=(const ConnectionHandler&) = delete;

  // An empty stream with room for `size` bytes.
  virtual std::shared_ptr<ByteStream> Allocate(std::size_t size);
  // Sends a request and waits for its reply; the request belongs to the
  // connection from here on. Returns an empty pointer when the connection
  // is (or gets) lost.
  virtual std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream> request,
                                           bool waitForReply) = 0;
  // Gives a stream back; accepts an empty pointer.
  virtual void Free(std::shared_ptr<ByteStream> stream);

  // True on the side that registered the service.
  bool IsServer() const { return isServer_; }
  // The module's one-byte id on this connection; 0xFF for a module the
  // connection does not know.
  virtual std::uint8_t GetModuleId(const std::string& moduleName) const;

  std::shared_ptr<IStub> GetStub(std::int32_t objectId) const;
  // The stub registered under `key` (its count raised by one), else a new
  // one from `factory` with a fresh id. Should two threads make a stub for
  // one key at once, the first registered is returned to both.
  std::shared_ptr<IStub> GetOrCreateStub(const void* key, const std::string& interfaceName,
                                         const StubFactory& factory);
  // The live proxy of `objectId` (its count raised by one), else a new one
  // from `factory`, observed but not owned by the table. Should two threads
  // make a proxy for one id at once, each keeps its own: both were made for
  // references the peer counted, and each gives its own count back.
  std::shared_ptr<IProxy> GetOrCreateProxy(std::int32_t objectId, const ProxyFactory& factory);
  // Forgets the proxy of `objectId` once it has died (a dying proxy calls
  // this from its destructor). A live proxy in the entry was made for the
  // same id while the old one was dying and stays.
  void RemoveProxy(std::int32_t objectId);
  // As above, and also forgets the entry while `proxy` is still alive, when
  // the entry is `proxy` itself.
  void RemoveProxy(std::int32_t objectId, const IProxy* proxy);
  void DecreaseStubReferenceCount(const std::shared_ptr<IStub>& stub, std::int32_t count,
                                  const std::string& interfaceName);

  // Entries in the tables now (live proxies only).
  std::size_t StubCount() const;
  std::size_t ProxyCount() const;

  // Installs the root stub of a server connection under `key` with id 0.
  void AddRootStub(const void* key, std::shared_ptr<IStub> stub);

  // Serves one incoming request: reads the object id, hands the rest to the
  // stub's Receive and returns its reply. Unknown ids, a missing reply and
  // exceptions from the stub are reported under the tag "WIRRO" and answered
  // with an empty pointer. While the stub runs, ServingCall (wirro/Deadline.h)
  // answers for this request.
  std::shared_ptr<ByteStream> Dispatch(std::shared_ptr<ByteStream> request);

  // Ends the connection on this side: later Sends answer the missing reply
  // and both tables are emptied. Entries are moved out before any is
  // destroyed, because their destructors may call back into the tables.
  // Idempotent. Afterwards the tables keep nothing: GetOrCreateStub and
  // GetOrCreateProxy hand out what the factory makes without registering
  // it, AddRootStub drops its stub, and Dispatch answers the missing reply
  // without a report (a call racing with the end is no fault). The close
  // listeners are told first, before the tables are emptied.
  void Close();
  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }

  // Whether the connection is still open, and once it is not, why it
  // ended. A transport marks the end as soon as it learns of it, before
  // its tables are emptied.
  bool IsOpen() const;
  CloseInfo CloseReason() const;
  // `listener` is told once when the connection ends, on a thread of the
  // library or the one that closes it, with no lock of the connection
  // held; at once, on the calling thread, when it has ended already. The
  // id returned takes it off again (RemoveCloseListener: false when it was
  // told already or never added). A listener may call into the connection
  // but must not wait for a thread that waits on the connection.
  std::uint64_t AddCloseListener(CloseListener listener);
  bool RemoveCloseListener(std::uint64_t id);

  // How long the calls it serves have from the start of serving before
  // ServingCall::Cancelled turns true; zero for no limit of its own.
  virtual std::chrono::milliseconds ServingLimit() const { return std::chrono::milliseconds(0); }

  // The header of a request (object id, module id, method id), as far as
  // its bytes go; -1 for what is missing.
  struct CallHeader {
    std::int32_t objectId = -1;
    int moduleId = -1;
    std::int32_t methodId = -1;
  };
  static CallHeader ReadHeader(const ByteStream& request);

  // Names the connection in reports: its endpoint and which end it is.
  const std::string& Description() const { return description_; }

  // The module names of this connection, in the order of their ids.
  const std::vector<std::string>& Modules() const { return modules_; }
  // The protocol checksum of the server, where the transport learnt one.
  const std::string& PeerChecksum() const { return peerChecksum_; }

  // The traffic of this end so far (wirro/Statistics.h), counted at all
  // times.
  ConnectionStatistics Statistics() const;
  // The counters themselves, for the transports (an internal type).
  detail::ConnectionTraffic& Traffic() const { return *traffic_; }

 protected:
  ConnectionHandler(bool isServer, std::vector<std::string> modules);

  // Called once by Close, after the tables are emptied: a transport tells its
  // peer or releases its resources here.
  virtual void OnClosed() {}
  // Called when the last stub or proxy of this end has gone (not at start):
  // a transport may close the connection then.
  virtual void OnTablesEmptied() {}

  // Records why the connection ends, unless an earlier end was recorded:
  // from now on IsOpen is false and served calls are cancelled.
  void MarkEnded(CloseInfo::Reason reason, const std::string& detail);

  // Kinds of calls that fail, each reported on its own.
  enum class CallFailure { kClosed, kTimedOut, kRefused, kNoReply, kCount };
  // Reports that `request` failed. The first failure of each kind is
  // reported; more of the same kind within a second of the last report
  // are only counted, and the count is told with the next report of that
  // kind, or when the handler goes. `request` is read, not consumed.
  void ReportFailedCall(CallFailure failure, const ByteStream& request, const std::string& why);
  // As above, with the header of the request read earlier.
  void ReportFailedCall(CallFailure failure, const CallHeader& header, const std::string& why);

  void SetDescription(std::string description) { description_ = std::move(description); }
  void SetModules(std::vector<std::string> modules) { modules_ = std::move(modules); }
  void SetPeerChecksum(std::string checksum) { peerChecksum_ = std::move(checksum); }

 private:
  struct StubEntry {
    std::shared_ptr<IStub> stub;
    const void* key;
  };

  void AfterRemoval(bool tablesEmpty);
  // Tells the close listeners (once), outside every lock.
  void TellClosed();
  void FlushFailureCounts() noexcept;

  struct FailureLog {
    std::chrono::steady_clock::time_point lastReport{};
    std::uint64_t unreported = 0;
  };

  const bool isServer_;
  std::vector<std::string> modules_;
  std::string peerChecksum_;

  mutable std::mutex mutex_;
  std::unordered_map<std::int32_t, StubEntry> stubs_;
  std::unordered_map<const void*, std::int32_t> stubIdsByKey_;
  std::unordered_map<std::int32_t, std::weak_ptr<IProxy>> proxies_;
  std::int32_t nextObjectId_ = 1;
  std::atomic<bool> closed_{false};
  std::string description_;

  // Guards what follows; taken alone, never with mutex_.
  mutable std::mutex endMutex_;
  std::atomic<bool> ended_{false};
  CloseInfo closeInfo_;
  bool told_ = false;
  std::uint64_t nextListenerId_ = 1;
  std::vector<std::pair<std::uint64_t, CloseListener>> listeners_;
  std::array<FailureLog, static_cast<std::size_t>(CallFailure::kCount)> failures_{};

  // Last: it reads the description and modules until it is gone.
  const std::unique_ptr<detail::ConnectionTraffic> traffic_;
};

}  // namespace tarn::kelpa::wirro
