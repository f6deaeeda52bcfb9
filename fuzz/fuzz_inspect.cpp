// SPDX-License-Identifier: Apache-2.0
// brix-inspect's reading of untrusted bytes: as a capture file, as one
// request and as the reply of the method its first byte names. Nothing may
// crash, leak or read out of bounds, whatever the bytes; a fault is shown.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "Inspector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  brix_inspect::Options options;
  brix_inspect::InspectCapture(bytes, options);
  options.json = true;
  brix_inspect::InspectMessage(bytes, std::nullopt, options);
  if (size > 0) {
    brix_inspect::InspectMessage(bytes.subspan(1), std::int32_t{data[0] % 20}, options);
  }
  return 0;
}
