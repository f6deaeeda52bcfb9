// SPDX-License-Identifier: Apache-2.0
// The names of the module's methods and the decoding of calls' values, both
// read off the interfaces' method tables, the values' texts, and the
// describer the IPC layer's trace and capture ask.
#include "detail/CallNames.h"

#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "brix/brix.h"
#include "detail/RemoteInterfaces.h"
#include "detail/ValueCodecs.h"
#include "wirro/CallDescriber.h"

namespace tarn::iface::brix::detail {
namespace {

// The descriptions of calls are ours to word: a flag reads "true" or
// "false" there, where records' own texts write it as a digit.
void FlagsAsWords(ValueNode& node) {
  // Only a node of type "bool" is reworded, so a number whose text is also "0" keeps its digit.
  if (node.kind == ValueNode::Kind::kValue && node.type == "bool") {
    node.text = node.text == "0" ? "false" : "true";
  }
  // Flags nested in records and lists are reached through the children.
  for (ValueNode& child : node.children) FlagsAsWords(child);
}

// Decodes the bytes of one call, value by value, from a private copy. The values must be asked for
// in wire order, since each read starts where the last one ended. After the first fault the
// position no longer marks the start of a value, so later reads do nothing, while the values
// decoded before it are kept.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes)
      : stream_(std::make_shared<kelpa::wirro::ByteStream>(
            std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) {}

  template <class T>
  void Value(const char* key) {
    if (out_.faulted) return;
    // Taken before decoding, so that a fault can report where the value began as well as where
    // reading stopped.
    const std::size_t at = Offset();
    try {
      T value{};
      DecodeInto(stream_, ConnectionHandlerPtr{}, value);
      // Reached only when decoding did not throw, so a partly decoded value is never listed.
      out_.values.push_back(TreeOfValue(key, value));
      FlagsAsWords(out_.values.back());
    } catch (const std::exception& error) {
      Fault(at, key, error.what());
    }
  }

  // A reference travels as the object id the sending side gave it.
  void Reference(const char* key, const char* interfaceName) {
    if (out_.faulted) return;
    const std::size_t at = Offset();
    try {
      // Only the number is read and no object is looked up, which is why an empty connection
      // handler is enough. Id 7 becomes the interface name followed by " object 7".
      const std::int32_t id = Int32Marshaller::Decode(stream_, ConnectionHandlerPtr{});
      ValueNode node;
      node.key = key;
      node.type = "object";
      node.text = std::string(interfaceName) + " object " + std::to_string(id);
      out_.values.push_back(std::move(node));
    } catch (const std::exception& error) {
      Fault(at, key, error.what());
    }
  }

  // Treats leftover bytes as a fault too, but keeps the decoded values. If 8 of 10 bytes were
  // used, the fault reads "2 bytes after the last value" and both offsets are 8. The result is
  // moved out, so call this once, last.
  DecodedValues Finish() {
    if (!out_.faulted && stream_->Remaining() > 0) {
      out_.faulted = true;
      out_.faultOffset = Offset();
      out_.faultValueOffset = out_.faultOffset;
      out_.fault = std::to_string(stream_->Remaining()) + " bytes after the last value";
    }
    return std::move(out_);
  }

 private:
  std::size_t Offset() const { return stream_->Size() - stream_->Remaining(); }

  // `at` is the start of the failing value; the stream's present position is where decoding gave
  // up.
  void Fault(std::size_t at, const char* key, const char* what) {
    out_.faulted = true;
    out_.faultOffset = Offset();
    out_.faultValueOffset = at;
    out_.fault = std::string("cannot decode ") + key + ": " + what;
  }

  ByteStreamPtr stream_;
  DecodedValues out_;
};

// A value of type T under `key`: a reference as the id it travels as.
template <class T>
void ReadValue(Reader& in, const char* key) {
  // The choice has to be made at compile time, because element_type exists only on the pointer
  // types that carry references.
  if constexpr (kIsReference<T>) {
    in.Reference(key, RemoteInterface<typename T::element_type>::kName);
  } else {
    in.Value<T>(key);
  }
}

// The values of `Types` (a tuple of wire types), in order, under `keys`.
template <class Types, std::size_t... k>
void ReadValues(Reader& in, const std::array<const char*, sizeof...(k)>& keys,
                std::index_sequence<k...>) {
  (ReadValue<std::tuple_element_t<k, Types>>(in, keys[k]), ...);
}

// The names of every method, by id, from the method tables.
constexpr std::array<MethodNames, kModuleMethodCount> kNames = [] {
  // Built during compilation, so a method id beyond kModuleMethodCount stops the build instead of
  // writing outside the array.
  std::array<MethodNames, kModuleMethodCount> names{};
  ForEachModuleMethod([&](auto description, const auto& method) {
    using Entry = std::decay_t<decltype(method)>;
    names[static_cast<std::size_t>(method.id)] = {decltype(description)::kName, method.name,
                                                  Entry::kRole != MethodRole::kOperation};
  });
  return names;
}();

// Decodes the arguments or results of the method `methodId` of any
// interface; false when the module has no such method.
bool DecodeValues(std::int32_t methodId, bool results, Reader& in) {
  bool found = false;
  ForEachInterface([&](auto interface) {
    using I = typename decltype(interface)::type;
    // The short-circuit stops at the first interface that knows the id. Without it, a second
    // interface with the same id would go on reading from the already advanced stream.
    found = found || VisitMethod<I>(methodId, [&](const auto& method) {
              using Entry = std::decay_t<decltype(method)>;
              using Arguments = typename Entry::ArgumentTypes;
              using Results = typename Entry::ResultTypes;
              if (results) {
                ReadValues<Results>(in, method.results,
                                    std::make_index_sequence<std::tuple_size_v<Results>>{});
              } else {
                ReadValues<Arguments>(in, method.arguments,
                                      std::make_index_sequence<std::tuple_size_v<Arguments>>{});
              }
            });
  });
  return found;
}

DecodedValues Decode(std::int32_t methodId, std::span<const std::uint8_t> bytes, bool results) {
  Reader in(bytes);
  // The reader is dropped here rather than finished, as Finish would blame the unread bytes
  // instead of the unknown id.
  if (!DecodeValues(methodId, results, in)) {
    DecodedValues unknown;
    unknown.faulted = true;
    unknown.fault = "method id " + std::to_string(methodId) + " is no method of the interface";
    return unknown;
  }
  return in.Finish();
}

// Appends the node and its children to `out` on one line. A list under the key "ids" with the
// values 1 and 2 gives "ids=[1, 2]"; a record puts its type before braces.
void LineOf(const ValueNode& node, std::string& out) {
  if (!node.key.empty()) out += node.key + "=";
  switch (node.kind) {
    case ValueNode::Kind::kValue:
      out += node.text;
      return;
    case ValueNode::Kind::kRecord:
      out += node.type + "{";
      break;
    case ValueNode::Kind::kList:
      out += "[";
      break;
  }
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (i > 0) out += ", ";
    LineOf(node.children[i], out);
  }
  // Plain values have already returned, so only records and lists need a closing mark.
  out += node.kind == ValueNode::Kind::kRecord ? "}" : "]";
}

// Writes one line per node, with children two spaces deeper than their parent. The index is shown
// only for nodes without a key, such as list elements: at indent 2, a list "ids" holding 5 gives "
// ids: list of 1" and then "    [0]: 5".
void TreeOf(const ValueNode& node, std::size_t indent, std::size_t index, std::string& out) {
  out.append(indent, ' ');
  if (node.key.empty()) {
    // In steps: g++ 12 warns (-Wrestrict, falsely) on a literal joined to
    // a temporary string at -O2.
    out += '[';
    out += std::to_string(index);
    out += ']';
  } else {
    out += node.key;
  }
  switch (node.kind) {
    case ValueNode::Kind::kValue:
      out += ": " + node.text + "\n";
      return;
    case ValueNode::Kind::kRecord:
      out += ": " + node.type + "\n";
      break;
    case ValueNode::Kind::kList:
      out += ": list of " + std::to_string(node.children.size()) + "\n";
      break;
  }
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    TreeOf(node.children[i], indent + 2, i, out);
  }
}

