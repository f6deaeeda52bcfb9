// SPDX-License-Identifier: Apache-2.0
// Decodes one value of every codec of the library from untrusted bytes. The
// first byte chooses the type (its index in kWireTypes), the rest is the
// encoding; every value that decodes must pass CheckDecode.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Checks.h"
#include "WireTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarn::iface::brix::fuzzing;
  if (size == 0) return -1;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  const bool known =
      VisitWireType(data[0], [&](const auto& wire) { CheckDecode(wire, std::move(bytes)); });
  return known ? 0 : -1;
}
