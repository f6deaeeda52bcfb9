// SPDX-License-Identifier: Apache-2.0
// What a record's source includes to compile the shared algorithms for its
// record (BRIX_DEFINE_RECORD) and, beside the element record, for a list
// (BRIX_DEFINE_LIST). Each job lives in a unit of its own:
//
//   Cursor.h          the write cursor, and which encoders are compiled once
//   ValueCodecs.h     the codec of each field type; size, encode, decode
//   BoundedFields.h   the fields of fixed-size kinds, written and read whole
//   ValueOrder.h      equality, order and text of one value
//   FieldWalks.h      the walks over a record's one field description
//   Optionals.h       the accessors of optional fields
//   ImplAllocation.h  implementation objects and where they are allocated
//   RecordCodec.h     the record's members and codec
//   ListCodec.h       the list codec
//
// Include this only from sources.
#pragma once

#include "detail/BoundedFields.h"
#include "detail/Cursor.h"
#include "detail/FieldWalks.h"
#include "detail/ImplAllocation.h"
#include "detail/ListCodec.h"
#include "detail/Optionals.h"
#include "detail/RecordCodec.h"
#include "detail/ValueCodecs.h"
#include "detail/ValueOrder.h"
#include "detail/ValueTree.h"

namespace tarn::iface::brix::detail {

template <class R>
void RecordTree<R>::Fill(const R& record, ValueNode& node) {
  using Impl = typename R::ImplType;
  const Impl& impl = RecordAccess::ImplOf(record);
  node.type = Impl::kName;
  ForEachField<Impl>(
      [&](const auto& f) { node.children.push_back(TreeOfValue(f.key, impl.*(f.member))); });
}

template <class V>
[[gnu::flatten]] WriteCursor CursorEncoder<V>::EncodeTo(WriteCursor out, const V& value,
                                                        const EncodeContext& context) {
  if constexpr (Record<V>) {
    return RecordEncodeTo(out, value, context);
  } else {
    return ListEncodeTo(out, value, context);
  }
}

}  // namespace tarn::iface::brix::detail

// Instantiates the shared algorithms for one record; used once, in the
// record's own source.
#define BRIX_DEFINE_RECORD(Name)                                            \
  template class ::tarn::iface::brix::detail::RecordBase<Name, Name##Impl>; \
  template class ::tarn::iface::brix::detail::RecordMarshaller<Name>;       \
  template struct ::tarn::iface::brix::detail::CursorEncoder<Name>;         \
  template struct ::tarn::iface::brix::detail::RecordTree<Name>

// Instantiates the list codec for one list type: a list of records in its
// element record's source.
#define BRIX_DEFINE_LIST(Name)                                      \
  template class ::tarn::iface::brix::detail::ListMarshaller<Name>; \
  template struct ::tarn::iface::brix::detail::CursorEncoder<Name>
