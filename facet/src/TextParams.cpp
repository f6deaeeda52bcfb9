// SPDX-License-Identifier: Apache-2.0
// The TextParams record and its codec.
#include "facet/TextParams.h"

#include <cstring>
#include <locale>
#include <sstream>
#include <tuple>

namespace tarn::iface::facet {
namespace {

using kelpa::wirro::ByteStream;

// Compares, prints and serialises TextParams values. Encode and Decode pass both strings through
// WriteString and ReadString and copy the size as the raw bytes of a double, so their field order
// must stay the same. SizeOf adds up that layout separately, so a new field has to be added in all
// three.
void WriteString(ByteStream& stream, const std::string& text) {
  const auto length = static_cast<std::int32_t>(text.size());
  stream.Write(&length, sizeof length);
  stream.Write(text.data(), text.size());
}

std::string ReadString(ByteStream& stream) {
  std::int32_t length;
  // Copied with memcpy because the bytes need not be aligned for an int32: after a 5-byte text at
  // offset 0, the font's length starts at offset 9.
  std::memcpy(&length, stream.Read(sizeof length), sizeof length);
  // Must come before the cast to size_t, which would turn -1 into the largest size.
  if (length < 0) throw kelpa::wirro::StreamError("TextParams: negative string length");
  if (length == 0) return {};
  const auto* bytes = static_cast<const char*>(stream.Read(static_cast<std::size_t>(length)));
  return std::string(bytes, static_cast<std::size_t>(length));
}

}  // namespace

bool operator==(const TextParams& a, const TextParams& b) {
  // A NaN size makes a value unequal even to itself, while 0.0 equals -0.0.
  return a.text_ == b.text_ && a.font_ == b.font_ && a.size_ == b.size_;
}

bool operator<(const TextParams& a, const TextParams& b) {
  if (a.text_ != b.text_) return a.text_ < b.text_;
  if (a.font_ != b.font_) return a.font_ < b.font_;
  return a.size_ < b.size_;
}

std::ostream& operator<<(std::ostream& out, const TextParams& value) {
  std::ostringstream text;
  // Like every other text of the library: no process-wide locale groups the
  // digits of the size or changes its decimal point.
  text.imbue(std::locale::classic());
  text << "TextParams(text=" << value.getText() << "; font=" << value.getFont()
       << "; size=" << value.getSize() << ')';
  // Written as one string, so a field width set on the caller's stream pads the whole text, not
  // just its first piece.
  return out << text.str();
}

int TextParamsMarshaller::SizeOf(const TextParams& value) {
  // Text "Hi" in font "Arial" takes 4 + 2 + 4 + 5 + 8 = 23 bytes.
  return static_cast<int>(4 + value.getText().size() + 4 + value.getFont().size() + 8);
}

void TextParamsMarshaller::Encode(const std::shared_ptr<ByteStream>& stream,
                                  const TextParams& value,
                                  const std::shared_ptr<kelpa::wirro::ConnectionHandler>&) {
  WriteString(*stream, value.getText());
  WriteString(*stream, value.getFont());
  const double size = value.getSize();
  stream->Write(&size, sizeof size);
}

TextParams TextParamsMarshaller::Decode(const std::shared_ptr<ByteStream>& stream,
                                        const std::shared_ptr<kelpa::wirro::ConnectionHandler>&) {
  TextParams value;
  value.setText(ReadString(*stream));
  value.setFont(ReadString(*stream));
  double size;
  std::memcpy(&size, stream->Read(sizeof size), sizeof size);
  value.setSize(size);
  return value;
}

}  // namespace tarn::iface::facet
