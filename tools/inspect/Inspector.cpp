// SPDX-License-Identifier: Apache-2.0
// The inspector's reading of captures and messages, and its texts.
#include "Inspector.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <vector>

#include "detail/CallNames.h"
#include "observe/Capture.h"

namespace brix_inspect {
namespace {

namespace names = tarn::iface::brix::detail;
namespace capture = tarn::kelpa::wirro::detail::capture;

// Turns raw bytes into readable text or JSON, one frame at a time. InspectCapture cuts a capture
// into records with the Bytes reader and fills a Frame from each; InspectMessage builds a single
// Frame around a lone message. Both hand it to Show, which has DecodeFrame interpret the payload
// and Text or Json append the outcome to the result's text. Faults travel as data: a sticky flag
// in Bytes, a fault in the decoded values, then an exit code and error in Result. Payloads stay
// views into the caller's buffer, so that buffer must outlive the frames.
constexpr std::size_t kRequestHeaderSize = 9;

// Bounds-checked reading of little-endian fields; a read past the end sets
// `failed` and returns zeros.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Takes `size` bytes, lowest first, and moves on. The bytes 2C 01 read with size 2 give 0x2C +
  // (0x01 << 8) = 300. `size` must be at most 8, or the shift would exceed the 64-bit value.
  std::uint64_t Number(std::size_t size) {
    if (!Has(size)) return 0;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{bytes_[at_ + i]} << (8 * i);
    at_ += size;
    return value;
  }
  // A text is a 2-byte length and then that many bytes. If the length itself cannot be read,
  // Number gives 0, but Has still refuses because `failed` is set, so the result is empty.
  std::string Text() {
    const std::size_t length = Number(2);
    if (!Has(length)) return {};
    std::string text(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + length));
    at_ += length;
    return text;
  }
  // Returns a view, not a copy. An empty result can mean a failed read or a size of 0; `failed`
  // tells them apart.
  std::span<const std::uint8_t> Take(std::size_t size) {
    if (!Has(size)) return {};
    auto part = bytes_.subspan(at_, size);
    at_ += size;
    return part;
  }
  bool Has(std::size_t size) {
    // Compares with the bytes left instead of adding to the position, so a huge announced size
    // cannot wrap around. Since `at_` moves only after this check it never passes the end, and the
    // subtraction cannot underflow. Once `failed` is set even a read of 0 bytes is refused, which
    // lets callers read several fields and check once.
    if (failed || bytes_.size() - at_ < size) {
      failed = true;
      return false;
    }
    return true;
  }
  std::size_t At() const { return at_; }
  std::size_t Left() const { return bytes_.size() - at_; }

  bool failed = false;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

struct Frame : tarn::kelpa::wirro::detail::CapturedFrameHeader {
  std::uint64_t time = 0;
  std::span<const std::uint8_t> payload;
};

// Formats nanoseconds since the Unix epoch as UTC, cut (not rounded) to microseconds. For
// 1500000000 the seconds are 1 and the rest is 500000000 / 1000 = 500000, giving
// 1970-01-01T00:00:01.500000Z.
std::string TimeText(std::uint64_t nanoseconds) {
  const auto seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06uZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<unsigned>(nanoseconds % 1000000000 / 1000));
  return text;
}

const char* KindText(capture::Kind kind) {
  switch (kind) {
    case capture::Kind::kRequest:
      return "request";
    case capture::Kind::kReply:
      return "reply";
    case capture::Kind::kNoReply:
      return "missing reply";
  }
  // Reached when a kind cast from a raw byte matches no enumerator. InspectCapture turns such
  // records away before they are shown.
  return "unknown frame";
}

// What a frame's payload holds, decoded.
struct Decoded {
  // Stays -1 for replies and missing replies, whose payload names no object; Text and Json then
  // leave the object out.
  std::int64_t objectId = -1;
  std::int32_t methodId = -1;
  names::DecodedValues values;
  bool hasValues = false;
};

