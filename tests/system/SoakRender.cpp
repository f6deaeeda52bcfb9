// SPDX-License-Identifier: Apache-2.0
// A frame scan-filled into a sheet (see SoakRender.h).
#include "SoakRender.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace soak {
namespace {

// The largest sheet drawn, in pixels a side: objects placed far off are cut.
constexpr double kMaxSide = 4096;

// Holds the matrix as six doubles and maps (x, y) to (a*x + c*y + tx, b*x + d*y + ty). With a = d
// = 2, b = c = 0, tx = 10 and ty = 20, the point (3, 4) lands on (16, 28).
class Placement {
 public:
  explicit Placement(const brix::Transformation& ctm)
      : a_(ctm.getA()),
        b_(ctm.getB()),
        c_(ctm.getC()),
        d_(ctm.getD()),
        tx_(ctm.getTx()),
        ty_(ctm.getTy()) {}
  Point operator()(double x, double y) const {
    return {a_ * x + c_ * y + tx_, b_ * x + d_ * y + ty_};
  }

 private:
  double a_, b_, c_, d_, tx_, ty_;
};

// The corners go round the outline, so that neighbours, and the last with the first, are the edges
// Fill walks. All four are kept because a rotating or skewing matrix turns the box into a
// parallelogram.
Quad Rectangle(const Placement& place, double x0, double y0, double x1, double y1) {
  return {place(x0, y0), place(x1, y0), place(x1, y1), place(x0, y1)};
}

// The shapes of one object on the sheet: its page, its information bar
// under the page, and each step of its path as a stroke of its width.
void ShapesOf(const brix::PlacedObject& object, std::vector<Quad>& shapes) {
  const Placement place(object.getCtm());
  const brix::Box clip = object.getPdfPage().getClip();
  shapes.push_back(Rectangle(place, clip.getMin().getX(), clip.getMin().getY(),
                             clip.getMax().getX(), clip.getMax().getY()));
  // The bar is laid out in the object's own coordinates, from its height below the clip box's
  // lower edge up to that edge, and so turns and scales with the page.
  const brix::PairXY bar = object.getInfoBar().getSize();
  shapes.push_back(Rectangle(place, clip.getMin().getX(), clip.getMin().getY() - bar.getY(),
                             clip.getMin().getX() + bar.getX(), clip.getMin().getY()));
  const brix::PathParams path = object.getPath();
  // A width under 1 is drawn as 1, measured before the matrix scales it.
  const double half = std::max(path.getStrokeWidth(), 1.0) / 2;
  Point from, start;
  for (const brix::PlotCommand& step : path.getPath()) {
    // Closing a path strokes back to where its last move went; the step's own coordinates are
    // ignored.
    const Point to =
        step.getType() == brix::PLOTTYPE_CLOSE_PATH ? start : Point{step.getX(), step.getY()};
    if (step.getType() == brix::PLOTTYPE_MOVE_TO) {
      start = to;
    } else {
      const double dx = to.x - from.x, dy = to.y - from.y;
      const double length = std::hypot(dx, dy);
      // A step of no length has no direction, and its normal would divide by zero. From (0, 0) to
      // (3, 4) with half = 0.5 the length is 5 and the offset to each side is (-0.4, 0.3).
      if (length > 0) {
        const double nx = -dy / length * half, ny = dx / length * half;
        shapes.push_back({place(from.x + nx, from.y + ny), place(to.x + nx, to.y + ny),
                          place(to.x - nx, to.y - ny), place(from.x - nx, from.y - ny)});
      }
    }
    from = to;
  }
}

// Fills `quad` with `ink`, row by row at the pixels' centres; returns the
// pixels painted.
std::uint64_t Fill(const Quad& quad, std::uint8_t ink, Sheet& sheet) {
  double top = quad[0].y, bottom = quad[0].y;
  for (const Point& p : quad) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  // A row belongs to the quad when its centre lies in [top, bottom). With the origin at 0, top 2.5
  // and bottom 4.5 give rows 2 and 3, so shapes that share a horizontal edge do not both paint the
  // row on it.
  const auto firstRow = std::max(0, static_cast<int>(std::ceil(top - sheet.originY - 0.5)));
  const auto endRow =
      std::min(sheet.height, static_cast<int>(std::ceil(bottom - sheet.originY - 0.5)));
  std::uint64_t painted = 0;
  for (int row = firstRow; row < endRow; ++row) {
    const double y = sheet.originY + row + 0.5;
    std::array<double, 4> crossings{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < quad.size(); ++i) {
      const Point& p = quad[i];
      const Point& q = quad[(i + 1) % quad.size()];
      // Counts an end lying exactly on the row's centre as above it, so a corner there is not
      // crossed twice. Horizontal edges are skipped too, which keeps the division below from
      // dividing by zero, and a closed outline gives an even count.
      if ((p.y <= y) == (q.y <= y)) continue;
      crossings[count++] = p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y);
    }
    // At most four: sorted in place.
    for (std::size_t i = 1; i < count; ++i) {
      for (std::size_t j = i; j > 0 && crossings[j] < crossings[j - 1]; --j) {
        std::swap(crossings[j], crossings[j - 1]);
      }
    }
    std::uint8_t* line = sheet.pixels.data() + static_cast<std::size_t>(row) * sheet.width;
    for (std::size_t i = 0; i + 1 < count; i += 2) {
      // The same half-open rule along the row: crossings at 1.2 and 4.6 with the origin at 0 paint
      // pixels 1 to 4.
      const int from = std::max(0, static_cast<int>(std::ceil(crossings[i] - sheet.originX - 0.5)));
      const int to = std::min(sheet.width,
                              static_cast<int>(std::ceil(crossings[i + 1] - sheet.originX - 0.5)));
      if (to <= from) continue;
      std::fill(line + from, line + to, ink);
      // Counts writes, so a pixel covered by two shapes counts twice.
      painted += static_cast<std::uint64_t>(to - from);
    }
  }
  return painted;
}

}  // namespace

