/*
 * Prints, encodes, decodes and sizes default or nearly default records, so one short test touches
 * both the text and the wire form.
 */
#include <gtest/gtest.h>

#include "brix/Box.h"
#include "brix/ColorMapEntry.h"

namespace brix = tarn::iface::brix;

TEST(Smoke, PairXY) {
  brix::Box box;
  brix::PairXY p;
  p.setX(1.5);
  box.setMax(p);
  EXPECT_EQ(box.toString(), "Box; min=PairXY; x=0; y=0; max=PairXY; x=1.5; y=0");
  auto s = std::make_shared<tarn::kelpa::wirro::ByteStream>(32);
  brix::BoxMarshaller::Encode(s, box, nullptr);
  // Four coordinates of eight bytes each, 4 * 8 = 32, leave no room for flags or padding.
  EXPECT_EQ(s->Size(), 32u);
  EXPECT_EQ(brix::BoxMarshaller::Decode(s, nullptr), box);
  brix::ColorMapEntry e;
  EXPECT_EQ(e.toString(), "ColorMapEntry; rgb_color='none'; cmyk_color='none'; tolerance=0; name=");
  brix::ColorMap m{e, e};
  EXPECT_EQ(brix::ColorMapMarshaller::SizeOf(m), 32);
}
