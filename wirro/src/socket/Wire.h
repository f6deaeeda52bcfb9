// SPDX-License-Identifier: Apache-2.0
// The byte formats of the socket transport: the hello that opens a
// connection, the server's answer to it, and the frames that carry requests
// and replies afterwards. Plain functions over bytes, with no sockets behind
// them, so that tests and fuzz targets can drive them directly; the
// transport itself is their only other user.
//
// Every number is little-endian. A text is a 16-bit length and its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wirro/ByteStream.h"

namespace tarn::kelpa::wirro::socket::wire {

// The first four bytes of both hellos: "WIRO".
constexpr std::uint32_t kMagic = 0x4F524957;
constexpr std::uint16_t kVersion = 1;

// A hello travels as a 32-bit length and that many bytes; nothing bigger is
// read, whatever the length claims.
constexpr std::size_t kHelloPrefixSize = 4;
constexpr std::size_t kMaxHelloSize = 64 * 1024;
// Service names, module names and checksums: 1 to 255 printable characters
// other than a blank, so that they can be quoted in a report as they are.
constexpr std::size_t kMaxNameLength = 255;
// Module ids are one byte and 0xFF stands for an unknown module.
constexpr std::size_t kMaxModules = 255;
// The reason of a refusal: printable characters, blanks included.
constexpr std::size_t kMaxReasonLength = 1024;

// Sent by the client first.
struct ClientHello {
  std::string service;
  std::vector<std::string> modules;
};

// The server's answer. When accepted, `moduleIds` holds the server's id of
// each module of the client's hello, in the hello's order.
//
// An accepting server names, in the place of the reason (which a client
// reads only from a refusal), the extensions of the framing it takes,
// apart by blanks: "deadlines" for the caller's deadline in requests and
// the cancel frame; "limits" for a refusal by a limit told apart from a
// missing reply (kFlagReadsLimit). A client that knows none ignores the
// text; one that finds none sends frames as they were before the
// extensions.
struct ServerHello {
  bool accepted = false;
  std::vector<std::uint8_t> moduleIds;
  std::string checksum;
  std::string reason;
  // Accepted only: the server takes the deadline extension.
  bool deadlines = false;
  // Accepted only: the server takes the limits extension.
  bool limits = false;
};
constexpr const char* kDeadlinesExtension = "deadlines";
constexpr const char* kLimitsExtension = "limits";

// Each encodes its hello with the length prefix, ready to send. Throws
// std::invalid_argument for a hello that breaks the limits above.
std::vector<std::uint8_t> EncodeClientHello(const ClientHello& hello);
std::vector<std::uint8_t> EncodeServerHello(const ServerHello& hello);

// The body length a hello prefix announces; empty, with `error` set, when it
// is 0 or beyond kMaxHelloSize. `prefix` holds kHelloPrefixSize bytes.
std::optional<std::size_t> ParseHelloLength(std::span<const std::uint8_t> prefix,
                                            std::string& error);
// Parse a hello body (without its prefix). Empty, with `error` saying why,
// for bytes that are not exactly one valid hello.
std::optional<ClientHello> ParseClientHello(std::span<const std::uint8_t> body, std::string& error);
std::optional<ServerHello> ParseServerHello(std::span<const std::uint8_t> body, std::string& error);

// What a frame carries.
enum class FrameKind : std::uint8_t {
  // A call; its payload is the request as the caller wrote it.
  kRequest = 1,
  // The answer to the request of the same call id; its payload is the reply.
  kReply = 2,
  // The request of that call id was served but produced no reply: the
  // caller gets the missing reply. No payload.
  kNoReply = 3,
  // Heartbeat: a ping asks for a pong. Neither has a call id or payload.
  kPing = 4,
  kPong = 5,
  // The deadline extension only: the caller of that call id gave up (its
  // deadline passed). No payload; a call already answered ignores it.
  kCancel = 6,
};

// Flags of a request.
constexpr std::uint8_t kFlagOneWay = 0x01;  // the caller waits for no reply
// The limits extension. The client offers it request by request, once the
// server's hello offered it: a request with kFlagReadsLimit whose receiver
// refuses it for a limit of the moment (beyond its connection's share of
// the serving budget) is answered with a missing reply that has
// kFlagRefusedByLimit, which its caller reads as "refused by a limit". A
// request without the flag is answered with the plain missing reply, so a
// peer that never offered the extension sees the bytes it always saw. The
// flags are taken wherever the deadline extension is (every build that
// knows the one knows the other). A server sets kFlagReadsLimit on its own
// waiting requests (calls back to its client) only once a request of that
// client carried it, as a client may know deadlines only: one that never
// sent a flagged request is sent the bytes of before.
constexpr std::uint8_t kFlagReadsLimit = 0x02;      // on a request
constexpr std::uint8_t kFlagRefusedByLimit = 0x02;  // on a missing reply

// The fixed part of every frame:
//   u32 payload length, u8 kind, u8 flags, u16 deadline, u64 call id,
//   u64 parent call id
// The deadline is zero unless the hello agreed the deadline extension; then
// a request may carry the time its caller has left (DeadlineField), which
// the server counts from when it reads the frame.
// Call ids are chosen by the side that sends the request, from 1 upwards;
// a reply carries the id of its request. The parent of a request is the
// call it is made on behalf of: a call that the receiving side itself sent
// and is waiting on (0 for none). Each request naming its parent, the chain
// of nested calls can be followed from any request to its outermost call.
struct FrameHeader {
  std::uint32_t payloadSize = 0;
  FrameKind kind = FrameKind::kRequest;
  std::uint8_t flags = 0;
  std::uint64_t callId = 0;
  std::uint64_t parentId = 0;
  std::uint16_t deadline = 0;  // DeadlineField; 0: none
};
constexpr std::size_t kFrameHeaderSize = 24;

// The caller's time left in 16 bits: 14 bits of count in a unit of 1, 16,
// 256 or 4,096 ms (the top 2 bits), rounded up, so that the server never
// gives up before its caller; a time beyond the largest (about 18 hours)
// travels as none (0); a time of zero or less, as the least (1 ms).
std::uint16_t DeadlineField(std::int64_t msLeft);
// The time a field gives in ms; 0 for none.
std::int64_t DeadlineMs(std::uint16_t field);
constexpr std::size_t kDefaultMaxPayload = 64 * 1024 * 1024;

void EncodeFrameHeader(const FrameHeader& header, std::uint8_t (&out)[kFrameHeaderSize]);
// Empty, with `error` set, for a header that is malformed (unknown kind,
// flags or fields that the kind does not allow) or announces more than
// `maxPayload` bytes. `bytes` holds kFrameHeaderSize bytes. `deadlines`:
// the hello agreed the deadline extension; without it, a deadline, a cancel
// frame and the flags of the limits extension are malformed.
std::optional<FrameHeader> ParseFrameHeader(std::span<const std::uint8_t> bytes,
                                            std::size_t maxPayload, std::string& error,
                                            bool deadlines = false);

// One complete frame; `payload` is ready to be read from its first byte
// (an empty stream when the frame has none).
struct Frame {
  FrameHeader header;
  std::shared_ptr<ByteStream> payload;
};

// Cuts a byte stream into frames, however the bytes are split. A payload is
// collected in its own stream as it arrives, and the memory it takes grows
// with the bytes received, not with the size a header announces.
class FrameDecoder {
 public:
  explicit FrameDecoder(std::size_t maxPayload = kDefaultMaxPayload, bool deadlines = false);

