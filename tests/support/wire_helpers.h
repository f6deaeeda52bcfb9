// SPDX-License-Identifier: Apache-2.0
// The byte-level helpers the record tests share, and the capture of trace
// records and fatal reports.
//
// Header-only and free of the test framework, so that any test program or
// benchmark can include it without a source of its own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/vesk.h"
#include "wirro/ByteStream.h"

namespace tarn::iface::brix::testing {

using Bytes = std::vector<std::uint8_t>;

// ---- bytes --------------------------------------------------------------------------

// Bytes from hex digits; white space between them is ignored, so golden bytes
// can be grouped per field or written one field to a line. Anything else is
// a mistake in the test.
inline Bytes Hex(std::string_view digits) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c == ' ' || c == '\n' || c == '\t') return -1;
    throw std::invalid_argument("not a hex digit");
  };
  Bytes bytes;
  int high = -1;
  for (char c : digits) {
    const int value = nibble(c);
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return bytes;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What `Codec::Encode` writes for `value`, into a stream allocated at exactly
// its SizeOf. Encode writing another number of bytes is a fault of the codec
// under test, and fails the test that asked.
template <class Codec, class V>
Bytes Encoded(const V& value) {
  const auto size = static_cast<std::size_t>(Codec::SizeOf(value));
  auto stream = std::make_shared<kelpa::wirro::ByteStream>(size);
  Codec::Encode(stream, value, nullptr);
  if (stream->Size() != size) throw std::logic_error("Encode and SizeOf disagree");
  return stream->Bytes();
}

// Decodes one value from `bytes`; `remaining` receives the bytes left unread.
template <class Codec>
auto Decoded(const Bytes& bytes, std::size_t* remaining = nullptr) {
  auto stream = std::make_shared<kelpa::wirro::ByteStream>(bytes);
  auto value = Codec::Decode(stream, nullptr);
  if (remaining != nullptr) *remaining = stream->Remaining();
  return value;
}

// What a value writes to a fresh stream: a record's text, a list's "[a, b]".
template <class V>
std::string TextOf(const V& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// ---- trace records and fatal reports ------------------------------------------------

// Collects every record written to the tracing library while it lives and
// restores the default sink when it goes, also when a test fails early.
class CapturedReports {
 public:
  CapturedReports() {
    kelpa::vesk::SetSink([this](const kelpa::vesk::Record& r) { records_.push_back(r); });
  }
  ~CapturedReports() { kelpa::vesk::SetSink({}); }
  CapturedReports(const CapturedReports&) = delete;
  CapturedReports& operator=(const CapturedReports&) = delete;

  const std::vector<kelpa::vesk::Record>& records() const { return records_; }

 private:
  std::vector<kelpa::vesk::Record> records_;
};

}  // namespace tarn::iface::brix::testing
