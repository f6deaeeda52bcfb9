// SPDX-License-Identifier: Apache-2.0
// JSON string literals: what must be escaped is, in the one form every JSON
// text of the libraries uses, and nothing else is touched (UTF-8 passes
// through byte for byte).
#include "wirro/detail/Json.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using tarn::kelpa::wirro::detail::JsonString;

TEST(JsonString, EscapesQuotesBackslashesAndControlCharactersOnly) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    std::string_view literal;
  } cases[] = {
      {""sv, R"("")"sv},
      {"plain text"sv, R"("plain text")"sv},
      {R"(say "hi")"sv, R"("say \"hi\"")"sv},
      {R"(C:\jobs\a)"sv, R"("C:\\jobs\\a")"sv},
      {R"(\")"sv, R"("\\\"")"sv},
      {"line\nnext\ttab\r"sv, R"("line\u000anext\u0009tab\u000d")"sv},
      {"\x01\x1f"sv, R"("\u0001\u001f")"sv},
      {"a\0b"sv, R"("a\u0000b")"sv},
      // The first byte past the control characters, and DEL, stay as they are.
      {" \x7f"sv, "\" \x7f\""sv},
      // Multi-byte UTF-8 (two, three and four bytes) is copied, not escaped.
      {"Farbe \xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8"sv,
       "\"Farbe \xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8\""sv},
      // A stray byte of a broken sequence too: the text is the caller's.
      {"\xff\xc3"sv, "\"\xff\xc3\""sv},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonString(c.text), c.literal) << "text of " << c.text.size() << " bytes";
  }
}

}  // namespace
