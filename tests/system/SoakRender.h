// SPDX-License-Identifier: Apache-2.0
// What a RIP worker does with a frame, in small: each placed object's page
// (its clip box), its information bar and its path (stroked) go through
// the object's matrix and are scan-filled into an 8-bit bitmap of the
// sheet at 72 dpi, one pixel a point. The worker runs it on every frame,
// over sockets and in-process alike, so that the rate of frames is that of
// workers that do some work of their own and not of the transport alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "brix/PlacedObject.h"

namespace soak {

namespace brix = tarn::iface::brix;

struct Point {
  double x = 0, y = 0;
};
using Quad = std::array<Point, 4>;

// A sheet's pixels, and the shapes of the frame drawn on it: kept from one
// frame to the next.
struct Sheet {
  std::int32_t width = 0, height = 0;
  double originX = 0, originY = 0;  // the point of pixel (0, 0)
  std::vector<std::uint8_t> pixels;
  std::vector<Quad> shapes;
  std::vector<std::size_t> firstShape;  // each object's first, and the end
};

// Renders `objects` into `sheet` (resized and cleared first) and returns
// how many pixels were painted: the figure that keeps the work from being
// optimised away.
std::uint64_t Render(const brix::PlacedObjectList& objects, Sheet& sheet);

}  // namespace soak
