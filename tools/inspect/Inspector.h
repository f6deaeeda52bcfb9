// SPDX-License-Identifier: Apache-2.0
// What brix-inspect shows: a capture file (docs/capture-format.md) or one
// message, frame by frame, with the values decoded by the library's own
// codecs. Malformed input is shown up to the fault, with its offset and
// the reason; nothing here throws on any input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace brix_inspect {

struct Options {
  bool json = false;  // one JSON object per frame and line
  bool times = true;  // each frame's time (off for texts that must not change)
};

struct Result {
  std::string out;
  // 0: everything decoded; 1: the input holds a malformed message or ends
  // inside a record (shown up to there); 3: not a capture file.
  int exitCode = 0;
  std::string error;  // for standard error, when exitCode is not 0
};

Result InspectCapture(std::span<const std::uint8_t> file, const Options& options);
// One request (object id, module id, method id, arguments) or, with
// `replyOf`, the reply of that method id (its results).
Result InspectMessage(std::span<const std::uint8_t> message, std::optional<std::int32_t> replyOf,
                      const Options& options);

// The method id a name such as "handleFrame" or "BitmapSurfaceProvider.handleFrame"
// or a number stands for; empty when none does (a bare name that two
// interfaces share needs its interface).
std::optional<std::int32_t> MethodIdOf(const std::string& name);

}  // namespace brix_inspect
