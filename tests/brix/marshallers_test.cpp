// SPDX-License-Identifier: Apache-2.0
// The wire primitives: exact bytes of flags, integers, doubles and strings,
// and clean stream faults for every malformed or short message.
#include "brix/Marshallers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "record_checks.h"

namespace brix = tarn::iface::brix;
using tarn::iface::brix::testing::Bytes;
using tarn::iface::brix::testing::ExpectWire;
using tarn::kelpa::wirro::ByteStream;
using tarn::kelpa::wirro::StreamError;

namespace {

// Returns a shared pointer because the decoders take one; a test that keeps it can ask afterwards
// how much was left unread.
std::shared_ptr<ByteStream> Reading(Bytes bytes) {
  return std::make_shared<ByteStream>(std::move(bytes));
}

// One row of a wire table. It is not the Golden of record_checks.h, which stays in its own
// namespace because only single names are imported from there.
template <class V>
struct Golden {
  // Shown with a failure through SCOPED_TRACE, as the rows share one assertion site.
  const char* label;
  V value;
  Bytes bytes;
};

// Callers must name V as well as the marshaller, since it cannot be deduced from a braced list.
// Each row is checked for size, encoding and decoding by ExpectWire.
template <class Marshaller, class V>
void ExpectAllWire(const std::vector<Golden<V>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectWire<Marshaller>(c.value, c.bytes);
  }
}

// Builds values that no literal spells exactly, such as a NaN with a chosen payload.
double FromBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

}  // namespace

TEST(PrimitiveWire, Flags) {
  ExpectAllWire<brix::BoolMarshaller, bool>({
      {"true", true, {0x01}},
      {"false", false, {0x00}},
  });
}

