// SPDX-License-Identifier: Apache-2.0
// The socket transport's byte formats: hellos, answers and frame headers
// byte for byte, what the parsers refuse, and the frame decoder over every
// split of its input.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <string>
#include <vector>

#include "socket/Wire.h"
#include "wirro/socket/Socket.h"

namespace wirro_test {
namespace {

namespace wire = tarn::kelpa::wirro::socket::wire;
using Bytes = std::vector<std::uint8_t>;

// Joins the parts in order. A braced part such as {0x02, 0x00} becomes a Bytes of exactly those
// values, so {0} is one zero byte and not an empty part.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Builds a text field as it stands on the wire: a two-byte length, low byte first, then the
// characters, so Text("BRIX") is 04 00 'B' 'R' 'I' 'X'. It checks nothing, which lets the tests
// below write texts that the encoder would throw on.
Bytes Text(const std::string& text) {
  Bytes bytes(2 + text.size());
  bytes[0] = static_cast<std::uint8_t>(text.size());
  bytes[1] = static_cast<std::uint8_t>(text.size() >> 8);
  std::copy(text.begin(), text.end(), bytes.begin() + 2);
  return bytes;
}

// Four magic bytes and a two-byte version, low byte first. It is six bytes long, so whatever
// follows it in a body starts at index 6.
const Bytes kPreamble = {'W', 'I', 'R', 'O', 0x01, 0x00};

// The body of a hello (its bytes after the 4-byte length).
Bytes Body(const Bytes& hello) { return Bytes(hello.begin() + 4, hello.end()); }

TEST(SocketWire, ClientHelloBytes) {
  const Bytes hello = wire::EncodeClientHello({"BRIX", {"brix", "plenum"}});
  // The service comes before a two-byte module count and the module names. The body adds up to 6 +
  // 6 + 2 + 6 + 8 = 28 bytes.
  const Bytes body = Concat({kPreamble, Text("BRIX"), {0x02, 0x00}, Text("brix"), Text("plenum")});
  EXPECT_EQ(Body(hello), body);
  EXPECT_EQ(hello.size(), body.size() + 4);
  // The length prefix counts the body without its own four bytes. At 28 the whole value fits the
  // low byte, so the other three have to be zero.
  EXPECT_EQ(hello[0], body.size());
  EXPECT_EQ(hello[1] | hello[2] | hello[3], 0);
}

TEST(SocketWire, ServerHelloBytes) {
  wire::ServerHello answer;
  answer.accepted = true;
  answer.moduleIds = {0, 2};
  answer.checksum = "ABC";
  // After the preamble come the verdict byte, a two-byte count of module ids, one byte for each
  // id, then checksum and reason. A text that is not set is still written, as a zero length, so
  // the fields keep their order.
  EXPECT_EQ(Body(wire::EncodeServerHello(answer)),
            Concat({kPreamble, {0x01}, {0x02, 0x00, 0x00, 0x02}, Text("ABC"), Text("")}));
  // Resets the fields of the accepted answer, so the refusal is encoded with a zero verdict, no
  // ids and an empty checksum.
  answer = {};
  answer.reason = "no such module";
  EXPECT_EQ(Body(wire::EncodeServerHello(answer)),
            Concat({kPreamble, {0x00}, {0x00, 0x00}, Text(""), Text("no such module")}));
}

TEST(SocketWire, HellosRoundTrip) {
  std::string error;
  const wire::ClientHello hello{"BRIX", {"brix", "plenum", "facet"}};
  auto parsed = wire::ParseClientHello(Body(wire::EncodeClientHello(hello)), error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->service, hello.service);
  EXPECT_EQ(parsed->modules, hello.modules);

  wire::ServerHello answer;
  answer.accepted = true;
  // Ids out of numeric order, so that a codec which sorted them would fail the comparison below.
  answer.moduleIds = {2, 0, 1};
  answer.checksum = "0123456789ABCDEF0123456789ABCDEF";
  auto back = wire::ParseServerHello(Body(wire::EncodeServerHello(answer)), error);
  ASSERT_TRUE(back) << error;
  EXPECT_TRUE(back->accepted);
  EXPECT_EQ(back->moduleIds, answer.moduleIds);
  EXPECT_EQ(back->checksum, answer.checksum);
  EXPECT_EQ(back->reason, "");
}

// The encoder throws on values the parser would turn down, so a bad name or reason shows up at the
// sender. The rules cover the service, each module name, the number of modules and the reason.
TEST(SocketWire, EncodingRefusesWhatCouldNotBeParsed) {
  EXPECT_THROW(wire::EncodeClientHello({"", {}}), std::invalid_argument);
  EXPECT_THROW(wire::EncodeClientHello({"BR IX", {}}), std::invalid_argument);
  EXPECT_THROW(wire::EncodeClientHello({std::string(256, 'a'), {}}), std::invalid_argument);
  EXPECT_THROW(wire::EncodeClientHello({"BRIX", {"ok", "bad\n"}}), std::invalid_argument);
  EXPECT_THROW(wire::EncodeClientHello({"BRIX", std::vector<std::string>(256, "m")}),
               std::invalid_argument);
  wire::ServerHello answer;
  answer.reason = "line\nbreak";
  EXPECT_THROW(wire::EncodeServerHello(answer), std::invalid_argument);
}

TEST(SocketWire, HelloLengthIsBounded) {
  std::string error;
  // The prefix is read low byte first and the upper bound is inclusive: 00 00 01 00 is 65536,
  // exactly 64 KiB, and passes.
  EXPECT_EQ(wire::ParseHelloLength(Bytes{0x10, 0, 0, 0}, error), 16u);
  EXPECT_EQ(wire::ParseHelloLength(Bytes{0x00, 0x00, 0x01, 0x00}, error), 64u * 1024);
  // Refused are zero, 65537 (one above the bound), the largest 32-bit value, and a prefix of three
  // bytes instead of four.
  for (const Bytes& prefix : {Bytes{0, 0, 0, 0}, Bytes{0x01, 0x00, 0x01, 0x00},
                              Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Bytes{0x10, 0, 0}}) {
    // Cleared on each round, so a message left by the previous prefix cannot satisfy the check for
    // this one.
    error.clear();
    EXPECT_FALSE(wire::ParseHelloLength(prefix, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(SocketWire, MalformedClientHellosAreRefusedWithAReason) {
  const Bytes valid = Body(wire::EncodeClientHello({"BRIX", {"brix", "plenum"}}));
  struct Case {
    const char* what;
    Bytes body;
  };
  // The bodies are put together by hand, since EncodeClientHello throws on several of these
  // values. Where a count or length promises more than follows, as with 0x40 (64 characters
  // announced, one present), the parser has to compare it with the bytes left. The trailing byte
  // shows that a hello must also be used up completely.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"other magic", Concat({{'W', 'I', 'R', 'X', 1, 0}, Text("BRIX"), {0, 0}})},
      {"other version", Concat({{'W', 'I', 'R', 'O', 2, 0}, Text("BRIX"), {0, 0}})},
      {"empty service", Concat({kPreamble, Text(""), {0, 0}})},
      {"service with a blank", Concat({kPreamble, Text("BR IX"), {0, 0}})},
      {"service with a control byte", Concat({kPreamble, Text("BR\x1bX"), {0, 0}})},
      {"module named twice", Concat({kPreamble, Text("BRIX"), {2, 0}, Text("a"), Text("a")})},
      {"empty module", Concat({kPreamble, Text("BRIX"), {1, 0}, Text("")})},
      {"more modules than bytes", Concat({kPreamble, Text("BRIX"), {3, 0}, Text("a")})},
      {"module count over the limit", Concat({kPreamble, Text("BRIX"), {0xFF, 0xFF}})},
      {"text longer than the hello", Concat({kPreamble, {0x40, 0}, {'B'}})},
      {"trailing byte", Concat({valid, {0}})},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(wire::ParseClientHello(c.body, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // Every truncation of a valid hello is refused, never read past its end.
  for (std::size_t size = 0; size < valid.size(); ++size) {
    std::string error;
    // The braces make a view of the first size bytes, without a copy. Size stops one short of the
    // full hello, which is the first length that would parse.
    EXPECT_FALSE(wire::ParseClientHello({valid.data(), size}, error)) << size;
  }
}

TEST(SocketWire, MalformedServerHellosAreRefused) {
  wire::ServerHello answer;
  answer.accepted = true;
  answer.moduleIds = {0, 1};
  answer.checksum = "C0FFEE";
  const Bytes valid = Body(wire::EncodeServerHello(answer));
  for (std::size_t size = 0; size < valid.size(); ++size) {
    std::string error;
    EXPECT_FALSE(wire::ParseServerHello({valid.data(), size}, error)) << size;
  }
  std::string error;
  EXPECT_FALSE(wire::ParseServerHello(Concat({valid, {0}}), error));
  Bytes badVerdict = valid;
  // Index 6 is the verdict, right after the six preamble bytes. The encoder writes 0 or 1 there,
  // and 2 is refused rather than taken as true.
  badVerdict[6] = 2;
  EXPECT_FALSE(wire::ParseServerHello(badVerdict, error));
  // The hex escape ends at 'r' because that is no hex digit. A text going on with a letter from a
  // to f would be swallowed into the escape.
  const Bytes controlInReason =
      Concat({kPreamble, {0x00}, {0x00, 0x00}, Text(""), Text("bad\x07reason")});
  EXPECT_FALSE(wire::ParseServerHello(controlInReason, error));
}

TEST(SocketWire, FrameHeaderBytes) {
  wire::FrameHeader header;
  // Two different bytes, and eight different ones in the call id, so that a swapped byte order
  // shows up in the comparison.
  header.payloadSize = 0x0102;
  header.kind = wire::FrameKind::kRequest;
  header.flags = wire::kFlagOneWay;
  header.callId = 0x1122334455667788ull;
  header.parentId = 7;
  std::uint8_t bytes[wire::kFrameHeaderSize];
  wire::EncodeFrameHeader(header, bytes);
  const Bytes expected = {0x02, 0x01, 0x00, 0x00,                           // payload size
                          0x01, 0x01, 0x00, 0x00,                           // kind, flags, zero
                          0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,   // call id
                          0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // parent
  // The header is 24 bytes: size at 0, kind at 4, flags at 5, two zero bytes, call id at 8 and
  // parent at 16. Here sizeof gives the full length because bytes is an array and not a pointer.
  EXPECT_EQ(Bytes(bytes, bytes + sizeof bytes), expected);

  std::string error;
  auto parsed = wire::ParseFrameHeader(expected, 1024, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->payloadSize, header.payloadSize);
  EXPECT_EQ(parsed->kind, header.kind);
  EXPECT_EQ(parsed->flags, header.flags);
  EXPECT_EQ(parsed->callId, header.callId);
  EXPECT_EQ(parsed->parentId, header.parentId);
}

// Writes a header field by field without EncodeFrameHeader, so that kinds, flags and reserved
// bytes outside the rules can be produced. Its offsets must be kept in step with the layout
// checked in FrameHeaderBytes.
Bytes HeaderBytes(std::uint32_t size, std::uint8_t kind, std::uint8_t flags, std::uint64_t call,
                  std::uint64_t parent, std::uint8_t reserved = 0) {
  Bytes bytes(wire::kFrameHeaderSize, 0);
  // Low byte first: a size of 1025 is 0x0401 and becomes 01 04 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(size >> (8 * i));
  bytes[4] = kind;
  bytes[5] = flags;
  bytes[6] = reserved;
  for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<std::uint8_t>(call >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[16 + i] = static_cast<std::uint8_t>(parent >> (8 * i));
  return bytes;
}

TEST(SocketWire, FrameHeadersThatBreakTheRulesAreRefused) {
  struct Case {
    const char* what;
    Bytes header;
  };
  // Arguments are size, kind, flags, call, parent and, where given, the reserved byte. Kinds 1 to
  // 5 are request, reply, missing reply, ping and pong. Each row breaks the rule it names, and
  // 1025 is one byte over the limit of 1024 passed below.
  const std::vector<Case> cases = {
      {"unknown kind", HeaderBytes(0, 9, 0, 1, 0)},
      {"kind zero", HeaderBytes(0, 0, 0, 1, 0)},
      {"reserved byte", HeaderBytes(0, 1, 0, 1, 0, 1)},
      {"request without call id", HeaderBytes(0, 1, 0, 0, 0)},
      {"request with unknown flag", HeaderBytes(0, 1, 0x02, 1, 0)},
      {"reply without call id", HeaderBytes(0, 2, 0, 0, 0)},
      {"reply with a parent", HeaderBytes(0, 2, 0, 1, 1)},
      {"reply with flags", HeaderBytes(0, 2, 1, 1, 0)},
      {"missing reply with payload", HeaderBytes(4, 3, 0, 1, 0)},
      {"ping with a call id", HeaderBytes(0, 4, 0, 1, 0)},
      {"pong with payload", HeaderBytes(1, 5, 0, 0, 0)},
      {"over the limit", HeaderBytes(1025, 1, 0, 1, 0)},
      {"truncated", Bytes(wire::kFrameHeaderSize - 1, 0)},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(wire::ParseFrameHeader(c.header, 1024, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::string error;
  // The other side of the rules: a payload of exactly the limit is accepted, a request may name a
  // parent, and a ping is valid with all its other fields zero.
  EXPECT_TRUE(wire::ParseFrameHeader(HeaderBytes(1024, 1, 0, 1, 5), 1024, error)) << error;
  EXPECT_TRUE(wire::ParseFrameHeader(HeaderBytes(0, 4, 0, 0, 0), 1024, error)) << error;
}

// Makes a whole frame through the real encoder, with the announced size taken from the payload so
// the two agree. Flags keep their default. The decoder's limit is not applied here, so oversized
// frames can be built too.
Bytes FrameBytes(wire::FrameKind kind, std::uint64_t call, const Bytes& payload,
                 std::uint64_t parent = 0) {
  wire::FrameHeader header;
  header.kind = kind;
  header.callId = call;
  header.parentId = parent;
  header.payloadSize = static_cast<std::uint32_t>(payload.size());
  std::uint8_t bytes[wire::kFrameHeaderSize];
  wire::EncodeFrameHeader(header, bytes);
  return Concat({Bytes(bytes, bytes + sizeof bytes), payload});
}

TEST(SocketWire, DecoderYieldsTheSameFramesHoweverTheBytesAreSplit) {
  // The stream is 29 + 24 + 24 + 324 = 401 bytes, with two frames in the middle that are nothing
  // but a header.
  const Bytes stream = Concat({
      FrameBytes(wire::FrameKind::kRequest, 1, {1, 2, 3, 4, 5}, 9),
      FrameBytes(wire::FrameKind::kPing, 0, {}),
      FrameBytes(wire::FrameKind::kReply, 1, {}),
      FrameBytes(wire::FrameKind::kReply, 2, Bytes(300, 0xAB)),
  });
  // Chunks grow by one from 1 to 30, which moves the cuts through the 24-byte headers and the
  // short payload, and then go 127, 224, 321.
  for (std::size_t chunk = 1; chunk <= stream.size(); chunk += chunk < 30 ? 1 : 97) {
    wire::FrameDecoder decoder(1024);
    std::vector<wire::Frame> frames;
    std::string error;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      const std::size_t size = std::min(chunk, stream.size() - at);
      ASSERT_TRUE(decoder.Feed({stream.data() + at, size}, frames, error)) << error;
    }
    // True only when no header or payload is half collected, which is how an orderly end of input
    // can be told from a cut-off frame.
    EXPECT_TRUE(decoder.AtBoundary());
    ASSERT_EQ(frames.size(), 4u) << "chunk " << chunk;
    EXPECT_EQ(frames[0].header.kind, wire::FrameKind::kRequest);
    EXPECT_EQ(frames[0].header.parentId, 9u);
    EXPECT_EQ(frames[0].payload->Bytes(), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(frames[1].header.kind, wire::FrameKind::kPing);
    // A frame that announces no payload still carries a payload object of size zero. A null
    // pointer is what a discarded payload leaves, so the two can be told apart.
    EXPECT_EQ(frames[1].payload->Size(), 0u);
    EXPECT_EQ(frames[2].payload->Size(), 0u);
    EXPECT_EQ(frames[3].header.callId, 2u);
    EXPECT_EQ(frames[3].payload->Bytes(), Bytes(300, 0xAB));
    // Bytes() was called just before and consumed nothing: all 300 bytes are still there to be
    // read.
    EXPECT_EQ(frames[3].payload->Remaining(), 300u);
  }
}

TEST(SocketWire, DecoderStopsAtTheFirstBadHeader) {
  wire::FrameDecoder decoder(16);
  std::vector<wire::Frame> frames;
  std::string error;
  // The second frame announces 17 bytes against a limit of 16. The third is valid but lies behind
  // the fault, so it must not come out.
  const Bytes stream = Concat({FrameBytes(wire::FrameKind::kReply, 1, {7}),
                               FrameBytes(wire::FrameKind::kReply, 2, Bytes(17, 0)),
                               FrameBytes(wire::FrameKind::kReply, 3, {})});
  EXPECT_FALSE(decoder.Feed(stream, frames, error));
  EXPECT_NE(error.find("limit"), std::string::npos) << error;
  EXPECT_TRUE(decoder.Failed());
  ASSERT_EQ(frames.size(), 1u);  // the one before the fault
  // Failure is permanent: even a valid frame is refused afterwards and adds nothing to frames.
  EXPECT_FALSE(decoder.Feed(FrameBytes(wire::FrameKind::kReply, 4, {}), frames, error));
  EXPECT_EQ(frames.size(), 1u);
}

TEST(SocketWire, APayloadTakesMemoryAsItArrivesNotAsAnnounced) {
  // The public settings' default limit is this one, spelt out.
  EXPECT_EQ(tarn::kelpa::wirro::socket::Settings{}.maxFrameSize, wire::kDefaultMaxPayload);
  wire::FrameDecoder decoder(wire::kDefaultMaxPayload);
  std::vector<wire::Frame> frames;
  std::string error;
  // A header announcing the full 64 MiB, and then only a few bytes.
  const Bytes header = HeaderBytes(wire::kDefaultMaxPayload, 1, 0, 1, 0);
  ASSERT_TRUE(decoder.Feed(Concat({header, Bytes(10, 1)}), frames, error)) << error;
  EXPECT_TRUE(frames.empty());
  EXPECT_FALSE(decoder.AtBoundary());
  // The announcement alone may reserve at most 1 MiB, so a peer has to send the bytes before the
  // buffer grows towards 64 MiB.
  EXPECT_LE(decoder.PendingCapacity(), 1024u * 1024);
  const Bytes rest(wire::kDefaultMaxPayload - 10, 2);
  ASSERT_TRUE(decoder.Feed(rest, frames, error)) << error;
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload->Size(), wire::kDefaultMaxPayload);
  // Index 9 is the last byte of the first piece and 10 the first of the second, so growing the
  // buffer has neither lost nor shifted what was already there.
  EXPECT_EQ(frames[0].payload->Data()[9], 1);
  EXPECT_EQ(frames[0].payload->Data()[10], 2);
}

// A payload dropped while it is collected (a refused request) holds no
// memory from then on, comes as a frame without a payload, and the frames
// after it are whole, however the bytes are split.
TEST(SocketWire, ADiscardedPayloadIsDroppedAsItComesAndTheNextFrameIsWhole) {
  const Bytes stream = Concat({FrameBytes(wire::FrameKind::kRequest, 1, Bytes(5000, 3)),
                               FrameBytes(wire::FrameKind::kRequest, 2, {4, 5})});
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    wire::FrameDecoder decoder(8192);
    std::vector<wire::Frame> frames;
    std::string error;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      // The header is pending once it is complete and its payload is not. The check on the call id
      // spares the second frame. It holds again on later rounds, so DiscardPending has to bear
      // being called repeatedly for one frame.
      if (decoder.PendingHeader() != nullptr && decoder.PendingHeader()->callId == 1) {
        decoder.DiscardPending();
        EXPECT_EQ(decoder.PendingCapacity(), 0u);
        // With no room offered, the rest of a discarded payload has to pass through Feed, which
        // counts it off. In chunks of 1000 the last piece has 50 bytes: 24 end the dropped payload
        // and 26 are the whole second frame.
        EXPECT_TRUE(decoder.PayloadRoom().empty());
      }
      const std::size_t size = std::min(chunk, stream.size() - at);
      ASSERT_TRUE(decoder.Feed({stream.data() + at, size}, frames, error)) << error;
    }
    EXPECT_TRUE(decoder.AtBoundary());
    ASSERT_EQ(frames.size(), 2u);
    // The header keeps the announced size although the payload is null, so payloadSize must not be
    // taken as a sign that there are bytes to read.
    EXPECT_EQ(frames[0].header.payloadSize, 5000u);
    EXPECT_EQ(frames[0].payload, nullptr);
    ASSERT_NE(frames[1].payload, nullptr);
    EXPECT_EQ(frames[1].payload->Bytes(), (Bytes{4, 5}));
  }
}

// A payload taken in place (PayloadRoom, CommitPayload) in pieces of any
// size, with the bytes around it fed, makes the same frames as Feed alone.
TEST(SocketWire, APayloadReceivedInPlaceMakesTheSameFrames) {
  Bytes large(5000);
  // Multiplying by 7 runs through all 256 byte values before repeating, so a piece copied to a
  // slightly wrong place changes the result.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes first = FrameBytes(wire::FrameKind::kRequest, 3, large, 2);
  const Bytes second = FrameBytes(wire::FrameKind::kReply, 4, {9, 8});
  for (std::size_t fed : {1u, 24u, 25u, 100u}) {
    for (std::size_t piece : {1u, 333u, 5000u, 100000u}) {
      wire::FrameDecoder decoder(8192);
      std::vector<wire::Frame> frames;
      std::string error;
      // The header, perhaps in two pieces, and the first payload bytes.
      const std::size_t headerCut = std::min(fed, wire::kFrameHeaderSize);
      ASSERT_TRUE(decoder.Feed({first.data(), headerCut}, frames, error)) << error;
      // The header is always complete before the in-place part starts. With fed = 1 the two calls
      // take 1 and 23 bytes, with 100 they take 24 and 76, and with 24 the second call is empty
      // and must still succeed.
      std::size_t at = std::max(fed, wire::kFrameHeaderSize);
      ASSERT_TRUE(decoder.Feed({first.data() + headerCut, at - headerCut}, frames, error)) << error;
      ASSERT_EQ(decoder.PayloadMissing(), first.size() - at);
      while (decoder.PayloadMissing() > 0) {
        // Asked for anew on each round, because the room may be shorter than what is missing and
        // changes with every commit.
        const std::span<std::uint8_t> room = decoder.PayloadRoom();
        ASSERT_FALSE(room.empty());
        EXPECT_LE(room.size(), decoder.PayloadMissing());
        // The smallest of the three keeps the copy inside the room and inside the source, even for
        // pieces of 100000 bytes.
        const std::size_t count = std::min({piece, room.size(), first.size() - at});
        std::copy_n(first.begin() + static_cast<std::ptrdiff_t>(at), count, room.begin());
        // The count must be the number of bytes really written into the room. The commit that
        // brings the missing bytes to zero also appends the finished frame.
        decoder.CommitPayload(count, frames);
        at += count;
      }
      EXPECT_EQ(at, first.size());
      EXPECT_TRUE(decoder.PayloadRoom().empty());
      ASSERT_TRUE(decoder.Feed(second, frames, error)) << error;
      ASSERT_EQ(frames.size(), 2u) << "fed " << fed << ", pieces of " << piece;
      EXPECT_EQ(frames[0].header.callId, 3u);
      EXPECT_EQ(frames[0].header.parentId, 2u);
      EXPECT_EQ(frames[0].payload->Bytes(), large);
      EXPECT_EQ(frames[0].payload->Remaining(), large.size());
      EXPECT_EQ(frames[1].payload->Bytes(), (Bytes{9, 8}));
      EXPECT_TRUE(decoder.AtBoundary());
    }
  }
}

TEST(SocketWire, APayloadReceivedInPlaceTakesMemoryAsItArrives) {
  wire::FrameDecoder decoder(wire::kDefaultMaxPayload);
  std::vector<wire::Frame> frames;
  std::string error;
  ASSERT_TRUE(decoder.Feed(HeaderBytes(wire::kDefaultMaxPayload, 1, 0, 1, 0), frames, error))
      << error;
  std::size_t received = 0;
  while (decoder.PayloadMissing() > 0) {
    // Taken before the capacity is checked, since asking for room is what may grow the buffer.
    const std::span<std::uint8_t> room = decoder.PayloadRoom();
    // Room for what came, and as much again, or the first MiB.
    EXPECT_LE(decoder.PendingCapacity(), std::max<std::size_t>(2 * received, 1024u * 1024));
    // Marks each piece with the number of whole MiB received before it, for the check of the last
    // byte below.
    std::fill(room.begin(), room.end(), static_cast<std::uint8_t>(received >> 20));
    decoder.CommitPayload(room.size(), frames);
    // Only the length of the span is used after the commit, not the memory it pointed to.
    received += room.size();
  }
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(received, wire::kDefaultMaxPayload);
  EXPECT_EQ(frames[0].payload->Size(), wire::kDefaultMaxPayload);
  // Filling the room each time gives pieces of 1, 1, 2, 4, 8, 16 and 32 MiB when the buffer
  // doubles. The last one starts at 32 MiB, hence the 32. A different way of growing would change
  // this number.
  EXPECT_EQ(frames[0].payload->Data()[wire::kDefaultMaxPayload - 1], 32);
}

}  // namespace
}  // namespace wirro_test
