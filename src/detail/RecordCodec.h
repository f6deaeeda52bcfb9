// The members of RecordBase and of the record codec, and the record's
// encoder through the cursor: each the walk over the record's fields.
#pragma once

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
// (a moved-from record may still be read while statics are torn down). Its
// address is fixed at link time, so a read selects it without a call.
template <class Impl>
struct SharedDefault {
  alignas(Impl) static inline unsigned char storage[sizeof(Impl)];
  static const Impl* Address() { return std::launder(reinterpret_cast<const Impl*>(storage)); }
};

// Every record object descends, through copies and moves, from one made by
// this constructor; so the shared default exists before any record of the
// class can have been moved from.
template <class Record, class Impl>
RecordBase<Record, Impl>::RecordBase() : clone_(&Clone), impl_(MakeImpl<Impl>()) {
  [[maybe_unused]] static const Impl* const shared = ::new (SharedDefault<Impl>::storage) Impl();
}

template <class Record, class Impl>
std::shared_ptr<Impl> RecordBase<Record, Impl>::Clone(const Impl* source) {
  return MakeImpl<Impl>(*source);
}

template <class Record, class Impl>
inline const Impl& RecordBase<Record, Impl>::impl() const {
  const Impl* own = impl_.get();
  return own != nullptr ? *own : *SharedDefault<Impl>::Address();
}

template <class Record, class Impl>
inline Impl& RecordBase<Record, Impl>::impl() {
  if (impl_ == nullptr) [[unlikely]] {
    Revive();
  }
  return *impl_;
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
[[gnu::flatten]] std::int32_t RecordMarshaller<R>::SizeOf(const R& value) {
  return CheckedSize(ImplSize(RecordAccess::ImplOf(value)));
}

template <class R>
void RecordMarshaller<R>::Encode(const ByteStreamPtr& stream, const R& value,
                                 const ConnectionHandlerPtr& handler) {
  EncodeValues(stream, handler, value);
}

template <class R>
R RecordMarshaller<R>::Decode(const ByteStreamPtr& stream, const ConnectionHandlerPtr& handler) {
  R record;
  DecodeInto(stream, handler, record);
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
