// SPDX-License-Identifier: Apache-2.0
// The protocol checksum: the text the IPC library announces to clients so
// that peers of different method tables can tell. It is the MD5 digest, in
// upper-case hexadecimal, of the module's method listing: one line per
// method, in the order of the ids, each ended by a line feed, such as
//   3 DistributedRip.registerBitmapSurfaceProvider(BitmapSurfaceProvider) BitmapSurfaceManager
//   7 BitmapSurfaceManager.handleTextEntry(string,int32,int32,int32,bool)
// An operation's line ends with the kind of its result, when it has one;
// the framing's own methods (the query, RELEASE, ADD_REF) list their
// arguments only. Both are computed at compile time from the method tables:
// a change of a table is a new interface version and changes the checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "detail/RemoteInterfaces.h"

namespace tarn::iface::brix::detail {

// ---- MD5 (RFC 1321) -------------------------------------------------------------

namespace md5 {

inline constexpr std::uint32_t kSines[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391};

inline constexpr int kShifts[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr std::uint32_t RotateLeft(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The byte at `index` of the padded message: the text, 0x80, zeros, and
// the text's length in bits, little-endian, in the last 8 bytes.
constexpr std::uint8_t PaddedByte(std::string_view text, std::size_t padded, std::size_t index) {
  if (index < text.size()) return static_cast<std::uint8_t>(text[index]);
  if (index == text.size()) return 0x80;
  if (index < padded - 8) return 0;
  const std::size_t fromLength = index - (padded - 8);
  return static_cast<std::uint8_t>((std::uint64_t{text.size()} * 8) >> (8 * fromLength));
}

}  // namespace md5

// The MD5 digest of `text` in 32 upper-case hexadecimal digits and a NUL.
constexpr std::array<char, 33> Md5Hex(std::string_view text) {
  std::uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  const std::size_t padded = (text.size() + 8) / 64 * 64 + 64;
  for (std::size_t block = 0; block < padded; block += 64) {
    std::uint32_t words[16] = {};
    for (std::size_t i = 0; i < 64; ++i) {
      words[i / 4] |= std::uint32_t{md5::PaddedByte(text, padded, block + i)} << (8 * (i % 4));
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
      const int round = i / 16;
      std::uint32_t f = 0;
      int g = 0;
      switch (round) {
        case 0:
          f = (b & c) | (~b & d);
          g = i;
          break;
        case 1:
          f = (d & b) | (~d & c);
          g = (5 * i + 1) % 16;
          break;
        case 2:
          f = b ^ c ^ d;
          g = (3 * i + 5) % 16;
          break;
        default:
          f = c ^ (b | ~d);
          g = (7 * i) % 16;
          break;
      }
      const std::uint32_t next =
          b + md5::RotateLeft(a + f + md5::kSines[i] + words[g], md5::kShifts[round][i % 4]);
      a = d;
      d = c;
      c = b;
      b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  std::array<char, 33> out{};
  for (int i = 0; i < 16; ++i) {
    const auto byte = static_cast<std::uint8_t>(state[i / 4] >> (8 * (i % 4)));
    out[2 * i] = kHex[byte >> 4];
    out[2 * i + 1] = kHex[byte & 0xF];
  }
  return out;
}

// ---- the method listing -----------------------------------------------------------

namespace listing {

// Counts what it is given, or writes it into `text` when there is one.
struct Out {
  char* text = nullptr;
  std::size_t size = 0;

  constexpr void Put(char c) {
    if (text != nullptr) text[size] = c;
    ++size;
  }
  constexpr void Put(std::string_view s) {
    for (const char c : s) Put(c);
  }
  constexpr void Put(std::int32_t number) {
    if (number >= 10) Put(number / 10);
    Put(static_cast<char>('0' + number % 10));
  }
};

template <class Types, std::size_t... k>
constexpr void PutKinds(Out& out, std::index_sequence<k...>) {
  ((out.Put(k == 0 ? "" : ","), out.Put(WireKind<std::tuple_element_t<k, Types>>::kName)), ...);
}

constexpr void PutListing(Out& out) {
  ForEachModuleMethod([&](auto description, const auto& method) {
    using Entry = std::decay_t<decltype(method)>;
    using Arguments = typename Entry::ArgumentTypes;
    using Results = typename Entry::ResultTypes;
    out.Put(method.id);
    out.Put(' ');
    out.Put(decltype(description)::kName);
    out.Put('.');
    out.Put(method.name);
    out.Put('(');
    PutKinds<Arguments>(out, std::make_index_sequence<std::tuple_size_v<Arguments>>{});
    out.Put(')');
    if constexpr (Entry::kRole == MethodRole::kOperation && std::tuple_size_v < Results >> 0) {
      out.Put(' ');
      PutKinds<Results>(out, std::make_index_sequence<std::tuple_size_v<Results>>{});
    }
    out.Put('\n');
  });
}

constexpr std::size_t Size() {
  Out out;
  PutListing(out);
  return out.size;
}

constexpr std::array<char, Size()> Text() {
  std::array<char, Size()> text{};
  Out out{text.data()};
  PutListing(out);
  return text;
}

inline constexpr std::array<char, Size()> kText = Text();

}  // namespace listing

// The module's method listing, as the checksum digests it.
inline constexpr std::string_view kMethodListing{listing::kText.data(), listing::kText.size()};

// What the server announces and the client learns as the peer's checksum.
inline constexpr std::array<char, 33> kProtocolChecksum = Md5Hex(kMethodListing);

}  // namespace tarn::iface::brix::detail
