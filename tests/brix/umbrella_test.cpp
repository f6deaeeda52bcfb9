// SPDX-License-Identifier: Apache-2.0
// The umbrella header alone brings every public name users rely on.
#include <brix/brix.h>

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <vector>

namespace brix = tarn::iface::brix;

// The plain record lists are the very list types the accessors and codecs
// take; the named lists are types of their own.
static_assert(std::is_same_v<brix::ColorMap, std::vector<brix::ColorMapEntry>>);
static_assert(std::is_same_v<brix::SpotMap, std::vector<brix::SpotMapEntry>>);
static_assert(std::is_same_v<brix::SpotTable, std::vector<brix::SpotTableEntry>>);
static_assert(std::is_same_v<brix::PlotCommandList, std::vector<brix::PlotCommand>>);
static_assert(std::is_same_v<brix::PlacedObjectList, std::vector<brix::PlacedObject>>);
static_assert(!std::is_same_v<brix::TintCurve, std::vector<std::int32_t>>);
static_assert(!std::is_same_v<brix::FontPathList, brix::InfoBarFields>);
static_assert(std::is_same_v<decltype(brix::PlacedObjectListMarshaller::Decode(nullptr, nullptr)),
                             brix::PlacedObjectList>);

TEST(Umbrella, BringsRecordsInterfacesAndTextConversions) {
  brix::FrameParams frame;
  EXPECT_EQ(brix::ToString(frame), frame.toString());
  EXPECT_EQ(brix::ToString(brix::CACHEMODE_ON), "CACHEMODE_ON");
  std::shared_ptr<brix::IBitmapSurfaceManager> manager;
  EXPECT_EQ(brix::BitmapSurfaceManagerMarshaller::SizeOf(manager), 4);
}

// How a call ended is read through the umbrella header too: a program of
// the binding needs no header of the IPC layer for it.
static_assert(
    std::is_same_v<decltype(tarn::kelpa::wirro::LastCallStatus()), tarn::kelpa::wirro::CallStatus>);
static_assert(
    std::is_same_v<decltype(std::declval<const tarn::kelpa::wirro::CallCheck&>().Failed()), bool>);
