// SPDX-License-Identifier: Apache-2.0
// The remote-call machinery shared by the three interfaces: call framing,
// proxy calls and release, stub dispatch and reference counting, reference
// encoding and decoding, and the fatal reports of all of these. Everything an
// interface differs in comes from its description, RemoteInterface<I>
// (detail/RemoteInterfaces.h).
//
// Include this only from sources: each companion's source instantiates its
// class template with BRIX_DEFINE_REMOTE_*.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "brix/Marshallers.h"
#include "brix/detail/Remote.h"
#include "detail/RecordAlgorithms.h"
#include "detail/RemoteMethods.h"
#include "vesk/vesk.h"
#include "wirro/ConnectionHandler.h"
#include "wirro/Deadline.h"
#include "wirro/spi/ReleaseCall.h"

namespace tarn::iface::brix::detail {

// The lines at which a stub's reports are made, as the sources of the
// interface's stub name them.
struct StubReportLines {
  int addRef;
  int unsupported;
  int negativeCount;
};

// The line of every reference decoding report.
inline constexpr int kDecodeFailedLine = 59;
// The line of the reports of a refused reference encoding.
inline constexpr int kEncodeRefusedLine = 41;

// The module id of a call header: one raw byte.
struct ModuleIdByte {
  std::uint8_t value;
};

struct ModuleIdByteMarshaller {
  static std::int32_t SizeOf(ModuleIdByte) { return 1; }
  static void Encode(const ByteStreamPtr& stream, ModuleIdByte id, const ConnectionHandlerPtr&) {
    WriteByte(stream, id.value);
  }
};

template <>
struct CodecOf<ModuleIdByte> {
  using type = ModuleIdByteMarshaller;
};

// A reference travels with its interface's codec, as argument and as result.
template <class I>
struct CodecOf<std::shared_ptr<I>> {
  using type = RemoteReferenceMarshaller<I>;
};

// ---- reports -------------------------------------------------------------------

// Writes a fatal report of the companion `Name<companion>` (such as
// "BitmapSurfaceManagerStub") of interface I, made in `function`: the source
// file "src\<Name><companion>" and the qualified function name follow from
// the interface's type name.
template <class I>
void ReportFatal(const char* companion, const char* function, int line,
                 const kelpa::vesk::FatalReport& report) {
  const std::string name = std::string(RemoteInterface<I>::kName) + companion;
  const std::string file = "src\\" + name;
  const std::string qualified = "tarn::iface::brix::" + name + "::" + function;
  vesk_sds_log(file.c_str(), line, qualified.c_str(), "BRIX", report);
}

// ---- messages ------------------------------------------------------------------

// A message holding `values` with their codecs, in order, allocated from
// `handler` once at exactly their size. When a value cannot be encoded the
// stream goes back to the handler and the error to the caller.
template <class... Values>
ByteStreamPtr EncodeMessage(const ConnectionHandlerPtr& handler, const Values&... values) {
  const std::int32_t size = CheckedSize((std::int64_t{0} + ... + ValueSize(values)));
  ByteStreamPtr stream = handler->Allocate(static_cast<std::size_t>(size));
  try {
    EncodeValues(stream, handler, values...);
  } catch (...) {
    handler->Free(std::move(stream));
    throw;
  }
  // A codec whose SizeOf disagrees with its Encode would corrupt the framing
  // of every message after it.
  assert(stream->Size() == static_cast<std::size_t>(size) && "encoded size differs from SizeOf");
  return stream;
}

// ---- proxies -------------------------------------------------------------------

template <class I>
ConnectionHandlerPtr RequireConnection(ConnectionHandlerPtr handler) {
  if (!handler) {
    throw std::invalid_argument(std::string(RemoteInterface<I>::kName) +
                                "Proxy needs a connection handler");
  }
  return handler;
}

template <class I>
RemoteProxy<I>::RemoteProxy(std::int32_t objectId, ConnectionHandlerPtr connectionHandler)
    : objectId_(objectId),
      connectionHandler_(RequireConnection<I>(std::move(connectionHandler))),
      moduleId_(connectionHandler_->GetModuleId("brix")) {}

template <class I>
RemoteProxy<I>::~RemoteProxy() {
  try {
    Release();
  } catch (...) {
    // Nothing can be done about a connection that fails while we leave it.
  }
}

template <class I>
ConnectionHandlerPtr RemoteProxy<I>::GetConnectionHandler() const {
  return connectionHandler_;
}

template <class I>
void RemoteProxy<I>::IncreaseReferenceCount() {
  const kelpa::wirro::detail::MutexLock lock(mutex_);
  ++referenceCount_;
}

template <class I>
void RemoteProxy<I>::Release() {
  std::int32_t count;
  {
    const kelpa::wirro::detail::MutexLock lock(mutex_);
    count = std::exchange(referenceCount_, 0);
  }
  // A proxy starts at 1 and only grows, so 0 means the count went back
  // already; sending it twice would take references other proxies hold.
  if (count == 0) return;
  constexpr std::int32_t kReleaseId = IdOf<I>(MethodRole::kRelease);
  // Marked, so that the transport gives the count back without waiting on
  // the peer: letting go of a proxy never hangs on a stalled server.
  const kelpa::wirro::spi::ReleaseCall release;
  connectionHandler_->Free(connectionHandler_->Send(
      EncodeMessage(connectionHandler_, objectId_, ModuleIdByte{moduleId_}, kReleaseId, count),
      true));
  connectionHandler_->RemoveProxy(objectId_);
}

template <class I>
template <class... Args>
ByteStreamPtr RemoteProxy<I>::Send(std::int32_t methodId, const Args&... args) const {
  return connectionHandler_->Send(
      EncodeMessage(connectionHandler_, objectId_, ModuleIdByte{moduleId_}, methodId, args...),
      true);
}

template <class I>
template <auto kOperation, class... Args>
void RemoteProxy<I>::Call(const Args&... args) const {
  constexpr auto kMethod = EntryOf<I, kOperation>();
  connectionHandler_->Free(Send(kMethod.id, args...));
}

template <class I>
template <auto kOperation, class... Args>
auto RemoteProxy<I>::CallForResult(int line, const Args&... args) const {
  constexpr auto kMethod = EntryOf<I, kOperation>();
  using Result = std::tuple_element_t<0, typename decltype(kMethod)::ResultTypes>;
  ByteStreamPtr reply = Send(kMethod.id, args...);
  Result result{};
  if (reply) {
    try {
      DecodeInto(reply, connectionHandler_, result);
    } catch (...) {
      connectionHandler_->Free(std::move(reply));
      throw;
    }
  } else {
    ReportFatal<I>("Proxy", kMethod.name, line,
                   vesk_sds_fatal(1, 11504,
                                  "The connection was lost unexpectedly during method call but "
                                  "'%s.%s' has a return value or out params!",
                                  RemoteInterface<I>::kName, kMethod.name));
  }
  connectionHandler_->Free(std::move(reply));
  return result;
}

// ---- stubs ---------------------------------------------------------------------

template <class T>
inline constexpr bool kIsReference = false;
template <class T>
inline constexpr bool kIsReference<std::shared_ptr<T>> = true;

// Whether a stub lets the decoded arguments of a call go only after its
// answer is sent: those that own memory (records, lists, texts) but no
// reference, whose release is a message of its own that keeps its place
// before the answer.
template <class Arguments>
inline constexpr bool kFreedAfterAnswer = false;
template <class... Ts>
inline constexpr bool kFreedAfterAnswer<std::tuple<Ts...>> =
    !std::is_trivially_destructible_v<std::tuple<Ts...>> && !(kIsReference<Ts> || ...);

// Whether a stub decodes an operation's arguments over those its last call
// on the same thread decoded: those that own memory and hold no reference
// (a kept reference would keep the remote object, and its release, back),
// each taken by constant reference or as a plain value, so that the
// implementation can neither keep nor take them.
template <class Member>
inline constexpr bool kArgumentsReused = false;
template <class C, class R, class... Params>
inline constexpr bool kArgumentsReused<R (C::*)(Params...)> =
    kFreedAfterAnswer<std::tuple<std::decay_t<Params>...>> &&
    ((std::is_trivially_copyable_v<Params> ||
      (std::is_lvalue_reference_v<Params> && std::is_const_v<std::remove_reference_t<Params>>)) &&
     ...);

// The arguments of one operation that a thread decoded last, kept for its
// next call there to decode over, so that a steady stream of calls neither
// allocates where the new values fit nor destroys anything. `busy` while a
// call uses them: a call of the same operation served on this thread while
// that one waits (a nested call) decodes into arguments of its own.
// The largest request whose arguments a thread keeps for the next call:
// room for frames of thousands of placed objects. A larger one decodes into
// arguments of its own, freed after its answer, so that no thread holds on
// to the memory of a rare huge call.
inline constexpr std::size_t kKeptArgumentBytes = std::size_t{1} << 20;

template <class Arguments>
struct ReusedArguments {
  Arguments values;
  bool busy = false;
};

class BusyScope {
 public:
  explicit BusyScope(bool& busy) : busy_(busy) { busy_ = true; }
  ~BusyScope() { busy_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& busy_;
};

// Decodes an operation's arguments from `request`, in declaration order,
// over what `arguments` holds.
template <class Arguments>
void DecodeArguments(const ByteStreamPtr& request, const ConnectionHandlerPtr& handler,
                     Arguments& arguments) {
  std::apply([&](auto&... argument) { (DecodeInto(request, handler, argument), ...); }, arguments);
}

// Calls `kOperation` on `object` with `arguments` and returns the answer,
// the operation's result in a reply of exactly its size (an empty reply
// when it has none). An argument taken by value is moved into the call.
template <auto kOperation, class I, class Arguments>
ByteStreamPtr CallImplementation(I& object, Arguments& arguments,
                                 const ConnectionHandlerPtr& handler) {
  auto call = [&](auto&... argument) { return (object.*kOperation)(std::move(argument)...); };
  if constexpr (std::is_void_v<typename MemberSignature<decltype(kOperation)>::Return>) {
    std::apply(call, arguments);
    return EncodeMessage(handler);
  } else {
    return EncodeMessage(handler, std::apply(call, arguments));
  }
}

template <class I>
RemoteStub<I>::RemoteStub(std::int32_t objectId, std::shared_ptr<I> implementation,
                          ConnectionHandlerPtr connectionHandler)
    : objectId_(objectId),
      implementation_(std::move(implementation)),
      connectionHandler_(std::move(connectionHandler)) {}

template <class I>
RemoteStub<I>::~RemoteStub() = default;

template <class I>
ByteStreamPtr RemoteStub<I>::Receive(ByteStreamPtr request, ConnectionHandlerPtr handler) {
  if (!handler) handler = connectionHandler_;
  ReadByte(request);  // the module id: a stub serves one module
  const std::int32_t methodId = Int32Marshaller::Decode(request, handler);
  ByteStreamPtr reply;
  const bool known = VisitMethod<I>(
      methodId, [&](const auto& method) { reply = Serve(method, request, handler); });
  return known ? reply : Unsupported();
}

template <class I>
template <class Method>
ByteStreamPtr RemoteStub<I>::Serve(const Method&, const ByteStreamPtr& request,
                                   const ConnectionHandlerPtr& handler) {
  using Description = RemoteInterface<I>;
  if constexpr (Method::kRole == MethodRole::kRelease) {
    const std::int32_t count = Int32Marshaller::Decode(request, handler);
    handler->DecreaseStubReferenceCount(this->shared_from_this(), count, Description::kName);
    ByteStreamPtr reply = handler->Allocate(0);
    handler->Free(request);
    return reply;
  } else if constexpr (Method::kRole == MethodRole::kAddRef) {
    ReportFatal<I>("Stub", "Receive", Description::kStubLines.addRef,
                   vesk_sds_fatal(1, 11504, "ADD_REF should not occur!"));
    return nullptr;
  } else if constexpr (Method::kRole == MethodRole::kQuery) {
    return static_cast<typename Description::Stub*>(this)->AnswerRootQuery(request, handler);
  } else {
    return Invoke<Method::kOperation>(request, handler);
  }
}

template <class I>
void RemoteStub<I>::IncreaseReferenceCount() {
  if (referenceCount_ < std::numeric_limits<std::int32_t>::max()) ++referenceCount_;
}

template <class I>
std::int32_t RemoteStub<I>::DecreaseReferenceCount(std::int32_t count) {
  referenceCount_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      std::int64_t{referenceCount_} - count, std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int32_t>::max()));
  if (referenceCount_ < 0) {
    ReportFatal<I>("Stub", "DecreaseReferenceCount", RemoteInterface<I>::kStubLines.negativeCount,
                   vesk_sds_fatal(1, 11504, "Negative reference count"));
  }
  return referenceCount_;
}

