// The members of RecordBase and of the record codec, and the record's
// encoder through the cursor: each the walk over the record's fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "brix/detail/Record.h"
#include "detail/Cursor.h"
#include "detail/FieldWalks.h"
#include "detail/ImplAllocation.h"
#include "detail/ValueCodecs.h"

namespace tarn::iface::brix::detail {

template <class Record, class Impl>
RecordBase<Record, Impl>::RecordBase() : clone_(&Clone), impl_(MakeImpl<Impl>()) {}

template <class Record, class Impl>
std::shared_ptr<Impl> RecordBase<Record, Impl>::Clone(const Impl* source) {
  return MakeImpl<Impl>(*source);
}

template <class Record, class Impl>
const Impl& RecordBase<Record, Impl>::Default() {
  // Never destroyed: a moved-from record may still be read while statics
  // are torn down at exit.
  static const Impl* const value = new Impl();
  return *value;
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
