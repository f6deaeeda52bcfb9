// SPDX-License-Identifier: Apache-2.0
// Codecs of the wire primitives: flag, 32-bit integer, double and string.
//
// Every codec class of the library has the same three static operations:
// SizeOf (the exact number of bytes Encode writes), Encode and Decode. The
// connection handler is passed to every codec so that all of them share one
// calling pattern; only the codecs of interface references use it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "brix/Export.h"
#include "wirro/ByteStream.h"
#include "wirro/ConnectionHandler.h"

namespace tarn::iface::brix {

using ByteStreamPtr = std::shared_ptr<kelpa::wirro::ByteStream>;
using ConnectionHandlerPtr = std::shared_ptr<kelpa::wirro::ConnectionHandler>;

// The wire is little-endian and the codecs copy values as they lie in memory.
static_assert(std::endian::native == std::endian::little,
              "the wire codecs assume a little-endian host");

namespace detail {

template <class T>
inline T ReadRaw(const ByteStreamPtr& stream) {
  T value;
  std::memcpy(&value, stream->Read(sizeof value), sizeof value);
  return value;
}

// The length a string carries on the wire; throws std::length_error for a
// string the 32-bit count cannot hold.
[[noreturn]] BRIX_EXPORT void ThrowStringTooLong();
inline std::int32_t StringWireLength(const std::string& value) {
  if (value.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 4)
    ThrowStringTooLong();
  return static_cast<std::int32_t>(value.size());
}

// Reads a string over `out`, keeping its storage where it is large enough:
// what StringMarshaller::Decode returns, written into a string already made.
BRIX_EXPORT void DecodeStringInto(const ByteStreamPtr& stream, std::string& out);

// The single raw byte of a module id or of an optional field's presence.
inline void WriteByte(const ByteStreamPtr& stream, std::uint8_t byte) { stream->Write(&byte, 1); }
inline std::uint8_t ReadByte(const ByteStreamPtr& stream) {
  return *static_cast<const std::uint8_t*>(stream->Read(1));
}

// The bytes of each primitive, written down once for every way of writing
// them: the codecs below write through the stream, the record and list
// codecs through a writer of their own onto it. `out` is a writer:
// out.Raw(v) appends the bytes of a fixed-size value as they lie in memory,
// out.Bytes(data, count) appends `count` bytes, and each returns the writer
// to go on with.
template <class Out>
[[gnu::always_inline]] inline Out WriteWire(Out out, bool value) {
  return out.Raw(std::uint8_t{value ? std::uint8_t{1} : std::uint8_t{0}});
}
template <class Out>
[[gnu::always_inline]] inline Out WriteWire(Out out, std::int32_t value) {
  return out.Raw(value);
}
template <class Out>
[[gnu::always_inline]] inline Out WriteWire(Out out, double value) {
  return out.Raw(value);
}
template <class Out>
[[gnu::always_inline]] inline Out WriteWire(Out out, const std::string& value) {
  return out.Raw(StringWireLength(value)).Bytes(value.data(), value.size());
}

// The writer of the stream codecs.
struct StreamOut {
  kelpa::wirro::ByteStream* stream;

  template <class T>
  StreamOut Raw(T value) const {
    stream->Write(&value, sizeof value);
    return *this;
  }
  StreamOut Bytes(const void* data, std::size_t count) const {
    stream->Write(data, count);
    return *this;
  }
};

template <class T>
inline void WriteToStream(const ByteStreamPtr& stream, const T& value) {
  WriteWire(StreamOut{stream.get()}, value);
}

}  // namespace detail

// A flag: one byte, 1 for true and 0 for false; any nonzero byte reads true.
// Threads: holds no state; any thread, with a stream of its own.
class BRIX_EXPORT BoolMarshaller {
 public:
  static std::int32_t SizeOf(bool) { return 1; }
  static void Encode(const ByteStreamPtr& stream, bool value, const ConnectionHandlerPtr&) {
    detail::WriteToStream(stream, value);
  }
  static bool Decode(const ByteStreamPtr& stream, const ConnectionHandlerPtr&) {
    return detail::ReadByte(stream) != 0;
  }
};

// A 32-bit signed integer: four bytes, two's complement, little-endian.
// Threads: holds no state; any thread, with a stream of its own.
class BRIX_EXPORT Int32Marshaller {
 public:
  static std::int32_t SizeOf(std::int32_t) { return 4; }
  static void Encode(const ByteStreamPtr& stream, std::int32_t value, const ConnectionHandlerPtr&) {
    detail::WriteToStream(stream, value);
  }
  static std::int32_t Decode(const ByteStreamPtr& stream, const ConnectionHandlerPtr&) {
    return detail::ReadRaw<std::int32_t>(stream);
  }
};

// A double: its eight bytes unchanged, so signed zeros, infinities and NaN
// payloads survive.
// Threads: holds no state; any thread, with a stream of its own.
class BRIX_EXPORT DoubleMarshaller {
 public:
  static std::int32_t SizeOf(double) { return 8; }
  static void Encode(const ByteStreamPtr& stream, double value, const ConnectionHandlerPtr&) {
    detail::WriteToStream(stream, value);
  }
  static double Decode(const ByteStreamPtr& stream, const ConnectionHandlerPtr&) {
    return detail::ReadRaw<double>(stream);
  }
};

// A string: a 32-bit signed byte count, then the bytes; no terminator and no
// character-set conversion.
//
// Encode refuses (std::length_error) a string whose length the 32-bit count
// cannot hold; Decode treats a negative count as a stream fault (StreamError)
// and reads the bytes before it allocates, so a count larger than the message
// fails without allocating.
// Threads: holds no state; any thread, with a stream of its own.
class BRIX_EXPORT StringMarshaller {
 public:
  static std::int32_t SizeOf(const std::string& value) {
    return static_cast<std::int32_t>(4 + value.size());
  }
  static void Encode(const ByteStreamPtr& stream, const std::string& value,
                     const ConnectionHandlerPtr& handler);
  static std::string Decode(const ByteStreamPtr& stream, const ConnectionHandlerPtr& handler);
};

}  // namespace tarn::iface::brix
