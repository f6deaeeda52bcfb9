// SPDX-License-Identifier: Apache-2.0
// The indented tree of a record or list, compiled for every record and list
// type of the interface.
#include "brix/brix.h"
#include "detail/CallNames.h"
#include "detail/ValueTree.h"

namespace tarn::iface::brix {

template <class T>
std::string ToTreeString(const T& value, std::size_t indent) {
  detail::DecodedValues tree;
  detail::ValueNode root = detail::TreeOfValue(std::string(), value);
  std::string out(indent, ' ');
  out += root.kind == detail::ValueNode::Kind::kList
             ? "list of " + std::to_string(root.children.size())
             : root.type;
  out += '\n';
  tree.values = std::move(root.children);
  // A list's elements have no key and show as [i]; a record's fields their
  // keys.
  return out + detail::TreeText(tree, indent + 2);
}

#define BRIX_TREE_STRING(Name) template std::string ToTreeString(const Name&, std::size_t);
#define BRIX_TREE_STRING_LIST(Element) \
  template std::string ToTreeString(const std::vector<Element>&, std::size_t);
BRIX_FOR_EACH_RECORD(BRIX_TREE_STRING)
BRIX_FOR_EACH_NAMED_LIST(BRIX_TREE_STRING)
BRIX_FOR_EACH_RECORD_LIST(BRIX_TREE_STRING_LIST)
#undef BRIX_TREE_STRING
#undef BRIX_TREE_STRING_LIST

}  // namespace tarn::iface::brix
