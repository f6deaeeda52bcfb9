// The work of the two-process demo: what its server sends a client, so that
// the client can check that every value arrived as it was sent.
#pragma once

#include <cstdint>

#include "brix/brix.h"

namespace demo_job {

namespace brix = tarn::iface::brix;

constexpr std::int32_t kJob = 1;
constexpr std::int32_t kFrames = 3;

brix::GlobalParams GlobalSetUp();
brix::JobParams Job();
brix::FrameParams Frame(std::int32_t frame);
// A caption and an outline box on every frame; frame 2 also has a page of a
// PDF file.
brix::PlacedObjectList PlacedObjects(std::int32_t frame);

}  // namespace demo_job
