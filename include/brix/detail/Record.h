// SPDX-License-Identifier: Apache-2.0
// What public record headers need: the shared object layout and semantics of
// every value record (a clone function and the implementation object it
// copies), the comparison and stream operators, and the record codec.
//
// The algorithms themselves are generic walks over each record's one field
// description; they live with the sources, which instantiate them once per
// record.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>

#include "brix/Export.h"
#include "brix/Marshallers.h"

namespace tarn::iface::brix::detail {

struct RecordAccess;

// The state every record object holds, in this order: the clone function of
// its class, then its implementation object. Every copy is a deep copy made
// by the clone function.
//
// A moved-from record owns no implementation object: it points, without a
// control block, at one shared default implementation object of its class,
// which nothing ever changes. So it answers every read as a default record
// would, reads of live records test nothing, and a move allocates and counts
// nothing. Its first write gives it a fresh implementation object of its
// own; a copy of it is a default record of its own.
// Threads: a value; several threads may read one object at once, one alone may change it.
template <class Record, class Impl>
class BRIX_EXPORT RecordBase {
 public:
  using ImplType = Impl;
  using CloneFunction = std::shared_ptr<Impl> (*)(const Impl*);

  RecordBase();
  RecordBase(const RecordBase& other)
      : clone_(other.clone_), impl_(other.impl_ ? clone_(other.impl_.get()) : nullptr) {}
  RecordBase(RecordBase&& other) noexcept : clone_(other.clone_), impl_(std::move(other.impl_)) {
    other.LeaveMovedFrom();
  }
  RecordBase& operator=(const RecordBase& other) {
    if (this != &other) {
      clone_ = other.clone_;
      impl_ = other.impl_ ? clone_(other.impl_.get()) : nullptr;
    }
    return *this;
  }
  RecordBase& operator=(RecordBase&& other) noexcept {
    if (this != &other) {
      clone_ = other.clone_;
      impl_ = std::move(other.impl_);
      other.LeaveMovedFrom();
    }
    return *this;
  }
  ~RecordBase() = default;

  // Field-wise equality in declaration order (a NaN equals nothing).
  bool equals(const Record& other) const;
  // Field-wise lexicographic order in declaration order.
  bool lessThan(const Record& other) const;
  // "<Record>; key=value; ..." built in a fresh stream of its own.
  std::string toString() const;

 protected:
  Impl& impl() {
    // Only the shared default is held without a control block.
    if (!std::shared_ptr<Impl>().owner_before(impl_)) [[unlikely]] {
      Revive();
    }
    return *impl_;
  }
  const Impl& impl() const { return *impl_; }

 private:
  friend struct RecordAccess;

  static std::shared_ptr<Impl> Clone(const Impl* source);
  // A relaxed load is enough: the record being moved descends from a default
  // construction, which saw movedFrom_ set with acquire, and reached this
  // thread through whatever handed it over. A stronger load would pin every
  // move in a loop (a vector's growth) to memory.
  void LeaveMovedFrom() noexcept {
    impl_ =
        std::shared_ptr<Impl>(std::shared_ptr<Impl>(), movedFrom_.load(std::memory_order_relaxed));
  }
  // A moved-from record's first write: a default value of its own.
  [[gnu::cold, gnu::noinline]] void Revive();

  // Sets movedFrom_ once, on the first default construction of the class.
  [[gnu::cold, gnu::noinline]] static void MakeSharedDefault();

  // The shared default of the class, set by its first default construction:
  // every record descends from one, so it is set before any can be moved from.
  static std::atomic<Impl*> movedFrom_;

  CloneFunction clone_;
  std::shared_ptr<Impl> impl_;
};

template <class R>
concept Record = std::derived_from<R, RecordBase<R, typename R::ImplType>>;

// The codec of every record: its fields in declaration order, optional fields
// as a presence byte followed by the value when present.
// Threads: holds no state; any thread, with a stream of its own.
template <class R>
class BRIX_EXPORT RecordMarshaller {
 public:
  static std::int32_t SizeOf(const R& value);
  static void Encode(const ByteStreamPtr& stream, const R& value,
                     const ConnectionHandlerPtr& handler);
  static R Decode(const ByteStreamPtr& stream, const ConnectionHandlerPtr& handler);
  // Decodes over `out`, which holds a default value or an earlier one, in
  // place: a record nested in another costs no second implementation
  // object, and the storage of its strings and lists is reused.
  static void DecodeInto(const ByteStreamPtr& stream, const ConnectionHandlerPtr& handler, R& out);
};

// Thrown by the getter of an absent optional field, after its fatal report.
// The interface fixes its message, "bad cast", which the standard library's
// own std::bad_cast does not promise.
// Threads: an exception object; nothing in it changes after it is made.
class BRIX_EXPORT BadCast : public std::bad_cast {
 public:
  const char* what() const noexcept override { return "bad cast"; }
};

}  // namespace tarn::iface::brix::detail

namespace tarn::iface::brix {

template <detail::Record R>
bool operator==(const R& a, const R& b) {
  return a.equals(b);
}
template <detail::Record R>
bool operator!=(const R& a, const R& b) {
  return !(a == b);
}
template <detail::Record R>
bool operator<(const R& a, const R& b) {
  return a.lessThan(b);
}
template <detail::Record R>
bool operator>(const R& a, const R& b) {
  return b < a;
}
template <detail::Record R>
bool operator<=(const R& a, const R& b) {
  return !(b < a);
}
template <detail::Record R>
bool operator>=(const R& a, const R& b) {
  return !(a < b);
}
// Writes the record's toString text.
template <detail::Record R>
std::ostream& operator<<(std::ostream& out, const R& value) {
  return out << value.toString();
}

}  // namespace tarn::iface::brix

// Declares, in a record's public header, that the record's shared algorithms
// are instantiated once, in the record's own source (BRIX_DEFINE_RECORD).
#define BRIX_EXTERN_RECORD(Name)                                                   \
  extern template class ::tarn::iface::brix::detail::RecordBase<Name, Name##Impl>; \
  extern template class ::tarn::iface::brix::detail::RecordMarshaller<Name>
