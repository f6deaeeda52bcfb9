// SPDX-License-Identifier: Apache-2.0
// One end of one connection as the binding uses it: message allocation and
// sending, and the tables of the stubs and proxies that live on it. What a
// transport implements beside it is in wirro/spi/TransportConnection.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wirro/ByteStream.h"
#include "wirro/ConnectionEnd.h"
#include "wirro/Export.h"
#include "wirro/IProxy.h"
#include "wirro/IStub.h"

namespace tarn::kelpa::wirro {

namespace detail {
class ObjectTables;
}

// Makes the stub for an object, given the id the connection chose for it.
using StubFactory = std::function<std::shared_ptr<IStub>(std::int32_t objectId)>;
// Makes the proxy for the object id it was asked for.
using ProxyFactory = std::function<std::shared_ptr<IProxy>()>;

// The transport-independent part of a connection end: the user's view of
// it (ConnectionEnd), the tables of its objects, and the operations the
// binding's proxies and stubs call. A transport derives from
// spi::TransportConnection and implements Send; it hands every request
// that arrives to Dispatch.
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
class WIRRO_EXPORT ConnectionHandler : public ConnectionEnd,
                                       public std::enable_shared_from_this<ConnectionHandler> {
 public:
  ~ConnectionHandler() override;

  // An empty stream with room for `size` bytes.
  virtual std::shared_ptr<ByteStream> Allocate(std::size_t size);
  // Sends a request and waits for its reply; the request belongs to the
  // connection from here on. Returns an empty pointer when the connection
  // is (or gets) closed.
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

  // Closes the connection on this side: later Sends answer the missing
  // reply and both tables are emptied. Entries are moved out before any is
  // destroyed, because their destructors may call back into the tables.
  // Idempotent. Afterwards the tables keep nothing: GetOrCreateStub and
  // GetOrCreateProxy hand out what the factory makes without registering
  // it, AddRootStub drops its stub, and Dispatch answers the missing reply
  // without a report (a call racing with the close is no fault). The close
  // listeners are told first, before the tables are emptied.
  void Close();

  // How long the calls it serves have from the start of serving before
  // ServingCall::Cancelled turns true; zero for no deadline of its own.
  virtual std::chrono::milliseconds ServingDeadline() const { return std::chrono::milliseconds(0); }
  // The old name of ServingDeadline.
  std::chrono::milliseconds ServingLimit() const { return ServingDeadline(); }

 protected:
  ConnectionHandler(bool isServer, std::vector<std::string> modules);

 private:
  // Called once by Close, after the tables are emptied: a transport tells
  // its peer or releases its resources here.
  virtual void OnClosed() {}
  // Called when the last stub or proxy of this end has gone (not at start):
  // a transport may close the connection then.
  virtual void OnTablesEmptied() {}

  void AfterRemoval(bool tablesEmpty);

  const bool isServer_;
  const std::unique_ptr<detail::ObjectTables> tables_;
};

}  // namespace tarn::kelpa::wirro