template <class I>
ByteStreamPtr RemoteStub<I>::Unsupported() {
  ReportFatal<I>("Stub", "Receive", RemoteInterface<I>::kStubLines.unsupported,
                 vesk_sds_fatal(1, 11504, "Unsupported method"));
  return nullptr;
}

template <class I>
template <class... Results>
ByteStreamPtr RemoteStub<I>::Answer(const ConnectionHandlerPtr& handler,
                                    const Results&... results) {
  return EncodeMessage(handler, results...);
}

template <class I>
template <auto kOperation>
ByteStreamPtr RemoteStub<I>::Invoke(const ByteStreamPtr& request,
                                    const ConnectionHandlerPtr& handler) {
  if (!implementation_) {
    // Only a stub made by hand can lack its object; the IPC library reports
    // what it raises.
    throw std::logic_error(std::string(RemoteInterface<I>::kName) + "Stub serves no object");
  }
  using Arguments = typename MemberSignature<decltype(kOperation)>::Arguments;
  I& object = *implementation_;
  if constexpr (kArgumentsReused<decltype(kOperation)>) {
    static thread_local ReusedArguments<Arguments> reused;
    if (!reused.busy && request->Remaining() <= kKeptArgumentBytes) {
      const BusyScope busy(reused.busy);
      try {
        DecodeArguments(request, handler, reused.values);
      } catch (...) {
        // What was half decoded goes: the next call starts from defaults.
        reused.values = Arguments();
        throw;
      }
      handler->Free(request);
      return CallImplementation<kOperation>(object, reused.values, handler);
    }
  }
  Arguments arguments;
  DecodeArguments(request, handler, arguments);
  handler->Free(request);
  ByteStreamPtr reply = CallImplementation<kOperation>(object, arguments, handler);
  if constexpr (kFreedAfterAnswer<Arguments>) {
    // Freeing a large decoded frame takes about as long as sending the
    // answer: done once the answer is on its way. (An argument taken by
    // value was moved into the implementation and is gone already.)
    if (kelpa::wirro::ServingCall::AnswerGoesLater()) {
      kelpa::wirro::ServingCall::KeepUntilAnswered(
          std::make_shared<Arguments>(std::move(arguments)));
    }
  }
  return reply;
}