// Picks the decoder by kind and module. Problems in the payload are reported through `out.values`,
// so the caller can still print the frame's other fields.
Decoded DecodeFrame(const Frame& frame) {
  Decoded out;
  out.methodId = frame.methodId;
  if (frame.kind == capture::Kind::kNoReply) return out;
  // An empty module name counts as brix. For other modules the frame gets a fault instead of
  // values, which also makes the inspection end with exit code 1.
  if (!frame.module.empty() && frame.module != "brix") {
    out.hasValues = true;
    out.values.faulted = true;
    out.values.fault = "module " + frame.module + " has no decoder here";
    return out;
  }
  out.hasValues = true;
  if (frame.kind == capture::Kind::kRequest) {
    Bytes header(frame.payload);
    const std::uint64_t objectId = header.Number(4);
    // Steps over the module id, which is not used here but must be consumed to reach the method
    // id.
    header.Number(1);
    const std::uint64_t methodId = header.Number(4);
    if (header.failed) {
      out.values.faulted = true;
      out.values.faultOffset = frame.payload.size();
      out.values.faultValueOffset = 0;
      out.values.fault = "the request ends inside its header of object, module and method id (" +
                         std::to_string(frame.payload.size()) + " of 9 bytes)";
      return out;
    }
    out.objectId = static_cast<std::int32_t>(static_cast<std::uint32_t>(objectId));
    // The id in the request itself replaces the one from the capture record. Going through 32
    // unsigned bits restores negative ids: 0xFFFFFFFF becomes -1, not 4294967295.
    out.methodId = static_cast<std::int32_t>(static_cast<std::uint32_t>(methodId));
    out.values = names::DecodeArguments(out.methodId, frame.payload.subspan(kRequestHeaderSize));
    // Offsets count from the message's start.
    out.values.faultOffset += kRequestHeaderSize;
    // A fault 4 bytes into the arguments is thus reported at offset 13.
    out.values.faultValueOffset += kRequestHeaderSize;
    return out;
  }
  // A reply carries no header, so its method must come from the frame, and its offsets already
  // count from the message's start.
  out.values = names::DecodeResults(frame.methodId, frame.payload);
  return out;
}

// Appends the frame as a heading, a line with method and size, and the tree of values. `index`
// counts from 1.
void Text(const Frame& frame, const Decoded& decoded, std::size_t index, const Options& options,
          std::string& out) {
  // Appended in pieces where a literal leads: g++ 12 warns (-Wrestrict,
  // falsely) on a literal joined to a temporary string at -O2.
  out.append("#").append(std::to_string(index)).append(" ");
  if (options.times) out += TimeText(frame.time) + " ";
  out += frame.direction == capture::Direction::kOut ? "out " : "in ";
  out += KindText(frame.kind);
  if ((frame.flags & capture::kFlagOneWay) != 0) out += " (one-way)";
  out += " call " + std::to_string(frame.callId) + " parent " + std::to_string(frame.parentId);
  if (!frame.connection.empty()) out += " on " + frame.connection;
  out += "\n  ";
  // The decoder's own table comes first, then the names recorded in the capture, then the bare
  // number, so a method unknown to this build can still be identified.
  const names::MethodNames* method = names::FindMethod(decoded.methodId);
  if (method != nullptr) {
    out += std::string(method->interfaceName) + "." + method->method;
  } else if (!frame.method.empty()) {
    out += frame.interfaceName + "." + frame.method;
  } else {
    out += "method " + std::to_string(decoded.methodId);
  }
  if (decoded.objectId >= 0) out += " of object " + std::to_string(decoded.objectId);
  out += ", " + std::to_string(frame.payload.size()) + " bytes\n";
  if (!decoded.hasValues) return;
  out += frame.kind == capture::Kind::kRequest ? "  arguments:" : "  results:";
  // A fault before the first value also leaves the list empty. It must not read as "none", so it
  // goes on to TreeText.
  if (decoded.values.values.empty() && !decoded.values.faulted) {
    out += " none\n";
    return;
  }
  out.append("\n").append(names::TreeText(decoded.values, 4));
}

