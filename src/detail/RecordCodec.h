// SPDX-License-Identifier: Apache-2.0
// The members of RecordBase and of the record codec, and the record's
// encoder through the cursor: each the walk over the record's fields.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "brix/detail/Record.h"
#include "detail/Cursor.h"
#include "detail/FieldWalks.h"
#include "detail/ImplAllocation.h"
#include "detail/ValueCodecs.h"

namespace tarn::iface::brix::detail {

// The default value that every moved-from record of a class reads: built in
// place by the first default construction of the class and never destroyed
// (a moved-from record may still be read while statics are torn down).
template <class Impl>
struct SharedDefault {
  alignas(Impl) static inline unsigned char storage[sizeof(Impl)];
};

template <class Record, class Impl>
std::atomic<Impl*> RecordBase<Record, Impl>::movedFrom_{nullptr};

// Kept to a test of one pointer, so that the constructor stays small enough
// to be inlined into the decoders' loops.
template <class Record, class Impl>
RecordBase<Record, Impl>::RecordBase() : clone_(&Clone), impl_(MakeImpl<Impl>()) {
  if (movedFrom_.load(std::memory_order_acquire) == nullptr) [[unlikely]] {
    MakeSharedDefault();
  }
}

template <class Record, class Impl>
void RecordBase<Record, Impl>::MakeSharedDefault() {
  [[maybe_unused]] static Impl* const shared = [] {
    Impl* made = ::new (SharedDefault<Impl>::storage) Impl();
    movedFrom_.store(made, std::memory_order_release);
    return made;
  }();
}

template <class Record, class Impl>
std::shared_ptr<Impl> RecordBase<Record, Impl>::Clone(const Impl* source) {
  return MakeImpl<Impl>(*source);
}

template <class Record, class Impl>
void RecordBase<Record, Impl>::Revive() {
  impl_ = MakeImpl<Impl>();
}

template <class Record, class Impl>
bool RecordBase<Record, Impl>::equals(const Record& other) const {
  return ImplEqual(impl(), other.impl());
}

template <class Record, class Impl>
bool RecordBase<Record, Impl>::lessThan(const Record& other) const {
  return ImplLess(impl(), other.impl());
}

template <class Record, class Impl>
std::string RecordBase<Record, Impl>::toString() const {
  return ImplText(impl());
}

template <class R>
[[gnu::flatten]] std::int32_t RecordMarshaller<R>::SizeOf([[maybe_unused]] const R& value) {
  // The size every source uses for a record of a fixed size is the one its
  // fields give, and every record of a fixed size states it.
  static_assert(kFixedWireSize<R> == kFixedImplSize<typename R::ImplType>,
                "kFixedWireSize (Cursor.h) differs from the record's fields");
  if constexpr (kFixedWireSize<R> != 0) {
    return static_cast<std::int32_t>(kFixedWireSize<R>);
  } else {
    return CheckedSize(ImplSize(RecordAccess::ImplOf(value)));
  }
}

template <class R>
void RecordMarshaller<R>::Encode(const ByteStreamPtr& stream, const R& value,
                                 const ConnectionHandlerPtr& handler) {
  EncodeValues(stream, handler, value);
}

template <class R>
R RecordMarshaller<R>::Decode(const ByteStreamPtr& stream, const ConnectionHandlerPtr& handler) {
  R record;
  ImplDecode(stream, handler, RecordAccess::FreshImplOf(record));
  return record;
}

template <class R>
void RecordMarshaller<R>::DecodeInto(const ByteStreamPtr& stream,
                                     const ConnectionHandlerPtr& handler, R& out) {
  ImplDecode(stream, handler, RecordAccess::ImplOf(out));
}

template <class R>
[[gnu::always_inline]] inline WriteCursor RecordEncodeTo(WriteCursor out, const R& value,
                                                         const EncodeContext& context) {
  return ImplEncodeTo(out, RecordAccess::ImplOf(value), context);
}

}  // namespace tarn::iface::brix::detail
