// SPDX-License-Identifier: Apache-2.0
// What those who look at the traffic see of the binding: the interface,
// method and parameters of every method id, read off the interfaces' method
// tables (detail/RemoteInterfaces.h), the decoding of a request's arguments
// and a reply's results with the library's codecs, and their texts (one
// line, an indented tree, JSON). The IPC layer reaches the
// names and the one-line texts through the describer registered for the
// module "brix"; the inspector uses all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "detail/ValueTree.h"
#include "wirro/detail/Json.h"

namespace tarn::iface::brix::detail {

struct MethodNames {
  const char* interfaceName;
  const char* method;
  // One of the calls the binding makes by itself (the connect-time query,
  // RELEASE, ADD_REF), never one a program asks for.
  bool libraryOwn = false;
};
// The names of `methodId`; null when the module has no such method.
const MethodNames* FindMethod(std::int32_t methodId);

// What a request's arguments or a reply's results decode to, up to the
// first fault: `fault` says why decoding stopped, at `faultOffset`
// (counted in the bytes given).
struct DecodedValues {
  std::vector<ValueNode> values;
  bool faulted = false;
  std::size_t faultOffset = 0;
  // Where the value that did not decode starts.
  std::size_t faultValueOffset = 0;
  std::string fault;
};
DecodedValues DecodeArguments(std::int32_t methodId, std::span<const std::uint8_t> bytes);
DecodedValues DecodeResults(std::int32_t methodId, std::span<const std::uint8_t> bytes);

// "(key=value, key=Record{field=value, ...}, key=[...])", and the fault.
std::string OneLine(const DecodedValues& decoded);
// One line per value, children indented by two more spaces than `indent`.
std::string TreeText(const DecodedValues& decoded, std::size_t indent);
// {"values": {...}, "fault": {...}}: a record is an object with its
// "type" and "fields", a list an array, a plain value its text.
std::string Json(const DecodedValues& decoded);
// A JSON string literal, escaped as the IPC layer's JSON texts are.
using kelpa::wirro::detail::JsonString;

// Registers the describer of the module "brix" with the IPC layer.
void RegisterCallNames();

}  // namespace tarn::iface::brix::detail