  // Takes every byte of `bytes` and appends each frame completed by them to
  // `frames`. Returns false, with `error` set, at the first malformed or
  // oversized header; the decoder then takes nothing more (Failed).
  bool Feed(std::span<const std::uint8_t> bytes, std::vector<Frame>& frames, std::string& error);

  // Receiving a large payload in place, without a copy through a read
  // buffer: PayloadRoom is where the next bytes of the payload being
  // collected go, at most as many as it still lacks (empty between frames).
  // The room grows with the bytes received, as Feed's does. CommitPayload
  // takes `count` bytes written there and appends the frame to `frames`
  // once they complete it.
  std::span<std::uint8_t> PayloadRoom();
  void CommitPayload(std::size_t count, std::vector<Frame>& frames);
  // The payload bytes the frame being collected still lacks (0 between
  // frames).
  std::size_t PayloadMissing() const {
    return inPayload_ ? pending_.header.payloadSize - Collected() : 0;
  }
  // The payload being collected is not kept: its bytes are dropped as they
  // come, what came of them already too, and its frame comes with no
  // payload (null). Fed only, never received in place (PayloadRoom is
  // empty).
  void DiscardPending();

  bool Failed() const { return failed_; }
  // True between frames: no header or payload byte is pending.
  bool AtBoundary() const { return headerFill_ == 0 && !inPayload_; }
  // The room the payload being collected takes now (0 between frames).
  std::size_t PendingCapacity() const {
    return inPayload_ && pending_.payload ? pending_.payload->Capacity() : 0;
  }
  // The header of the frame whose payload is being collected; null between
  // frames.
  const FrameHeader* PendingHeader() const { return inPayload_ ? &pending_.header : nullptr; }

 private:
  const std::size_t maxPayload_;
  const bool deadlines_;
  std::uint8_t header_[kFrameHeaderSize] = {};
  std::size_t headerFill_ = 0;
  bool inPayload_ = false;
  Frame pending_;
  bool failed_ = false;
  std::size_t discarded_ = 0;  // of the payload being dropped
  bool discarding_ = false;

  std::size_t Collected() const { return discarding_ ? discarded_ : pending_.payload->Size(); }
  void Complete(std::vector<Frame>& frames);
};

}  // namespace tarn::kelpa::wirro::socket::wire
