// SPDX-License-Identifier: Apache-2.0
// Parses untrusted bytes as the socket transport does before any of them
// reaches a stub: the hellos that open a connection and the frames after
// them. The first byte of the input chooses what the rest is (TransportInput in Inputs.h).
//
// What must hold besides not crashing: a hello that parses encodes back to
// exactly the bytes it came from; a frame header that parses encodes back
// to its 24 bytes; and the frame decoder yields the same frames, the same
// failure and the same error however the bytes are split into reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Checks.h"
#include "Inputs.h"
#include "socket/Wire.h"

namespace {

using namespace tarn::kelpa::wirro::socket::wire;
using tarn::iface::brix::fuzzing::Require;
using tarn::iface::brix::fuzzing::TransportInput;
using Bytes = std::vector<std::uint8_t>;

// The body a prefix announces, when the bytes hold all of it.
std::optional<std::span<const std::uint8_t>> HelloBody(std::span<const std::uint8_t> bytes) {
  std::string error;
  const auto length =
      ParseHelloLength(bytes.first(std::min(bytes.size(), kHelloPrefixSize)), error);
  if (!length) {
    Require(!error.empty(), "a refused hello length says nothing", "hello");
    return std::nullopt;
  }
  Require(*length > 0 && *length <= kMaxHelloSize, "a hello length beyond the limits", "hello");
  if (bytes.size() - kHelloPrefixSize < *length) return std::nullopt;
  return bytes.subspan(kHelloPrefixSize, *length);
}

// Whether the hello's parse drops words it does not know (the reason of an
// acceptance, where a server offers its extensions).
bool IgnoresWords(const tarn::kelpa::wirro::socket::wire::ClientHello&) { return false; }
bool IgnoresWords(const tarn::kelpa::wirro::socket::wire::ServerHello& hello) {
  return hello.accepted;
}

template <class Parse, class Encode>
void CheckHello(std::span<const std::uint8_t> bytes, Parse parse, Encode encode, const char* what) {
  const auto body = HelloBody(bytes);
  if (!body) return;
  std::string error;
  const auto hello = parse(*body, error);
  if (!hello) {
    Require(!error.empty(), "a refused hello says nothing", what);
    return;
  }
  const Bytes encoded = encode(*hello);
  const std::span<const std::uint8_t> original = bytes.first(kHelloPrefixSize + body->size());
  // What a hello says reads back the same from its own encoding.
  const auto again = parse(std::span<const std::uint8_t>(encoded).subspan(kHelloPrefixSize), error);
  Require(again.has_value() && encode(*again) == encoded,
          "a hello's encoding does not read back the same", what);
  // Byte for byte too, but for the words of an acceptance this end does not
  // know: an older server's reason, which it ignores and does not repeat.
  Require(std::equal(encoded.begin(), encoded.end(), original.begin(), original.end()) ||
              IgnoresWords(*hello),
          "a hello encodes to other bytes than it was parsed from", what);
}

struct Decoded {
  std::vector<Frame> frames;
  bool ok = true;
  std::string error;
  bool atBoundary = true;
};

// Feeds `bytes` to a fresh decoder in reads of the sizes `split` yields;
// `inPlace`: payload bytes go straight into the payload's room, as the
// transport reads a large payload.
template <class Split>
Decoded DecodeFrames(std::span<const std::uint8_t> bytes, std::size_t maxPayload, Split split,
                     bool inPlace = false) {
  FrameDecoder decoder(maxPayload);
  Decoded decoded;
  while (!bytes.empty() && decoded.ok) {
    std::size_t take = std::min(bytes.size(), split());
    if (inPlace && decoder.PayloadMissing() > 0) {
      const std::span<std::uint8_t> room = decoder.PayloadRoom();
      Require(!room.empty() && room.size() <= decoder.PayloadMissing(),
              "no room, or more than the payload lacks", "frames");
      take = std::min(take, room.size());
      std::copy_n(bytes.begin(), take, room.begin());
      decoder.CommitPayload(take, decoded.frames);
    } else {
      decoded.ok = decoder.Feed(bytes.first(take), decoded.frames, decoded.error);
    }
    bytes = bytes.subspan(take);
  }
  Require(decoder.Failed() == !decoded.ok, "Failed disagrees with Feed", "frames");
  decoded.atBoundary = decoder.AtBoundary();
  return decoded;
}

bool SameFrame(const Frame& a, const Frame& b) {
  return a.header.payloadSize == b.header.payloadSize && a.header.kind == b.header.kind &&
         a.header.flags == b.header.flags && a.header.callId == b.header.callId &&
         a.header.parentId == b.header.parentId && a.payload->Bytes() == b.payload->Bytes();
}

void CheckFrames(std::span<const std::uint8_t> input) {
  if (input.size() < 2) return;
  constexpr std::size_t kLimits[] = {0, 64, 4096, kDefaultMaxPayload};
  const std::size_t maxPayload = kLimits[input[0] % 4];
  const std::uint8_t splitSeed = input[1];
  const auto bytes = input.subspan(2);

  const Decoded whole = DecodeFrames(bytes, maxPayload, [&] { return bytes.size(); });
  std::size_t next = 0;
  const Decoded pieces = DecodeFrames(bytes, maxPayload, [&] {
    // Reads of 1 to 32 bytes in a pattern the input chooses.
    next = (next * 5 + splitSeed) % 32;
    return next + 1;
  });

  next = 0;
  const Decoded inPlace = DecodeFrames(
      bytes, maxPayload,
      [&] {
        next = (next * 5 + splitSeed) % 32;
        return next + 1;
      },
      true);
  Require(whole.ok == inPlace.ok && whole.error == inPlace.error &&
              whole.atBoundary == inPlace.atBoundary &&
              whole.frames.size() == inPlace.frames.size(),
          "payloads received in place decode otherwise", "frames");
  for (std::size_t i = 0; i < whole.frames.size(); ++i) {
    Require(SameFrame(whole.frames[i], inPlace.frames[i]), "a payload received in place differs",
            "frames");
  }

  Require(whole.ok == pieces.ok, "the split decides whether frames fail", "frames");
  Require(whole.error == pieces.error, "the split changes the error", "frames");
  Require(whole.atBoundary == pieces.atBoundary, "the split changes where decoding stops",
          "frames");
  Require(whole.frames.size() == pieces.frames.size(), "the split changes the frame count",
          "frames");
  for (std::size_t i = 0; i < whole.frames.size(); ++i) {
    const Frame& frame = whole.frames[i];
    Require(SameFrame(frame, pieces.frames[i]), "the split changes a frame", "frames");
    Require(frame.header.payloadSize <= maxPayload, "a frame beyond the limit", "frames");
    Require(frame.payload->Size() == frame.header.payloadSize &&
                frame.payload->Remaining() == frame.payload->Size(),
            "a payload is not whole and unread", "frames");

    std::uint8_t encoded[kFrameHeaderSize];
    EncodeFrameHeader(frame.header, encoded);
    std::string error;
    const auto again = ParseFrameHeader(encoded, maxPayload, error);
    Require(again && again->payloadSize == frame.header.payloadSize &&
                again->kind == frame.header.kind && again->flags == frame.header.flags &&
                again->callId == frame.header.callId && again->parentId == frame.header.parentId,
            "a parsed header does not parse again to itself", "frames");
  }
  if (!whole.ok) Require(!whole.error.empty(), "a failed decoder says nothing", "frames");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || data[0] >= tarn::iface::brix::fuzzing::kTransportInputCount) return -1;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (static_cast<TransportInput>(data[0])) {
    case TransportInput::kClientHello:
      CheckHello(rest, ParseClientHello, EncodeClientHello, "client hello");
      break;
    case TransportInput::kServerHello:
      CheckHello(rest, ParseServerHello, EncodeServerHello, "server hello");
      break;
    case TransportInput::kFrames:
      CheckFrames(rest);
      break;
  }
  return 0;
}
