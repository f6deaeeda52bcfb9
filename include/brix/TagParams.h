// SPDX-License-Identifier: Apache-2.0
// The tag values a job gives each kind of page content. Each is a full 32-bit
// integer, although the names speak of a byte.
#pragma once

#include <cstdint>

#include "brix/Export.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT TagParamsImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT TagParams : public detail::RecordBase<TagParams, TagParamsImpl> {
 public:
  std::int32_t getTagByteBackground() const;
  void setTagByteBackground(std::int32_t value);
  std::int32_t getTagByteText() const;
  void setTagByteText(std::int32_t value);
  std::int32_t getTagByteStroke() const;
  void setTagByteStroke(std::int32_t value);
  std::int32_t getTagByteFill() const;
  void setTagByteFill(std::int32_t value);
  std::int32_t getTagByteImage() const;
  void setTagByteImage(std::int32_t value);
};

// 20 bytes: background, text, stroke, fill, image (int32 each).
// Threads: holds no state; any thread, with a stream of its own.
class TagParamsMarshaller : public detail::RecordMarshaller<TagParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::TagParams);