// Writes the node's value but not its key, which the caller adds where one belongs; list elements
// get none. Every plain value goes through JsonString, numbers and flags included.
void JsonOf(const ValueNode& node, std::string& out) {
  switch (node.kind) {
    case ValueNode::Kind::kValue:
      out += JsonString(node.text);
      return;
    case ValueNode::Kind::kRecord:
      // The fields sit in an object of their own, so a field called "type" cannot clash with the
      // record's type.
      out += "{\"type\": " + JsonString(node.type) + ", \"fields\": {";
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (i > 0) out += ", ";
        out += JsonString(node.children[i].key) + ": ";
        JsonOf(node.children[i], out);
      }
      out += "}}";
      return;
    case ValueNode::Kind::kList:
      out += "[";
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (i > 0) out += ", ";
        JsonOf(node.children[i], out);
      }
      out += "]";
      return;
  }
}

// Names the value's start only when it differs from the fault's position. A value begun at 4 that
// fails at 6 gives "fault at offset 6 (in the value from offset 4)", followed by the reason.
std::string FaultText(const DecodedValues& decoded) {
  std::string text = "fault at offset " + std::to_string(decoded.faultOffset);
  if (decoded.faultValueOffset != decoded.faultOffset) {
    text += " (in the value from offset " + std::to_string(decoded.faultValueOffset) + ")";
  }
  return text + ": " + decoded.fault;
}

