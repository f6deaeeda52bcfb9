// SPDX-License-Identifier: Apache-2.0
// The frame message in the formats a user would pick instead of ours:
// protobuf and FlatBuffers, holding exactly the content of our encoding.
//
// Both are filled from our bytes by walks that are written once for every
// message type: the protobuf message from our encoding through protobuf's
// reflection (fields in number order, our optional fields marked optional),
// the FlatBuffers buffer from the protobuf message through the JSON form
// both libraries read and write. Each walk is checked by going back: the
// protobuf message must reproduce our bytes and the FlatBuffers buffer the
// protobuf message, or the benchmark stops before it measures anything.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame.pb.h"
#include "frame_generated.h"

namespace brix_bench {

using Bytes = std::vector<std::uint8_t>;

// Raised when the peer schemas do not describe our encoding.
class MismatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fills `message` from our encoding of the same record; every byte of
// `bytes` must be consumed.
void ProtoFromOurs(const Bytes& bytes, google::protobuf::Message& message);
// Our encoding of the record `message` describes.
Bytes OursFromProto(const google::protobuf::Message& message);

struct FlatFrame {
  // A finished, verified buffer with the content of the protobuf message.
  Bytes buffer;
  // The same content in FlatBuffers' object form, which Pack encodes.
  std::unique_ptr<fb::FrameT> object;
};

// The FlatBuffers form of `frame`, checked to read back as `frame`.
FlatFrame FlatFromProto(const Frame& frame);

}  // namespace brix_bench
