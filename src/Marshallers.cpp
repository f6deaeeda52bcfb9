// SPDX-License-Identifier: Apache-2.0
// Codecs of the wire primitives that are too large to inline.
#include "brix/Marshallers.h"

#include <limits>
#include <stdexcept>

namespace tarn::iface::brix {

void detail::ThrowStringTooLong() {
  throw std::length_error("StringMarshaller::Encode: string too long for the wire");
}

void StringMarshaller::Encode(const ByteStreamPtr& stream, const std::string& value,
                              const ConnectionHandlerPtr&) {
  detail::WriteToStream(stream, value);
}

void detail::DecodeStringInto(const ByteStreamPtr& stream, std::string& out) {
  const auto length = detail::ReadRaw<std::int32_t>(stream);
  if (length < 0) {
    throw kelpa::wirro::StreamError("StringMarshaller::Decode: negative string length");
  }
  if (length == 0) {
    out.clear();
    return;
  }
  const auto* bytes = static_cast<const char*>(stream->Read(static_cast<std::size_t>(length)));
  out.assign(bytes, static_cast<std::size_t>(length));
}

std::string StringMarshaller::Decode(const ByteStreamPtr& stream, const ConnectionHandlerPtr&) {
  std::string text;
  detail::DecodeStringInto(stream, text);
  return text;
}

}  // namespace tarn::iface::brix