// Adapts the functions below to the IPC layer's interface. It holds no state of its own.
class Describer final : public kelpa::wirro::CallDescriber {
 public:
  Names Describe(std::int32_t methodId) const override {
    const MethodNames* names = FindMethod(methodId);
    if (names == nullptr) return {};
    return {names->interfaceName, names->method, names->libraryOwn};
  }
  std::string DescribeArguments(std::int32_t methodId,
                                std::span<const std::uint8_t> bytes) const override {
    return Safely([&] { return OneLine(DecodeArguments(methodId, bytes)); });
  }
  std::string DescribeResults(std::int32_t methodId,
                              std::span<const std::uint8_t> bytes) const override {
    return Safely([&] { return OneLine(DecodeResults(methodId, bytes)); });
  }

 private:
  // Decoding errors derived from std::exception are already part of the text. This catches
  // whatever else is thrown, so that describing a call does not make the caller fail.
  template <class F>
  static std::string Safely(F&& describe) {
    try {
      return describe();
    } catch (...) {
      return "(could not be described)";
    }
  }
};

}  // namespace

// Returns null for a negative id or one at or past the table's end. Otherwise the pointer refers
// to the constant table and stays valid for the whole run.
const MethodNames* FindMethod(std::int32_t methodId) {
  const bool known = methodId >= 0 && static_cast<std::size_t>(methodId) < kNames.size();
  return known ? &kNames[static_cast<std::size_t>(methodId)] : nullptr;
}

DecodedValues DecodeArguments(std::int32_t methodId, std::span<const std::uint8_t> bytes) {
  return Decode(methodId, bytes, false);
}

DecodedValues DecodeResults(std::int32_t methodId, std::span<const std::uint8_t> bytes) {
  return Decode(methodId, bytes, true);
}

// The parenthesis is closed before any fault is added, so the values decoded up to that point stay
// readable in front of it.
std::string OneLine(const DecodedValues& decoded) {
  std::string out = "(";
  for (std::size_t i = 0; i < decoded.values.size(); ++i) {
    if (i > 0) out += ", ";
    LineOf(decoded.values[i], out);
  }
  out += ")";
  if (decoded.faulted) {
    out += ' ';  // in steps, as in TreeOf
    out += FaultText(decoded);
  }
  return out;
}

// Every line ends in a newline, the fault's included; with neither values nor a fault the text is
// empty.
std::string TreeText(const DecodedValues& decoded, std::size_t indent) {
  std::string out;
  for (std::size_t i = 0; i < decoded.values.size(); ++i) {
    TreeOf(decoded.values[i], indent, i, out);
  }
  if (decoded.faulted) out.append(indent, ' ').append(FaultText(decoded)).append("\n");
  return out;
}

// The "fault" member is present only when decoding failed, so its presence is the sign of failure.
// Values decoded before the fault are still listed.
std::string Json(const DecodedValues& decoded) {
  std::string out = "{\"values\": {";
  for (std::size_t i = 0; i < decoded.values.size(); ++i) {
    if (i > 0) out += ", ";
    out += JsonString(decoded.values[i].key) + ": ";
    JsonOf(decoded.values[i], out);
  }
  out += "}";
  if (decoded.faulted) {
    out += ", \"fault\": {\"offset\": " + std::to_string(decoded.faultOffset) +
           ", \"valueOffset\": " + std::to_string(decoded.faultValueOffset) +
           ", \"reason\": " + JsonString(decoded.fault) + "}";
  }
  return out + "}";
}

// This is the one place a Describer is made, so the functions above serve the IPC layer under
// "brix" only after this call.
void RegisterCallNames() {
  kelpa::wirro::RegisterCallDescriber("brix", std::make_shared<const Describer>());
}

}  // namespace tarn::iface::brix::detail
