// SPDX-License-Identifier: Apache-2.0
// The work of the two-process demo: what its server sends a client, so that
// the client can check that every value arrived as it was sent.
#pragma once

#include <cstdint>
#include <string>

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

// What a trace line shows of the records: a few key values, short enough
// for one line.
std::string Summary(const brix::GlobalParams& params);
std::string Summary(const brix::JobParams& params);
std::string Summary(const brix::PlacedObjectList& objects);
// Whether the traces show the full values too, as indented trees: when
// DEMO_VALUES=1 is in the environment (demo_processes --values sets it).
bool ShowValues();
// `line`, and the trees of the values after it when they are shown.
template <class... Values>
std::string WithValues(std::string line, const Values&... values) {
  if (ShowValues()) ((line += "\n" + brix::ToTreeString(values, 4)), ...);
  if (ShowValues() && !line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace demo_job
