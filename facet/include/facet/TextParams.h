// SPDX-License-Identifier: Apache-2.0
// A text to place: the text itself, the font to set it in and its size.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "facet/Export.h"
#include "wirro/ByteStream.h"
#include "wirro/ConnectionHandler.h"

namespace tarn::iface::facet {

// Threads: a value; several threads may read one object at once, one alone may change it.
class FACET_EXPORT TextParams {
 public:
  TextParams() = default;
  TextParams(std::string text, std::string font, double size)
      : text_(std::move(text)), font_(std::move(font)), size_(size) {}

  const std::string& getText() const { return text_; }
  void setText(const std::string& text) { text_ = text; }
  const std::string& getFont() const { return font_; }
  void setFont(const std::string& font) { font_ = font; }
  double getSize() const { return size_; }
  void setSize(double size) { size_ = size; }

  // Field-wise in the order text, font, size; sizes by IEEE comparison.
  friend FACET_EXPORT bool operator==(const TextParams& a, const TextParams& b);
  friend FACET_EXPORT bool operator<(const TextParams& a, const TextParams& b);

 private:
  std::string text_;
  std::string font_;
  double size_ = 0.0;
};

inline bool operator!=(const TextParams& a, const TextParams& b) { return !(a == b); }

// "TextParams(text=...; font=...; size=...)".
FACET_EXPORT std::ostream& operator<<(std::ostream& out, const TextParams& value);

// The wire form: text (int32 length, bytes), font (likewise), size (double).
// Threads: holds no state; any thread, with a stream of its own.
class FACET_EXPORT TextParamsMarshaller {
 public:
  static int SizeOf(const TextParams& value);
  static void Encode(const std::shared_ptr<kelpa::wirro::ByteStream>& stream,
                     const TextParams& value,
                     const std::shared_ptr<kelpa::wirro::ConnectionHandler>& handler);
  // Throws kelpa::wirro::StreamError when the stream runs out or a length is
  // negative.
  static TextParams Decode(const std::shared_ptr<kelpa::wirro::ByteStream>& stream,
                           const std::shared_ptr<kelpa::wirro::ConnectionHandler>& handler);
};

}  // namespace tarn::iface::facet
