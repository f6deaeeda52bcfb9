// SPDX-License-Identifier: Apache-2.0
// Equality, order and text of one field value, by kind: optionals, lists
// and everything that has its own operators.
#pragma once

#include <algorithm>
#include <ostream>
#include <type_traits>

#include "brix/detail/List.h"
#include "detail/ValueCodecs.h"

namespace tarn::iface::brix::detail {

template <class T>
bool ValueEqual(const T& a, const T& b);
template <class T>
bool ValueLess(const T& a, const T& b);

template <class T>
bool ValueEqual(const T& a, const T& b) {
  if constexpr (IsOptional<T>::value) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || ValueEqual(*a, *b);
  } else if constexpr (List<T>) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](const auto& x, const auto& y) { return ValueEqual(x, y); });
  } else {
    return a == b;
  }
}

template <class T>
bool ValueLess(const T& a, const T& b) {
  if constexpr (IsOptional<T>::value) {
    if (!a.has_value() || !b.has_value()) return !a.has_value() && b.has_value();
    return ValueLess(*a, *b);
  } else if constexpr (List<T>) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const auto& x, const auto& y) { return ValueLess(x, y); });
  } else {
    return a < b;
  }
}

// The field's text after its "key=": an absent optional prints 'none'.
template <class T>
void PrintValue(std::ostream& out, const T& value) {
  if constexpr (IsOptional<T>::value) {
    if (value.has_value()) {
      PrintValue(out, *value);
    } else {
      out << "'none'";
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    out << (value ? '1' : '0');
  } else {
    out << value;
  }
}

}  // namespace tarn::iface::brix::detail