std::uint64_t Render(const brix::PlacedObjectList& objects, Sheet& sheet) {
  std::vector<Quad>& shapes = sheet.shapes;
  std::vector<std::size_t>& firstShape = sheet.firstShape;
  shapes.clear();
  firstShape.clear();
  for (const brix::PlacedObject& object : objects) {
    // Offsets into shapes: objects of 3 and 2 shapes give {0, 3, 5}, and object i owns the shapes
    // from entry i up to entry i + 1.
    firstShape.push_back(shapes.size());
    ShapesOf(object, shapes);
  }
  firstShape.push_back(shapes.size());
  // The extent below starts from the first shape's first corner, so there must be one.
  if (shapes.empty()) return 0;
  Point low = shapes[0][0], high = low;
  for (const Quad& quad : shapes) {
    for (const Point& p : quad) {
      low = {std::min(low.x, p.x), std::min(low.y, p.y)};
      high = {std::max(high.x, p.x), std::max(high.y, p.y)};
    }
  }
  sheet.originX = std::floor(low.x);
  sheet.originY = std::floor(low.y);
  // Capped while still a double, so that an object placed far off cannot overflow the integer or
  // ask for a huge bitmap.
  sheet.width = static_cast<std::int32_t>(std::min(kMaxSide, std::ceil(high.x) - sheet.originX));
  sheet.height = static_cast<std::int32_t>(std::min(kMaxSide, std::ceil(high.y) - sheet.originY));
  sheet.pixels.assign(static_cast<std::size_t>(sheet.width) * sheet.height, 0);
  std::uint64_t painted = 0;
  for (std::size_t object = 0; object + 1 < firstShape.size(); ++object) {
    // Ink 0 is left to the background: objects 0 to 254 get 1 to 255, and object 255 starts again
    // at 1.
    const auto ink = static_cast<std::uint8_t>(1 + object % 255);
    for (std::size_t i = firstShape[object]; i < firstShape[object + 1]; ++i) {
      painted += Fill(shapes[i], ink, sheet);
    }
  }
  return painted;
}

}  // namespace soak