// Appends one object and a line break, so the output can be read line by line. Fields without a
// value are mostly written empty, but time, object id and values are left out when absent.
void Json(const Frame& frame, const Decoded& decoded, const Options& options, std::string& out) {
  out += "{";
  if (options.times) out += "\"time\": " + names::JsonString(TimeText(frame.time)) + ", ";
  out += "\"direction\": ";
  out += frame.direction == capture::Direction::kOut ? "\"out\"" : "\"in\"";
  out += ", \"kind\": " + names::JsonString(KindText(frame.kind));
  out += ", \"oneWay\": ";
  out += (frame.flags & capture::kFlagOneWay) != 0 ? "true" : "false";
  out += ", \"callId\": " + std::to_string(frame.callId) +
         ", \"parentId\": " + std::to_string(frame.parentId) +
         ", \"connection\": " + names::JsonString(frame.connection);
  const names::MethodNames* method = names::FindMethod(decoded.methodId);
  out += ", \"interface\": " +
         names::JsonString(method != nullptr ? method->interfaceName : frame.interfaceName) +
         ", \"method\": " + names::JsonString(method != nullptr ? method->method : frame.method) +
         ", \"methodId\": " + std::to_string(decoded.methodId);
  if (decoded.objectId >= 0) out += ", \"objectId\": " + std::to_string(decoded.objectId);
  out += ", \"size\": " + std::to_string(frame.payload.size());
  if (decoded.hasValues) {
    out += frame.kind == capture::Kind::kRequest ? ", \"arguments\": " : ", \"results\": ";
    out += names::Json(decoded.values);
  }
  out += "}\n";
}

// Shows one frame; false when its values did not decode.
bool Show(const Frame& frame, std::size_t index, const Options& options, std::string& out) {
  // Declared outside the try block so that a frame whose decoding throws can still be shown. It
  // then keeps its defaults, with method id -1, and the names come from the capture record.
  Decoded decoded;
  try {
    decoded = DecodeFrame(frame);
  } catch (const std::exception& error) {
    decoded.hasValues = true;
    decoded.values.faulted = true;
    decoded.values.fault = std::string("decoding failed: ") + error.what();
  }
  if (options.json) {
    Json(frame, decoded, options, out);
  } else {
    Text(frame, decoded, index, options, out);
  }
  return !decoded.values.faulted;
}

}  // namespace

