// SPDX-License-Identifier: Apache-2.0
// TagParams: fields and accessors.
#include "brix/TagParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Holds five tag numbers, one each for background, text, stroke, fill and image. They start at 0
// and are set independently, so several kinds may share a number. JobParams embeds the whole
// record as its tagParams.
class TagParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "TagParams";
  // Called a byte but stored as a signed 32-bit integer, as are the four members below: 300 or -1
  // is kept unchanged and is not cut to eight bits.
  std::int32_t tagByteBackground = 0;
  std::int32_t tagByteText = 0;
  std::int32_t tagByteStroke = 0;
  std::int32_t tagByteFill = 0;
  std::int32_t tagByteImage = 0;
  // The five members have the same type, so a name paired with the wrong member would still
  // compile; compare the pairs by eye after a change.
  static constexpr auto kFields =
      std::make_tuple(detail::field("tag_byte_background", &TagParamsImpl::tagByteBackground),
                      detail::field("tag_byte_text", &TagParamsImpl::tagByteText),
                      detail::field("tag_byte_stroke", &TagParamsImpl::tagByteStroke),
                      detail::field("tag_byte_fill", &TagParamsImpl::tagByteFill),
                      detail::field("tag_byte_image", &TagParamsImpl::tagByteImage));
};

std::int32_t TagParams::getTagByteBackground() const { return impl().tagByteBackground; }
void TagParams::setTagByteBackground(std::int32_t value) { impl().tagByteBackground = value; }
std::int32_t TagParams::getTagByteText() const { return impl().tagByteText; }
void TagParams::setTagByteText(std::int32_t value) { impl().tagByteText = value; }
std::int32_t TagParams::getTagByteStroke() const { return impl().tagByteStroke; }
void TagParams::setTagByteStroke(std::int32_t value) { impl().tagByteStroke = value; }
std::int32_t TagParams::getTagByteFill() const { return impl().tagByteFill; }
void TagParams::setTagByteFill(std::int32_t value) { impl().tagByteFill = value; }
std::int32_t TagParams::getTagByteImage() const { return impl().tagByteImage; }
void TagParams::setTagByteImage(std::int32_t value) { impl().tagByteImage = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::TagParams);
