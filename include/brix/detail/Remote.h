// SPDX-License-Identifier: Apache-2.0
// What the public interface headers need for proxies, stubs and reference
// codecs: one class template of each, parameterised by the interface. Every
// interface's companions derive from these and add only their operations.
//
// The member definitions are generic and live with the sources
// (src/detail/RemoteAlgorithms.h), which instantiate them once per interface
// (BRIX_DEFINE_REMOTE_*).
#pragma once

#include <cstdint>
#include <memory>

#include "brix/Export.h"
#include "brix/Marshallers.h"
#include "wirro/IProxy.h"
#include "wirro/IStub.h"
#include "wirro/detail/Mutex.h"

namespace tarn::iface::brix::detail {

// The proxy of interface I on the side that calls it. It holds, in order, the
// object id, its connection handler, the module id the connection gives
// "brix" (asked once, here), the references received for the object, and the
// mutex guarding their increase. When the last holder lets go, the proxy
// hands its whole count back in one RELEASE call and leaves the connection's
// table.
// Threads: any thread, several at once, also on one proxy; it locks its own count.
template <class I>
class BRIX_EXPORT RemoteProxy : public I, public kelpa::wirro::IProxy {
 public:
  // Throws std::invalid_argument without a connection handler: a proxy
  // cannot exist apart from its connection.
  RemoteProxy(std::int32_t objectId, ConnectionHandlerPtr connectionHandler);
  // Runs Release and swallows whatever it raises: a destructor must not
  // throw, and a connection that fails here is gone anyway.
  ~RemoteProxy() override;

  ConnectionHandlerPtr GetConnectionHandler() const override;
  void IncreaseReferenceCount() override;
  // Sends RELEASE with the whole count, then leaves the connection's table.
  // The count is handed back once: a second Release sends nothing.
  void Release() override;

  // The id of the remote object on this proxy's connection.
  std::int32_t GetObjectId() const { return objectId_; }

 protected:
  // Makes one call of `kOperation`, an operation without results: header,
  // then `args` with their codecs, in order, in a message of exactly their
  // size. Waits for the reply and frees it unread. An argument that cannot
  // be encoded throws before anything is sent.
  template <auto kOperation, class... Args>
  void Call(const Args&... args) const;

  // As Call, for an operation with one result, which is decoded from the
  // reply. A missing reply (a lost connection) is reported for the
  // operation at `line` of the proxy's source, and yields a default result.
  template <auto kOperation, class... Args>
  auto CallForResult(int line, const Args&... args) const;

 private:
  template <class... Args>
  ByteStreamPtr Send(std::int32_t methodId, const Args&... args) const;

  const std::int32_t objectId_;
  const ConnectionHandlerPtr connectionHandler_;
  const std::uint8_t moduleId_;
  std::int32_t referenceCount_ WIRRO_GUARDED_BY(mutex_) = 1;
  kelpa::wirro::detail::Mutex mutex_;
};

// The stub of interface I on the side where its objects live. It holds, in
// order, the object id, the implementation it serves, its connection handler
// and the references handed out for the object. Receive reads the module id
// and the method id and serves the method of that id in the interface's
// method table (detail/RemoteInterfaces.h); the root's stub adds the
// answer to the connect-time query.
// Threads: Receive may run on several threads at once; counts change under the table lock.
template <class I>
class BRIX_EXPORT RemoteStub : public kelpa::wirro::IStub,
                               public std::enable_shared_from_this<RemoteStub<I>> {
 public:
  RemoteStub(std::int32_t objectId, std::shared_ptr<I> implementation,
             ConnectionHandlerPtr connectionHandler);
  ~RemoteStub() override;

  std::int32_t GetObjectId() const override { return objectId_; }
  const void* GetObject() const override { return implementation_.get(); }
  ByteStreamPtr Receive(ByteStreamPtr request, ConnectionHandlerPtr handler) override;
  void IncreaseReferenceCount() override;
  // Subtracts `count`. The result saturates at the limits of 32 bits, so a
  // hostile count cannot overflow it; a negative result is reported and kept.
  std::int32_t DecreaseReferenceCount(std::int32_t count) override;
  bool IsValid() const override { return true; }

  // The object this stub serves.
  const std::shared_ptr<I>& GetImplementation() const { return implementation_; }
  ConnectionHandlerPtr GetConnectionHandler() const { return connectionHandler_; }

 protected:
  // Answers `results`, in order, in a reply of exactly their size.
  template <class... Results>
  static ByteStreamPtr Answer(const ConnectionHandlerPtr& handler, const Results&... results);

 private:
  // Serves the method `method` of the interface's table (RELEASE, ADD_REF,
  // the query or an operation) and returns its reply.
  template <class Method>
  ByteStreamPtr Serve(const Method& method, const ByteStreamPtr& request,
                      const ConnectionHandlerPtr& handler);

  // Serves one operation: decodes its arguments from `request` in
  // declaration order, frees the request, calls the implementation and
  // answers with the operation's result (an empty reply when it has none).
  template <auto kOperation>
  ByteStreamPtr Invoke(const ByteStreamPtr& request, const ConnectionHandlerPtr& handler);

  // The report of an id that is not this interface's; the caller returns no
  // reply.
  static ByteStreamPtr Unsupported();

  const std::int32_t objectId_;
  const std::shared_ptr<I> implementation_;
  const ConnectionHandlerPtr connectionHandler_;
  std::int32_t referenceCount_ = 1;
};

// The codec of a reference to interface I: on the wire its 4-byte object id
// on the connection. On the interface's home side an object is written as
// the id of its stub (made on first sight) and an id is read as the object
// its stub serves; on the other side only proxies of the connection can be
// written, and an id is read as its proxy (made on first sight).
// Threads: holds no state; any thread (the connection locks its own tables).
template <class I>
class BRIX_EXPORT RemoteReferenceMarshaller {
 public:
  static std::int32_t SizeOf(const std::shared_ptr<I>&) { return 4; }
  // Refuses, with a fatal report and std::invalid_argument and before
  // writing anything, an empty reference, a missing connection handler, and
  // on the other side a reference that is not a proxy of this connection.
  static void Encode(const ByteStreamPtr& stream, const std::shared_ptr<I>& value,
                     const ConnectionHandlerPtr& handler);
  // An id that resolves to no object of the interface is reported and read
  // as the empty reference.
  static std::shared_ptr<I> Decode(const ByteStreamPtr& stream,
                                   const ConnectionHandlerPtr& handler);
};

}  // namespace tarn::iface::brix::detail

// Declares, in an interface's public header, that its companions' shared
// algorithms are instantiated once, each in its own source.
#define BRIX_EXTERN_REMOTE(Interface)                                        \
  extern template class ::tarn::iface::brix::detail::RemoteProxy<Interface>; \
  extern template class ::tarn::iface::brix::detail::RemoteStub<Interface>;  \
  extern template class ::tarn::iface::brix::detail::RemoteReferenceMarshaller<Interface>
