// SPDX-License-Identifier: Apache-2.0
// Builds against the installed headers and libraries and encodes one record.
#include <brix/brix.h>

#include <iostream>
#include <memory>

int main() {
  tarn::iface::brix::PairXY point;
  point.setX(1.5);
  auto stream = std::make_shared<tarn::kelpa::wirro::ByteStream>(16);
  tarn::iface::brix::PairXYMarshaller::Encode(stream, point, nullptr);
  std::cout << point << " -> " << stream->Size() << " bytes\n";
  return stream->Size() == 16 ? 0 : 1;
}
