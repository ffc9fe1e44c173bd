// The code page's text and UTF-8, the host's encoding: each well-formed
// sequence at the edges of its length, and the first ill-formed one past them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "AnsiText.h"

namespace {

// When text holds no value, the bytes are ill-formed and Utf8ToUnicode must return nullopt.
struct Utf8Case {
  const char* what;
  std::string bytes;
  std::optional<std::u16string> text;
};

// The cases pair each boundary of a sequence length with the nearest input just outside it.
const Utf8Case kUtf8[] = {
    {"empty", "", u""},
    {"ASCII", "abc", u"abc"},
    {"the last one-byte character", "\x7F", u"\u007F"},
    {"a lone continuation byte", "\x80", std::nullopt},
    {"the first two-byte character", "\xC2\x80", u"\u0080"},
    {"an overlong two-byte form", "\xC1\xBF", std::nullopt},
    {"a two-byte form cut short", "caf\xC3", std::nullopt},
    {"the last two-byte character", "\xDF\xBF", u"\u07FF"},
    {"an overlong three-byte form", "\xE0\x9F\xBF", std::nullopt},
    {"the first three-byte character", "\xE0\xA0\x80", u"\u0800"},
    {"the last character before the surrogates", "\xED\x9F\xBF", u"\uD7FF"},
    {"a surrogate", "\xED\xA0\x80", std::nullopt},
    {"the first character after the surrogates", "\xEE\x80\x80", u"\uE000"},
    {"a continuation byte missing", "\xE2\x82" "A", std::nullopt},
    {"the first four-byte character", "\xF0\x90\x80\x80", u"\U00010000"},
    {"the last character", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"one past the last character", "\xF4\x90\x80\x80", std::nullopt},
    {"a lead byte past any character", "\xF5\x80\x80\x80", std::nullopt},
};

TEST(Utf8, DecodesWellFormedTextAndRefusesTheRest) {
  for (const Utf8Case& c : kUtf8) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(winhost::Utf8ToUnicode(c.bytes), c.text);
    // Only accepted bytes have text to encode, so the round trip back to the same bytes is checked
    // just for them.
    if (c.text) {
      EXPECT_EQ(winhost::UnicodeToUtf8(*c.text), c.bytes);
    }
  }
}

// The full string decodes, but a view one byte shorter ends inside the two-byte character and must
// be refused.
TEST(Utf8, AViewThatEndsInsideACharacterIsRefused) {
  const std::string bytes = "caf\xC3\xA9";  // the view stops before the last byte
  EXPECT_EQ(winhost::Utf8ToUnicode(std::string_view(bytes.data(), bytes.size() - 1)), std::nullopt);
  EXPECT_EQ(winhost::Utf8ToUnicode(bytes), std::u16string(u"caf\u00E9"));
}

TEST(Utf8, EveryByteOfTheCodePageGoesToUtf8AndBack) {
  std::string all;
  // The loop covers the bytes from 1 to 255, so no zero byte is included.
  for (int b = 1; b < 256; ++b) all += char(b);
  // Code page to UTF-16, then to UTF-8 and back, must return to the same bytes. This shows that
  // every byte has a character that maps back to it exactly.
  const std::optional<std::u16string> back = winhost::Utf8ToUnicode(winhost::UnicodeToUtf8(winhost::AnsiToUnicode(all)));
  ASSERT_TRUE(back);
  EXPECT_EQ(winhost::UnicodeToAnsiExact(*back), all);
}

// UnicodeToAnsiExact refuses text holding any character outside the code page, while UnicodeToAnsi
// puts "?" in place of such a character.
TEST(Utf8, OnlyTheCodePagesCharactersHaveAnExactByte) {
  EXPECT_EQ(winhost::UnicodeToAnsiExact(u"\u20AC\u00FF\u0178"), std::string("\x80\xFF\x9F"));
  EXPECT_EQ(winhost::UnicodeToAnsiExact(u"a\u0438"), std::nullopt);  // Cyrillic
  EXPECT_EQ(winhost::UnicodeToAnsi(u"a\u0438"), "a?");
}

}  // namespace