// ---- reference codecs ----------------------------------------------------------

// The error and report of a reference that cannot be written.
template <class I>
[[noreturn]] void RefuseEncoding(const char* why) {
  ReportFatal<I>("Marshaller", "Encode", kEncodeRefusedLine,
                 vesk_sds_fatal(1, 11504, "Cannot encode %s: %s", RemoteInterface<I>::kName, why));
  throw std::invalid_argument(std::string("Cannot encode ") + RemoteInterface<I>::kName + ": " +
                              why);
}

template <class I>
bool OnHomeSide(const kelpa::wirro::ConnectionHandler& handler) {
  return handler.IsServer() == RemoteInterface<I>::kHomeIsServer;
}

template <class I>
void RemoteReferenceMarshaller<I>::Encode(const ByteStreamPtr& stream,
                                          const std::shared_ptr<I>& value,
                                          const ConnectionHandlerPtr& handler) {
  using Description = RemoteInterface<I>;
  using Stub = typename Description::Stub;
  using Proxy = typename Description::Proxy;
  if (!value) RefuseEncoding<I>("empty reference");
  if (!handler) RefuseEncoding<I>("no connection");
  std::int32_t objectId;
  if (OnHomeSide<I>(*handler)) {
    const auto stub = handler->GetOrCreateStub(
        value.get(), Description::kName,
        [&](std::int32_t id) { return std::make_shared<Stub>(id, value, handler); });
    if (!stub) RefuseEncoding<I>("the connection made no stub");
    objectId = stub->GetObjectId();
  } else {
    const auto* proxy = dynamic_cast<const Proxy*>(value.get());
    if (proxy == nullptr || proxy->GetConnectionHandler() != handler) {
      RefuseEncoding<I>("not a proxy of this connection");
    }
    objectId = proxy->GetObjectId();
  }
  Int32Marshaller::Encode(stream, objectId, handler);
}