// The four bytes of 0x12345678 all differ, so any wrong order would show; the lowest, 78, goes
// first.
TEST(PrimitiveWire, Int32) {
  ExpectAllWire<brix::Int32Marshaller, std::int32_t>({
      {"0", 0, {0x00, 0x00, 0x00, 0x00}},
      {"1", 1, {0x01, 0x00, 0x00, 0x00}},
      {"-1", -1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"byte order", 0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {"min", std::numeric_limits<std::int32_t>::min(), {0x00, 0x00, 0x00, 0x80}},
      {"max", std::numeric_limits<std::int32_t>::max(), {0xFF, 0xFF, 0xFF, 0x7F}},
  });
}

// ExpectWire compares doubles by their bits here, because == would call -0.0 equal to 0.0 and a
// NaN unequal to itself. For example, 1.0 is 0x3FF0000000000000 and is written from its low byte
// up.
TEST(PrimitiveWire, DoublesKeepTheirBitPattern) {
  ExpectAllWire<brix::DoubleMarshaller, double>({
      {"1.0", 1.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
      {"+0.0", 0.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"-0.0", -0.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
      {"-2.5", -2.5, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0}},
      {"+inf",
       std::numeric_limits<double>::infinity(),
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x7F}},
      {"-inf",
       -std::numeric_limits<double>::infinity(),
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xFF}},
      {"quiet NaN with payload",
       FromBits(0x7FF8000000000123),
       {0x23, 0x01, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x7F}},
      {"negative NaN",
       FromBits(0xFFF8000000000001),
       {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0xFF}},
      {"smallest subnormal", FromBits(1), {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  });
}

// The s suffix keeps the length of the literal: "a\0b"s has 3 bytes, while a plain "a\0b" would
// become a string that ends at the NUL. The length on the wire counts bytes, not characters.
TEST(PrimitiveWire, Strings) {
  using namespace std::string_literals;
  ExpectAllWire<brix::StringMarshaller, std::string>({
      {"empty", "", {0x00, 0x00, 0x00, 0x00}},
      {"abc", "abc", {0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}},
      {"embedded NUL", "a\0b"s, {0x03, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62}},
      {"trailing NUL", "a\0"s, {0x02, 0x00, 0x00, 0x00, 0x61, 0x00}},
      {"bytes above 0x7F unchanged", "\xC3\xA9\xFF"s, {0x03, 0x00, 0x00, 0x00, 0xC3, 0xA9, 0xFF}},
  });
}

TEST(PrimitiveWire, LongStringCountsAllItsBytes) {
  // Longer than 255, so that the length needs its second byte as well.
  const std::string text(300, 'x');
  EXPECT_EQ(brix::StringMarshaller::SizeOf(text), 304);
  auto out = std::make_shared<ByteStream>();
  brix::StringMarshaller::Encode(out, text, nullptr);
  ASSERT_EQ(out->Size(), 304u);
  EXPECT_EQ(out->Data()[0], 0x2C);  // 300 = 0x012C
  EXPECT_EQ(out->Data()[1], 0x01);
  auto in = Reading(out->Bytes());
  EXPECT_EQ(brix::StringMarshaller::Decode(in, nullptr), text);
}

// Tested by decoding alone, because true is written as 01 and the other values would not encode
// back to themselves.
TEST(PrimitiveWire, AnyNonzeroByteIsTrue) {
  for (std::uint8_t byte : {0x01, 0x02, 0x7F, 0x80, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(byte));
    EXPECT_TRUE(brix::BoolMarshaller::Decode(Reading({byte}), nullptr));
  }
}

// No tags, gaps or separators: a message is the plain concatenation of its
// values, and decoding in the same order takes them back.
TEST(PrimitiveWire, ValuesFollowEachOtherWithoutFraming) {
  auto out = std::make_shared<ByteStream>();
  brix::BoolMarshaller::Encode(out, true, nullptr);
  brix::Int32Marshaller::Encode(out, -2, nullptr);
  brix::StringMarshaller::Encode(out, "hi", nullptr);
  brix::DoubleMarshaller::Encode(out, 1.0, nullptr);
  brix::StringMarshaller::Encode(out, "", nullptr);
  // 1 + 4 + 6 + 8 + 4 = 23 bytes, with no padding to align the integer or the double.
  const Bytes expected{
      0x01,                                            // true
      0xFE, 0xFF, 0xFF, 0xFF,                          // -2
      0x02, 0x00, 0x00, 0x00, 'h',  'i',               // "hi"
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  // 1.0
      0x00, 0x00, 0x00, 0x00,                          // ""
  };
  EXPECT_EQ(out->Bytes(), expected);

  // Reads the bytes written out by hand, not the encoder's output, so a matching mistake on both
  // sides cannot hide.
  auto in = Reading(expected);
  EXPECT_TRUE(brix::BoolMarshaller::Decode(in, nullptr));
  EXPECT_EQ(brix::Int32Marshaller::Decode(in, nullptr), -2);
  EXPECT_EQ(brix::StringMarshaller::Decode(in, nullptr), "hi");
  EXPECT_EQ(brix::DoubleMarshaller::Decode(in, nullptr), 1.0);
  EXPECT_EQ(brix::StringMarshaller::Decode(in, nullptr), "");
  EXPECT_EQ(in->Remaining(), 0u);
}

TEST(PrimitiveWireFaults, ShortFixedSizeValuesFailAndConsumeNothing) {
  // Lambdas without captures convert to one function pointer type, so decoders with different
  // results fit in one table; the results are dropped.
  struct Case {
    const char* label;
    Bytes bytes;
    void (*decode)(const brix::ByteStreamPtr&);
  };
  const std::vector<Case> cases{
      {"flag from nothing",
       {},
       [](const brix::ByteStreamPtr& s) { brix::BoolMarshaller::Decode(s, nullptr); }},
      {"int32 from 3 bytes",
       {1, 2, 3},
       [](const brix::ByteStreamPtr& s) { brix::Int32Marshaller::Decode(s, nullptr); }},
      {"double from 7 bytes",
       {1, 2, 3, 4, 5, 6, 7},
       [](const brix::ByteStreamPtr& s) { brix::DoubleMarshaller::Decode(s, nullptr); }},
      {"string length from 2 bytes",
       {1, 0},
       [](const brix::ByteStreamPtr& s) { brix::StringMarshaller::Decode(s, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto in = Reading(c.bytes);
    EXPECT_THROW(c.decode(in), StreamError);
    // A short read must fail before it takes anything: after 3 of the 4 bytes of an int32, all 3
    // are still there.
    EXPECT_EQ(in->Remaining(), c.bytes.size());
  }
}

// Every cut of a valid string message, inside the length or inside the
// bytes, is a stream fault.
TEST(PrimitiveWireFaults, EveryTruncatedStringIsAStreamFault) {
  auto out = std::make_shared<ByteStream>();
  brix::StringMarshaller::Encode(out, "abcdef", nullptr);
  const Bytes whole = out->Bytes();
  // The message has 10 bytes. Cuts of 0 to 3 break the length; cuts of 4 to 9 leave it whole but
  // offer only 0 to 5 of the 6 characters it promises.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    auto in = Reading(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
    EXPECT_THROW(brix::StringMarshaller::Decode(in, nullptr), StreamError);
  }
}

// The first message has bytes after its length, so the fault cannot come from missing data alone.
// A list count below one is treated differently: it decodes as an empty list.
TEST(PrimitiveWireFaults, NegativeStringLengthIsAStreamFault) {
  const std::vector<Bytes> messages{
      {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'},  // -1, with bytes after it
      {0x00, 0x00, 0x00, 0x80},                 // the most negative length
      {0xFE, 0xFF, 0xFF, 0xFF},                 // -2, nothing after it
  };
  for (const auto& message : messages) {
    EXPECT_THROW(brix::StringMarshaller::Decode(Reading(message), nullptr), StreamError);
  }
}

// A count far beyond the message fails as a short read, not as an attempt to
// allocate what the count claims.
TEST(PrimitiveWireFaults, HugeStringLengthIsAStreamFault) {
  // The length is 2147483647 with 3 bytes behind it. EXPECT_THROW accepts StreamError only, so an
  // allocation failure would fail the test.
  auto in = Reading({0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c'});
  EXPECT_THROW(brix::StringMarshaller::Decode(in, nullptr), StreamError);
}
