// SPDX-License-Identifier: Apache-2.0
// What the test server sends each test client, made from the client's
// number, so that every client can check it received its own values.
#pragma once

#include <cstdint>
#include <string>

#include "brix/brix.h"

namespace process_test {

namespace brix = tarn::iface::brix;

// Gives 1 to 3 frames by the remainder: client 3 gets 1, client 4 gets 2, client 5 gets 3. A
// negative number can fall below 1, since % keeps the sign.
inline std::int32_t FramesFor(std::int32_t client) { return client % 3 + 1; }

inline brix::GlobalParams GlobalFor(std::int32_t client) {
  brix::GlobalParams params;
  params.setRootDir("/clients/" + std::to_string(client));
  params.setFontPath(brix::FontPathList{"/fonts/" + std::to_string(client)});
  params.setEnableGpu(client);
  return params;
}

inline brix::JobParams JobFor(std::int32_t client) {
  brix::JobParams params;
  params.setTimeout(1000 + client);
  params.setOutputFormat(client % 2 == 0 ? brix::OUTPUTFORMAT_GRAY : brix::OUTPUTFORMAT_TARN);
  return params;
}

// The width tells client and frame apart while frames stay below 100: client 2, frame 1 gives
// 201.0 by 0.25. Quarters are exact in binary, so comparing for equality works.
inline brix::FrameParams FrameFor(std::int32_t client, std::int32_t frame) {
  brix::RenderParams render;
  brix::PairXY size;
  size.setX(100.0 * client + frame);
  size.setY(0.25 * frame);
  render.setSize(size);
  brix::FrameParams params;
  params.setRenderParams(render);
  return params;
}

// The loop includes `frame` itself, so frame 0 gives one object and frame 2 gives three, with font
// sizes 8, 9 and 10.
inline brix::PlacedObjectList ObjectsFor(std::int32_t client, std::int32_t frame) {
  brix::PlacedObjectList objects;
  for (std::int32_t i = 0; i <= frame; ++i) {
    brix::PlacedObject object;
    brix::Transformation ctm;
    ctm.setTx(client);
    ctm.setTy(i);
    object.setCtm(ctm);
    object.setText(tarn::iface::facet::TextParams(
        "client " + std::to_string(client) + " frame " + std::to_string(frame), "Courier", 8 + i));
    objects.push_back(object);
  }
  return objects;
}

}  // namespace process_test
