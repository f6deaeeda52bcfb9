// SPDX-License-Identifier: Apache-2.0
// What must hold for every value that arrives from the wire, written once for
// every codec: the fuzz targets run these checks on each input that decodes,
// and the seed corpus tool on each seed it writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brix/Enumerations.h"
#include "brix/ToString.h"
#include "brix/detail/List.h"
#include "brix/detail/Record.h"
#include "wirro/ByteStream.h"

namespace tarn::iface::brix::fuzzing {

using kelpa::wirro::ByteStream;
using kelpa::wirro::StreamError;

// A broken property: said on standard error, then the process aborts, which
// libFuzzer reports as a crash together with the input.
[[noreturn]] inline void Fail(const char* what, const char* type) {
  std::fprintf(stderr, "fuzz check failed for %s: %s\n", type, what);
  std::abort();
}

inline void Require(bool holds, const char* what, const char* type) {
  if (!holds) Fail(what, type);
}

// The value's encoding in a stream allocated at exactly its SizeOf, as every
// sender of the library allocates it; the stream must not have grown.
template <class Codec, class T>
std::vector<std::uint8_t> EncodeExact(const T& value, const char* type) {
  const std::int32_t size = Codec::SizeOf(value);
  Require(size >= 0, "SizeOf is negative", type);
  auto stream = std::make_shared<ByteStream>(static_cast<std::size_t>(size));
  Codec::Encode(stream, value, nullptr);
  Require(stream->Size() == static_cast<std::size_t>(size), "Encode wrote other than SizeOf bytes",
          type);
  Require(stream->Capacity() == static_cast<std::size_t>(size), "Encode grew its stream", type);
  return stream->Bytes();
}

template <class T>
bool Equal(const T& a, const T& b) {
  return a == b;
}

// The types the library's ToString is made for, besides references.
template <class T>
constexpr bool HasToString =
    detail::Record<T> || detail::List<T> || detail::OwnEnum<T> || std::is_same_v<T, bool> ||
    std::is_same_v<T, std::int32_t> || std::is_same_v<T, double> || std::is_same_v<T, std::string>;

// The value's text as stream output writes it, which ToString must match.
template <class T>
std::string TextOf(const T& value, const char* type) {
  std::ostringstream out;
  out << value;
  if constexpr (HasToString<T>) {
    Require(ToString(value) == out.str(), "ToString differs from stream output", type);
  }
  return out.str();
}

// Decodes one value of `Wire`'s type from the front of `bytes`. A stream
// fault is the one failure a decoder may raise and ends the check; any other
// exception leaves this function and so reaches the fuzzer as a finding.
// Returns whether the bytes decoded.
//
// For a value that decodes: it consumed exactly its SizeOf bytes; it encodes
// to exactly SizeOf bytes, and those decode, consuming all of them, to a
// value with the same encoding and the same text; a copy has the same
// encoding. Values are compared as values only when they equal themselves,
// since a NaN anywhere in a value makes it unequal to everything.
template <class Wire>
bool CheckDecode(const Wire& wire, std::vector<std::uint8_t> bytes) {
  using T = typename Wire::Type;
  using Codec = typename Wire::Codec;
  const char* type = wire.name;

  auto stream = std::make_shared<ByteStream>(std::move(bytes));
  std::unique_ptr<T> value;
  try {
    value = std::make_unique<T>(Codec::Decode(stream, nullptr));
  } catch (const StreamError&) {
    return false;
  }
  const std::size_t consumed = stream->Position();
  Require(static_cast<std::size_t>(Codec::SizeOf(*value)) == consumed,
          "SizeOf differs from the bytes Decode consumed", type);

  const std::vector<std::uint8_t> encoded = EncodeExact<Codec>(*value, type);
  auto again = std::make_shared<ByteStream>(encoded);
  const T second = Codec::Decode(again, nullptr);
  Require(again->Remaining() == 0, "decoding an encoding left bytes over", type);
  Require(EncodeExact<Codec>(second, type) == encoded, "a decoded encoding encodes differently",
          type);
  Require(TextOf(second, type) == TextOf(*value, type), "a decoded encoding has another text",
          type);

  const T copy(*value);
  Require(EncodeExact<Codec>(copy, type) == encoded, "a copy encodes differently", type);

  if (Equal(*value, *value)) {
    Require(second == *value, "a decoded encoding is unequal to the value", type);
    Require(copy == *value, "a copy is unequal to the value", type);
    Require(!(second < *value) && !(*value < second), "equal values are ordered", type);
  }
  return true;
}

}  // namespace tarn::iface::brix::fuzzing
