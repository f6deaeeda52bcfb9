// SPDX-License-Identifier: Apache-2.0
// The values of a call as a tree: a record's fields, a list's elements and
// the texts of plain values and enumeration names, for the wire trace and
// the inspector. A record's tree is compiled once, in the record's source
// (BRIX_DEFINE_RECORD), where its fields are known.
#pragma once

#include <locale>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "brix/detail/List.h"
#include "brix/detail/Record.h"
#include "detail/Cursor.h"
#include "detail/ValueOrder.h"

namespace tarn::iface::brix::detail {

struct ValueNode {
  enum class Kind { kValue, kRecord, kList };
  Kind kind = Kind::kValue;
  // The field or argument name; empty for a list's element.
  std::string key;
  // The record's name, or the type of a plain value where it helps
  // ("object" for a reference); empty otherwise.
  std::string type;
  // A plain value's text, as the library writes it.
  std::string text;
  std::vector<ValueNode> children;
};

template <class R>
struct RecordTree {
  static void Fill(const R& record, ValueNode& node);
};

#define BRIX_TREE_EXTERN(Name) extern template struct RecordTree<::tarn::iface::brix::Name>;
BRIX_FOR_EACH_RECORD(BRIX_TREE_EXTERN)
#undef BRIX_TREE_EXTERN

template <class T>
ValueNode TreeOfValue(std::string key, const T& value) {
  ValueNode node;
  node.key = std::move(key);
  if constexpr (IsOptional<T>::value) {
    if (value.has_value()) return TreeOfValue(std::move(node.key), *value);
    node.text = "'none'";
  } else if constexpr (Record<T>) {
    node.kind = ValueNode::Kind::kRecord;
    RecordTree<T>::Fill(value, node);
  } else if constexpr (List<T>) {
    node.kind = ValueNode::Kind::kList;
    for (const auto& element : value) node.children.push_back(TreeOfValue(std::string(), element));
  } else {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    PrintValue(out, value);
    node.text = out.str();
    // A flag reads as the library's text of it ("1"); the descriptions of
    // calls write it as a word, and find it by this type.
    if constexpr (std::is_same_v<T, bool>) node.type = "bool";
  }
  return node;
}

}  // namespace tarn::iface::brix::detail
