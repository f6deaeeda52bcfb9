// SPDX-License-Identifier: Apache-2.0
// Encoding and parsing of the socket transport's hellos and frames.
#include "Wire.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "wirro/socket/Socket.h"

namespace tarn::kelpa::wirro::socket::wire {

// The public settings spell the default frame limit out, as this header is
// not installed: the two must agree (checked by the wire tests; the
// settings hold strings, which not every standard library makes in a
// constant expression).

namespace {

// A payload up to this size is given its whole buffer at once; a larger one
// grows with the bytes that arrive, so that a header alone cannot make the
// receiver allocate its claimed size.
constexpr std::size_t kEagerPayload = 1024 * 1024;

// Collects a hello's body in memory, number by number. It checks nothing it is given, so the
// encoders below hold every value against its limit before writing it.
class Writer {
 public:
  void U8(std::uint8_t value) { bytes_.push_back(value); }
  void U16(std::uint16_t value) { Little(value, 2); }
  void U32(std::uint32_t value) { Little(value, 4); }
  // The length is cut to 16 bits without a check. The encoders pass only texts that IsName or
  // IsReason has bounded (255 and 1,024 bytes), or the short extension words, so the cut never
  // bites.
  void Text(const std::string& text) {
    U16(static_cast<std::uint16_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
  }
  // The bytes written, behind their 32-bit length.
  std::vector<std::uint8_t> WithLengthPrefix() && {
    // The length counts the body alone, not its own four bytes: a body of 10 bytes comes out as
    // 14, beginning 0A 00 00 00.
    Writer prefixed;
    prefixed.U32(static_cast<std::uint32_t>(bytes_.size()));
    prefixed.bytes_.insert(prefixed.bytes_.end(), bytes_.begin(), bytes_.end());
    return std::move(prefixed.bytes_);
  }

 private:
  // Shifting the value, not copying its memory, gives the same bytes on a host of either byte
  // order: 0x1234 in two bytes goes out as 34, then 12.
  void Little(std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  std::vector<std::uint8_t> bytes_;
};

// Reads front to back; the first fault sticks and every later read yields
// zeros, so that a parser checks once, at the end or where a value matters.
class Reader {
 public:
  // Only a view is kept: the bytes must outlive the reader.
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t U8() { return static_cast<std::uint8_t>(Little(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Little(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Little(4)); }
  std::vector<std::uint8_t> Bytes(std::size_t count) {
    // Take has already moved at_ past the bytes, so they lie just behind it, from at_ - count to
    // at_. Text and Little look back in the same way.
    if (!Take(count)) return {};
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(at_ - count),
            bytes_.begin() + static_cast<std::ptrdiff_t>(at_)};
  }
  std::string Text() {
    const std::uint16_t length = U16();
    // If the length itself was cut off, U16 gave 0, but Take still refuses even zero bytes once a
    // read has failed.
    if (!Take(length)) return {};
    return {reinterpret_cast<const char*>(bytes_.data()) + at_ - length, length};
  }
  bool Truncated() const { return truncated_; }
  std::size_t Left() const { return bytes_.size() - at_; }

 private:
  bool Take(std::size_t count) {
    // The count is compared with what is left, not added to at_, so a huge count cannot overflow.
    // at_ never passes the end, which keeps the subtraction from wrapping. A refused read leaves
    // at_ where it was.
    if (truncated_ || count > bytes_.size() - at_) {
      truncated_ = true;
      return false;
    }
    at_ += count;
    return true;
  }
  std::uint64_t Little(int count) {
    if (!Take(static_cast<std::size_t>(count))) return 0;
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
      value |= static_cast<std::uint64_t>(
                   bytes_[at_ - static_cast<std::size_t>(count) + static_cast<std::size_t>(i)])
               << (8 * i);
    }
    return value;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool truncated_ = false;
};

// Bytes from 0x80 up fail whether char is signed or not: as negative values they fail the first
// comparison, as positive ones the second.
bool IsName(const std::string& text) {
  return !text.empty() && text.size() <= kMaxNameLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// Unlike a name, a reason may be empty and may hold blanks.
bool IsReason(const std::string& text) {
  return text.size() <= kMaxReasonLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c < 0x7F; });
}

// Checks what both hellos start with; false, with `error` set, on a mismatch.
bool ReadPreamble(Reader& in, std::string& error) {
  const std::uint32_t magic = in.U32();
  const std::uint16_t version = in.U16();
  // Asked before the values are compared: a short body reads as zeros and would otherwise be
  // reported as a wrong magic number or version.
  if (in.Truncated()) {
    error = "hello too short";
  } else if (magic != kMagic) {
    error = "not a hello of this protocol";
  } else if (version != kVersion) {
    error = "hello of protocol version " + std::to_string(version) + ", expected " +
            std::to_string(kVersion);
  } else {
    return true;
  }
  return false;
}

// The last check of both hello parsers: the body must end exactly where its fields do. Truncation
// comes first, because bytes can also be left over after a refused read, and would then be
// reported as surplus.
bool ReadToEnd(const Reader& in, std::string& error) {
  if (in.Truncated()) {
    error = "hello ends early";
    return false;
  }
  if (in.Left() != 0) {
    error = std::to_string(in.Left()) + " bytes after the end of the hello";
    return false;
  }
  return true;
}

// Finds the word only where blanks or the ends of the text enclose it, and goes on searching after
// a partial match. In "nolimits limits" the match at 2 follows an "o" and is passed over; the one
// at 9 follows a blank and ends the text, so it counts.
bool HasWord(const std::string& words, const std::string& word) {
  for (std::size_t at = words.find(word); at != std::string::npos; at = words.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || words[at - 1] == ' ') && (end == words.size() || words[end] == ' ')) {
      return true;
    }
  }
  return false;
}

// Does not check the range: the caller makes sure that four bytes exist from `at`. Each byte is
// widened to unsigned before its shift, as a high byte shifted by 24 as an int would reach the
// sign bit.
std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint64_t U64At(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint64_t>(U32At(bytes, at)) |
         static_cast<std::uint64_t>(U32At(bytes, at + 4)) << 32;
}

void PutLittle(std::uint8_t* out, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> EncodeClientHello(const ClientHello& hello) {
  if (!IsName(hello.service)) throw std::invalid_argument("hello: invalid service name");
  if (hello.modules.size() > kMaxModules) throw std::invalid_argument("hello: too many modules");
  Writer out;
  out.U32(kMagic);
  out.U16(kVersion);
  out.Text(hello.service);
  out.U16(static_cast<std::uint16_t>(hello.modules.size()));
  for (const std::string& module : hello.modules) {
    if (!IsName(module)) throw std::invalid_argument("hello: invalid module name");
    out.Text(module);
  }
  return std::move(out).WithLengthPrefix();
}

std::vector<std::uint8_t> EncodeServerHello(const ServerHello& hello) {
  if (hello.moduleIds.size() > kMaxModules) {
    throw std::invalid_argument("hello: too many modules");
  }
  if (!hello.checksum.empty() && !IsName(hello.checksum)) {
    throw std::invalid_argument("hello: invalid checksum");
  }
  if (!IsReason(hello.reason)) throw std::invalid_argument("hello: invalid reason");
  Writer out;
  out.U32(kMagic);
  out.U16(kVersion);
  // The verdict byte: ParseServerHello takes 0 and 1 and refuses anything else.
  out.U8(hello.accepted ? 1 : 0);
  out.U16(static_cast<std::uint16_t>(hello.moduleIds.size()));
  for (std::uint8_t id : hello.moduleIds) out.U8(id);
  out.Text(hello.checksum);
  // An acceptance's own text stands where it offers no extension (as a
  // server of before answers).
  std::string text = hello.reason;
  // Offered extensions displace the acceptance's own reason, which is then not sent. Both give
  // "deadlines limits", one alone just its word. In a refusal the two flags are ignored and the
  // reason goes out as it is.
  if (hello.accepted && (hello.deadlines || hello.limits)) {
    text.clear();
    for (const auto& [offered, word] : {std::pair{hello.deadlines, kDeadlinesExtension},
                                        std::pair{hello.limits, kLimitsExtension}}) {
      if (!offered) continue;
      if (!text.empty()) text += ' ';
      text += word;
    }
  }
  out.Text(text);
  return std::move(out).WithLengthPrefix();
}

std::optional<std::size_t> ParseHelloLength(std::span<const std::uint8_t> prefix,
                                            std::string& error) {
  if (prefix.size() < kHelloPrefixSize) {
    error = "hello length incomplete";
    return std::nullopt;
  }
  const std::uint32_t length = U32At(prefix, 0);
  // Checked before the body is read, so that the prefix alone cannot demand a larger buffer.
  // Exactly kMaxHelloSize still passes.
  if (length == 0 || length > kMaxHelloSize) {
    error = "hello announces " + std::to_string(length) + " bytes (at most " +
            std::to_string(kMaxHelloSize) + " allowed)";
    return std::nullopt;
  }
  return length;
}

std::optional<ClientHello> ParseClientHello(std::span<const std::uint8_t> body,
                                            std::string& error) {
  Reader in(body);
  if (!ReadPreamble(in, error)) return std::nullopt;
  ClientHello hello;
  hello.service = in.Text();
  const std::uint16_t count = in.U16();
  // A name lost to truncation reads as empty. It is not judged here, so that ReadToEnd can report
  // the real cause, a hello that ends early.
  if (!in.Truncated() && !IsName(hello.service)) {
    error = "service name empty, too long or not printable";
    return std::nullopt;
  }
  if (count > kMaxModules) {
    error = std::to_string(count) + " modules (at most " + std::to_string(kMaxModules) + ")";
    return std::nullopt;
  }
  std::set<std::string> seen;
  // The count is only a claim: the loop ends at the first module the body does not hold, and
  // ReadToEnd then sets the error.
  for (std::uint16_t i = 0; i < count && !in.Truncated(); ++i) {
    std::string module = in.Text();
    if (in.Truncated()) break;
    if (!IsName(module)) {
      error = "module name empty, too long or not printable";
      return std::nullopt;
    }
    // The set takes its own copy of the name, which leaves `module` free to be moved into the
    // hello below.
    if (!seen.insert(module).second) {
      error = "module " + module + " named twice";
      return std::nullopt;
    }
    hello.modules.push_back(std::move(module));
  }
  if (!ReadToEnd(in, error)) return std::nullopt;
  return hello;
}

std::optional<ServerHello> ParseServerHello(std::span<const std::uint8_t> body,
                                            std::string& error) {
  Reader in(body);
  if (!ReadPreamble(in, error)) return std::nullopt;
  ServerHello hello;
  const std::uint8_t verdict = in.U8();
  const std::uint16_t count = in.U16();
  if (!in.Truncated() && (verdict > 1 || count > kMaxModules)) {
    error = verdict > 1 ? "unknown verdict " + std::to_string(verdict)
                        : std::to_string(count) + " module ids";
    return std::nullopt;
  }
  hello.accepted = verdict == 1;
  hello.moduleIds = in.Bytes(count);
  hello.checksum = in.Text();
  hello.reason = in.Text();
  // Comes before the texts are judged: a truncated checksum or reason reads as empty, and empty
  // passes both checks below.
  if (!ReadToEnd(in, error)) return std::nullopt;
  if (!hello.checksum.empty() && !IsName(hello.checksum)) {
    error = "checksum not printable";
    return std::nullopt;
  }
  if (!IsReason(hello.reason)) {
    error = "reason not printable";
    return std::nullopt;
  }
  if (hello.accepted) {
    // Words apart by blanks, so that later extensions can join them.
    hello.deadlines = HasWord(hello.reason, kDeadlinesExtension);
    hello.limits = HasWord(hello.reason, kLimitsExtension);
    // In an acceptance this text was only the list of extensions, so a reason reaches the caller
    // from a refusal alone. A refusal that happens to contain the word "limits" sets no flag.
    hello.reason.clear();
  }
  return hello;
}

// Writes the fields at offsets 0, 4, 5, 6, 8 and 16, 24 bytes in all, the places ParseFrameHeader
// reads. It does not check that they suit the kind; the caller must, or the peer's parser refuses
// the frame.
void EncodeFrameHeader(const FrameHeader& header, std::uint8_t (&out)[kFrameHeaderSize]) {
  PutLittle(out, header.payloadSize, 4);
  out[4] = static_cast<std::uint8_t>(header.kind);
  out[5] = header.flags;
  PutLittle(out + 6, header.deadline, 2);
  PutLittle(out + 8, header.callId, 8);
  PutLittle(out + 16, header.parentId, 8);
}

std::uint16_t DeadlineField(std::int64_t msLeft) {
  constexpr std::int64_t kCountMax = 0x3FFF;
  if (msLeft < 1) msLeft = 1;
  // Takes the finest unit whose count fits 14 bits. For 20,001 ms, a unit of 1 would need a count
  // above 16,383; with 16 the count rounds up to 1,251, and the field is 1 << 14 | 1251 = 17,635.
  // The count is never 0, so a time that fits is never mistaken for none.
  for (int unitBits = 0; unitBits <= 12; unitBits += 4) {
    const std::int64_t unit = std::int64_t{1} << unitBits;
    const std::int64_t count = (msLeft + unit - 1) / unit;
    if (count <= kCountMax) return static_cast<std::uint16_t>((unitBits / 4) << 14 | count);
  }
  // Reached beyond 16,383 * 4,096 = 67,104,768 ms.
  return 0;
}

std::int64_t DeadlineMs(std::uint16_t field) {
  // The unit's code times four is the shift: 17,635 has code 1 and count 1,251, so it gives 1,251
  // << 4 = 20,016 ms, a little more than the 20,001 that went in.
  return static_cast<std::int64_t>(field & 0x3FFF) << (4 * (field >> 14));
}

std::optional<FrameHeader> ParseFrameHeader(std::span<const std::uint8_t> bytes,
                                            std::size_t maxPayload, std::string& error,
                                            bool deadlines) {
  if (bytes.size() < kFrameHeaderSize) {
    error = "frame header incomplete";
    return std::nullopt;
  }
  FrameHeader header;
  header.payloadSize = U32At(bytes, 0);
  const std::uint8_t kind = bytes[4];
  header.flags = bytes[5];
  header.deadline = static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8);
  header.callId = U64At(bytes, 8);
  header.parentId = U64At(bytes, 16);
  // The enum has a fixed underlying type, so any byte may be cast to it. A value without a name
  // matches no case of the switch and ends at the unknown kind below.
  header.kind = static_cast<FrameKind>(kind);

  if (header.deadline != 0 && (!deadlines || header.kind != FrameKind::kRequest)) {
    error = "frame header with reserved bytes set";
    return std::nullopt;
  }
  // Holds for every kind, and before Feed makes a stream for the payload.
  if (header.payloadSize > maxPayload) {
    error = "frame of " + std::to_string(header.payloadSize) + " bytes exceeds the limit of " +
            std::to_string(maxPayload);
    return std::nullopt;
  }
  switch (header.kind) {
    case FrameKind::kRequest:
      // Any bit outside the mask refuses the frame. With the extension the mask is 0x03, so 0x04
      // fails; without it the mask is 0x01, and 0x02 fails as well.
      if ((header.flags & ~(kFlagOneWay | (deadlines ? kFlagReadsLimit : 0))) != 0) {
        error = "request with unknown flags";
      } else if (header.callId == 0) {
        error = "request without a call id";
      } else {
        return header;
      }
      return std::nullopt;
    case FrameKind::kReply:
    case FrameKind::kNoReply:
      // A single flag is allowed here: kFlagRefusedByLimit, on a missing reply, once the extension
      // is agreed. On a reply with a payload the same bit is an error.
      if ((header.flags != 0 && !(deadlines && header.kind == FrameKind::kNoReply &&
                                  header.flags == kFlagRefusedByLimit)) ||
          header.parentId != 0) {
        error = "reply with flags or a parent call";
      } else if (header.callId == 0) {
        error = "reply without a call id";
      } else if (header.kind == FrameKind::kNoReply && header.payloadSize != 0) {
        error = "missing-reply frame with a payload";
      } else {
        return header;
      }
      return std::nullopt;
    case FrameKind::kPing:
    case FrameKind::kPong:
      if (header.flags != 0 || header.callId != 0 || header.parentId != 0 ||
          header.payloadSize != 0) {
        error = "heartbeat frame with content";
        return std::nullopt;
      }
      return header;
    case FrameKind::kCancel:
      // Without the extension a cancel frame is reported like any kind this side does not know.
      if (!deadlines) break;
      if (header.flags != 0 || header.parentId != 0 || header.payloadSize != 0) {
        error = "cancel frame with content";
      } else if (header.callId == 0) {
        error = "cancel frame without a call id";
      } else {
        return header;
      }
      return std::nullopt;
  }
  error = "unknown frame kind " + std::to_string(kind);
  return std::nullopt;
}

FrameDecoder::FrameDecoder(std::size_t maxPayload, bool deadlines)
    : maxPayload_(maxPayload), deadlines_(deadlines) {}

// Alternates between filling header_ and filling the pending payload. It may stop at any byte:
// headerFill_, inPayload_ and pending_ carry the place over to the next call. Frames completed
// before a malformed header stay in `frames` even though the call returns false.
bool FrameDecoder::Feed(std::span<const std::uint8_t> bytes, std::vector<Frame>& frames,
                        std::string& error) {
  // After a bad header nobody can tell where the next frame begins, so the failure is final.
  if (failed_) {
    error = "frame decoder failed earlier";
    return false;
  }
  while (!bytes.empty()) {
    if (!inPayload_) {
      // Takes no more than the header lacks: with 20 of its 24 bytes held and 10 arriving, 4 go
      // here and 6 are left for the payload.
      const std::size_t take = std::min(kFrameHeaderSize - headerFill_, bytes.size());
      std::copy_n(bytes.begin(), take, header_ + headerFill_);
      headerFill_ += take;
      bytes = bytes.subspan(take);
      if (headerFill_ < kFrameHeaderSize) break;
      headerFill_ = 0;
      std::optional<FrameHeader> header = ParseFrameHeader(header_, maxPayload_, error, deadlines_);
      if (!header) {
        failed_ = true;
        return false;
      }
      pending_.header = *header;
      pending_.payload =
          std::make_shared<ByteStream>(std::min<std::size_t>(header->payloadSize, kEagerPayload));
      inPayload_ = true;
    }
    // Runs in the same pass as the header's end, even with no bytes left. A frame without a
    // payload lacks 0, takes 0 and is completed at once, not when the next bytes arrive.
    const std::size_t missing = pending_.header.payloadSize - Collected();
    const std::size_t take = std::min(missing, bytes.size());
    if (discarding_) {
      // Dropped bytes are still counted, as Collected needs them to find where the frame ends and
      // the next header starts.
      discarded_ += take;
    } else {
      pending_.payload->Write(bytes.data(), take);
    }
    bytes = bytes.subspan(take);
    if (take == missing) Complete(frames);
  }
  return true;
}

void FrameDecoder::DiscardPending() {
  // A second call must do nothing: the payload is already gone, and its size could not be read
  // again.
  if (!inPayload_ || discarding_) return;
  discarding_ = true;
  // The count goes on from what had already arrived, so it must be taken before the stream is
  // released.
  discarded_ = pending_.payload->Size();
  pending_.payload.reset();
}

void FrameDecoder::Complete(std::vector<Frame>& frames) {
  inPayload_ = false;
  // Discarding ends with its frame; the next one is collected as usual.
  discarding_ = false;
  frames.push_back(std::move(pending_));
  // Moving the frame out leaves the old numbers in pending_.header, so it is replaced with a fresh
  // one.
  pending_ = Frame{};
}

std::span<std::uint8_t> FrameDecoder::PayloadRoom() {
  const std::size_t missing = PayloadMissing();
  if (missing == 0 || discarding_) return {};
  ByteStream& payload = *pending_.payload;
  // Beyond what was given at once, at most as much again as has arrived.
  if (payload.Capacity() == payload.Size()) payload.Reserve(std::min(missing, payload.Size()));
  // Asked for after any growth, so that the span describes the buffer as it is now. It is cut to
  // what the payload lacks even where the stream has more room, since bytes beyond that belong to
  // the next frame's header.
  return {payload.WritePosition(), std::min(missing, payload.Capacity() - payload.Size())};
}

void FrameDecoder::CommitPayload(std::size_t count, std::vector<Frame>& frames) {
  // Valid only while a payload is being collected and kept, with `count` no larger than the span
  // PayloadRoom last gave. After DiscardPending there is no stream to commit to, and the remaining
  // bytes must go through Feed.
  pending_.payload->Commit(count);
  if (PayloadMissing() > 0) return;
  Complete(frames);
}

}  // namespace tarn::kelpa::wirro::socket::wire
