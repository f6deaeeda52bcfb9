// SPDX-License-Identifier: Apache-2.0
// The capture file writer behind wirro/WireTrace.h. The format is in
// docs/capture-format.md; the inspector (tools/brix-inspect) reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "wirro/ByteStream.h"

namespace tarn::kelpa::wirro::detail {

namespace capture {
inline constexpr char kMagic[8] = {'W', 'I', 'R', 'R', 'O', 'C', 'A', 'P'};
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kFileHeaderSize = 16;
enum class Direction : std::uint8_t { kOut = 1, kIn = 2 };
// The frame kinds of the socket transport's frames.
enum class Kind : std::uint8_t { kRequest = 1, kReply = 2, kNoReply = 3 };
inline constexpr std::uint8_t kFlagOneWay = 0x01;
}  // namespace capture

// What a capture record tells of a frame besides its time and its bytes:
// written by Capture, read back by the inspector.
struct CapturedFrameHeader {
  capture::Direction direction = capture::Direction::kOut;
  capture::Kind kind = capture::Kind::kRequest;
  std::uint8_t flags = 0;
  std::uint64_t callId = 0;
  std::uint64_t parentId = 0;
  std::string connection;
  std::string module;
  std::int32_t methodId = -1;
  std::string interfaceName;
  std::string method;
};

struct CapturedFrame : CapturedFrameHeader {
  // Null for a frame without payload.
  const ByteStream* payload = nullptr;
};

// One relaxed load once the environment has been read.
bool CaptureOn() noexcept;
// Writes one record, when the capture still runs.
void Capture(const CapturedFrame& frame) noexcept;

}  // namespace tarn::kelpa::wirro::detail
