// SPDX-License-Identifier: Apache-2.0
// The colour-management enumerations shared by the interface libraries, their
// codecs and their text.
//
// Each travels as a 32-bit little-endian integer and carries any number
// unchanged; text output names the listed values and marks any other number.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>

#include "plenum/Export.h"
#include "wirro/ByteStream.h"
#include "wirro/ConnectionHandler.h"

namespace tarn::iface::plenum {

// Threads: the four enumerations are plain values, for any thread.
enum PLENUM_EXPORT RenderingIntent : std::int32_t {
  RENDERINGINTENT_PERCEPTUAL = 0,
  RENDERINGINTENT_RELATIVE_COLORIMETRIC = 1,
  RENDERINGINTENT_SATURATION = 2,
  RENDERINGINTENT_ABSOLUTE_COLORIMETRIC = 3
};

enum PLENUM_EXPORT OverruleEmbeddedProfileIntent : std::int32_t {
  OVERRULEEMBEDDEDPROFILEINTENT_NO = 0,
  OVERRULEEMBEDDEDPROFILEINTENT_YES = 1
};

enum PLENUM_EXPORT BlackpointCompensation : std::int32_t {
  BLACKPOINTCOMPENSATION_OFF = 0,
  BLACKPOINTCOMPENSATION_ON = 1,
  BLACKPOINTCOMPENSATION_AUTO = 2
};

enum PLENUM_EXPORT ImageMoireReduction : std::int32_t {
  IMAGEMOIREREDUCTION_OFF = 0,
  IMAGEMOIREREDUCTION_LOW = 1,
  IMAGEMOIREREDUCTION_HIGH = 2
};

PLENUM_EXPORT std::ostream& operator<<(std::ostream& out, const RenderingIntent& value);
PLENUM_EXPORT std::ostream& operator<<(std::ostream& out,
                                       const OverruleEmbeddedProfileIntent& value);
PLENUM_EXPORT std::ostream& operator<<(std::ostream& out, const BlackpointCompensation& value);
PLENUM_EXPORT std::ostream& operator<<(std::ostream& out, const ImageMoireReduction& value);

namespace detail {

// The one codec shape of the four enumerations: 4 bytes, little-endian.
// Threads: holds no state; any thread, with a stream of its own.
template <class E>
class EnumCodec {
 public:
  static int SizeOf(E) { return 4; }
  static void Encode(const std::shared_ptr<kelpa::wirro::ByteStream>& stream, E value,
                     const std::shared_ptr<kelpa::wirro::ConnectionHandler>&) {
    const auto number = static_cast<std::int32_t>(value);
    stream->Write(&number, sizeof number);
  }
  static E Decode(const std::shared_ptr<kelpa::wirro::ByteStream>& stream,
                  const std::shared_ptr<kelpa::wirro::ConnectionHandler>&) {
    std::int32_t number;
    std::memcpy(&number, stream->Read(sizeof number), sizeof number);
    return static_cast<E>(number);
  }
};

}  // namespace detail

// Threads: holds no state; any thread, with a stream of its own.
class RenderingIntentMarshaller : public detail::EnumCodec<RenderingIntent> {};
// Threads: holds no state; any thread, with a stream of its own.
class OverruleEmbeddedProfileIntentMarshaller
    : public detail::EnumCodec<OverruleEmbeddedProfileIntent> {};
// Threads: holds no state; any thread, with a stream of its own.
class BlackpointCompensationMarshaller : public detail::EnumCodec<BlackpointCompensation> {};
// Threads: holds no state; any thread, with a stream of its own.
class ImageMoireReductionMarshaller : public detail::EnumCodec<ImageMoireReduction> {};

}  // namespace tarn::iface::plenum