Result InspectCapture(std::span<const std::uint8_t> file, const Options& options) {
  Result result;
  Bytes in(file);
  const auto magic = in.Take(sizeof capture::kMagic);
  // `failed` must be tested first: a file that is too short yields an empty span, and comparing an
  // empty range would count as a match.
  if (in.failed || !std::equal(magic.begin(), magic.end(), capture::kMagic)) {
    result.exitCode = 3;
    result.error =
        "not a capture file: it does not start with WIRROCAP. Give a file written with "
        "WIRRO_CAPTURE=path, or one message with --hex or --message";
    return result;
  }
  const std::uint64_t version = in.Number(2);
  const std::uint64_t headerSize = in.Number(2);
  if (in.failed || version != capture::kVersion || headerSize < capture::kFileHeaderSize) {
    result.exitCode = 3;
    result.error = "capture format version " + std::to_string(version) +
                   " is not one this inspector reads (it reads version " +
                   std::to_string(capture::kVersion) + ")";
    return result;
  }
  // A header longer than the known one is accepted and its extra bytes are skipped; records start
  // where the announced size ends.
  in.Take(headerSize - 12);  // magic, version and header size read
  if (in.failed) {
    result.exitCode = 3;
    result.error = "the capture ends inside its header of " + std::to_string(headerSize) +
                   " bytes: the file was cut short, or is no capture";
    return result;
  }
  std::size_t index = 0;
  while (!in.failed && in.Left() > 0) {
    const std::size_t start = in.At();
    // The size counts the bytes after this 4-byte field.
    const std::size_t size = in.Number(4);
    if (in.failed || in.Left() < size) {
      result.exitCode = 1;
      result.error = "the capture ends inside a record at offset " + std::to_string(start) +
                     " (it announces " + std::to_string(size) + " bytes, " +
                     std::to_string(in.failed ? 0 : in.Left()) +
                     " are left): the frames before it are shown";
      break;
    }
    // Each record gets a reader of its own, so a wrong length inside it cannot run into the next
    // record, and `in` already stands at the next one.
    Bytes record(in.Take(size));
    Frame frame;
    frame.time = record.Number(8);
    frame.direction = static_cast<capture::Direction>(record.Number(1));
    frame.kind = static_cast<capture::Kind>(record.Number(1));
    frame.flags = static_cast<std::uint8_t>(record.Number(1));
    record.Number(1);
    frame.callId = record.Number(8);
    frame.parentId = record.Number(8);
    frame.connection = record.Text();
    frame.module = record.Text();
    frame.methodId = static_cast<std::int32_t>(static_cast<std::uint32_t>(record.Number(4)));
    frame.interfaceName = record.Text();
    frame.method = record.Text();
    const std::size_t payloadSize = record.Number(4);
    frame.payload = record.Take(payloadSize);
    const bool knownKind = frame.kind == capture::Kind::kRequest ||
                           frame.kind == capture::Kind::kReply ||
                           frame.kind == capture::Kind::kNoReply;
    const bool knownDirection =
        frame.direction == capture::Direction::kOut || frame.direction == capture::Direction::kIn;
    // One check covers all reads above. The fields must fill the record exactly: with four empty
    // texts and no payload that is 44 bytes, so an announced size of 45 is malformed. Kind and
    // direction were cast from raw bytes and are checked before anything relies on them.
    if (record.failed || record.Left() != 0 || !knownKind || !knownDirection) {
      result.exitCode = 1;
      result.error = "record " + std::to_string(index + 1) + " at offset " + std::to_string(start) +
                     " is malformed (its fields do not fill its size, or its direction or kind is "
                     "unknown): the frames before it are shown";
      break;
    }
    ++index;
    // Show stands first so that it runs for later frames too, after an earlier fault has set the
    // exit code. A message that does not decode does not end the loop, because the record's size
    // still tells where the next one starts.
    if (!Show(frame, index, options, result.out) && result.exitCode == 0) {
      result.exitCode = 1;
      result.error = "a message did not decode: it is shown up to the fault";
    }
  }
  return result;
}

Result InspectMessage(std::span<const std::uint8_t> message, std::optional<std::int32_t> replyOf,
                      const Options& options) {
  Result result;
  Frame frame;
  frame.kind = replyOf ? capture::Kind::kReply : capture::Kind::kRequest;
  frame.module = "brix";
  // For a request -1 is a placeholder; DecodeFrame takes the real id from the message's header.
  frame.methodId = replyOf.value_or(-1);
  frame.payload = message;
  Options shown = options;
  // A lone message has no recorded time, so the caller's setting is overridden in a copy.
  shown.times = false;
  if (!Show(frame, 1, shown, result.out)) {
    result.exitCode = 1;
    result.error = "the message did not decode: it is shown up to the fault";
  }
  return result;
}

// Digits alone are taken as the id without a lookup in the table; a number too large for an int,
// such as 2147483648, gives nothing. Otherwise names are compared exactly, including case.
std::optional<std::int32_t> MethodIdOf(const std::string& name) {
  if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
    try {
      return std::stoi(name);
    } catch (...) {
      return std::nullopt;
    }
  }
  std::optional<std::int32_t> found;
  // Walks the ids from 0 up to the first one without a method, so it relies on the table having no
  // gaps.
  for (std::int32_t id = 0; names::FindMethod(id) != nullptr; ++id) {
    const names::MethodNames* method = names::FindMethod(id);
    const std::string full = std::string(method->interfaceName) + "." + method->method;
    if (full == name) return id;
    if (name == method->method) {
      if (found) return std::nullopt;  // two interfaces have it
      found = id;
    }
  }
  return found;
}

}  // namespace brix_inspect