template <class I>
std::shared_ptr<I> RemoteReferenceMarshaller<I>::Decode(const ByteStreamPtr& stream,
                                                        const ConnectionHandlerPtr& handler) {
  using Description = RemoteInterface<I>;
  using Stub = typename Description::Stub;
  using Proxy = typename Description::Proxy;
  const std::int32_t objectId = Int32Marshaller::Decode(stream, handler);
  std::shared_ptr<I> object;
  // Without a connection there is nothing to resolve the id against.
  if (handler && OnHomeSide<I>(*handler)) {
    if (const auto stub = std::dynamic_pointer_cast<Stub>(handler->GetStub(objectId))) {
      object = stub->GetImplementation();
    }
  } else if (handler) {
    object = std::dynamic_pointer_cast<Proxy>(handler->GetOrCreateProxy(
        objectId, [&] { return std::make_shared<Proxy>(objectId, handler); }));
  }
  if (!object) {
    ReportFatal<I>("Marshaller", "Decode", kDecodeFailedLine,
                   vesk_sds_fatal(1, 11504, "Failed to decode %s", Description::kName));
  }
  return object;
}

}  // namespace tarn::iface::brix::detail

// Instantiate the shared algorithms of an interface's companions; each is
// used once, in the companion's own source.
#define BRIX_DEFINE_REMOTE_PROXY(Interface) \
  template class ::tarn::iface::brix::detail::RemoteProxy<Interface>
#define BRIX_DEFINE_REMOTE_STUB(Interface) \
  template class ::tarn::iface::brix::detail::RemoteStub<Interface>
#define BRIX_DEFINE_REMOTE_MARSHALLER(Interface) \
  template class ::tarn::iface::brix::detail::RemoteReferenceMarshaller<Interface>
