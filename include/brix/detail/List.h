// SPDX-License-Identifier: Apache-2.0
// What public headers need for the list types of the interface: the list
// codec, and the list text "[a, b, c]" written by stream output.
#pragma once

#include <concepts>
#include <cstdint>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "brix/Export.h"
#include "brix/Marshallers.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix::detail {

// True for the eight list types of the interface: the named lists (marked
// where they are defined) and the plain lists of records.
template <class L>
struct IsListType : std::false_type {};
template <class E>
struct IsListType<std::vector<E>> : std::bool_constant<Record<E>> {};

template <class L>
concept List = IsListType<L>::value;

// The codec of every list: a 32-bit count, then the elements. A count below 1
// decodes as the empty list. The untrusted count reserves storage only for
// as many elements as the rest of the message could hold.
// Threads: holds no state; any thread, with a stream of its own.
template <List L>
class BRIX_EXPORT ListMarshaller {
 public:
  static std::int32_t SizeOf(const L& value);
  static void Encode(const ByteStreamPtr& stream, const L& value,
                     const ConnectionHandlerPtr& handler);
  static L Decode(const ByteStreamPtr& stream, const ConnectionHandlerPtr& handler);
  // Decodes over `out`: its elements are decoded over in place, as many as
  // the new list has, and its storage kept where it suffices.
  static void DecodeInto(const ByteStreamPtr& stream, const ConnectionHandlerPtr& handler, L& out);
};

}  // namespace tarn::iface::brix::detail

namespace tarn::iface::brix {

// "[" then the elements' texts separated by ", " then "]". The text is built
// in a fresh stream in the classic locale, so neither the caller's stream
// formatting nor a process-wide locale reaches the elements.
template <detail::List L>
std::ostream& operator<<(std::ostream& out, const L& list) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << '[';
  bool first = true;
  for (const auto& element : list) {
    if (!first) text << ", ";
    first = false;
    text << element;
  }
  text << ']';
  return out << text.str();
}

}  // namespace tarn::iface::brix
