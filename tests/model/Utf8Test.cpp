#include "trellis/model/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace trellis {
namespace {

struct DecodeCase {
  std::string bytes;
  std::u16string text;
};

TEST(Utf8, DecodesWellFormedAndReplacesEachIllFormedPart) {
  const DecodeCase cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE4\xB8\xAD", u"\u4E2D"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\x80", u"\uFFFD"},                        // stray continuation byte
      {"\xC3", u"\uFFFD"},                        // truncated at the end
      {"\xE4\xB8x", u"\uFFFDx"},                  // truncated before ASCII: one replacement
      {"\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong lead is never valid
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},    // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},    // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.bytes), c.text) << c.bytes;
}

// ASCII is copied in blocks: a sequence or an ill-formed byte at each place in and
// around a block decodes as it does alone.
TEST(Utf8, DecodesAtEveryPlaceAroundAsciiBlocks) {
  const DecodeCase inserts[] = {
      {"\xC3\xA9", u"\u00E9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xE4\xB8", u"\uFFFD"},
      {"\x80", u"\uFFFD"},
  };
  for (const auto& insert : inserts) {
    for (std::size_t before = 0; before <= 33; ++before) {
      const std::string bytes = std::string(before, 'a') + insert.bytes + std::string(before % 19, 'b');
      const std::u16string text = std::u16string(before, u'a') + insert.text + std::u16string(before % 19, u'b');
      ASSERT_EQ(Utf8ToUtf16(bytes), text) << before << " " << insert.bytes;
    }
  }
}

// Runs of three-byte sequences are decoded in blocks where the processor allows: every
// unit from U+0800 to U+FFFF decodes in one long run, and a sequence that is not one
// of them, at each place in and around a block, decodes as it does alone.
TEST(Utf8, DecodesRunsOfThreeByteSequences) {
  std::u16string all;
  for (char32_t unit = 0x800; unit <= 0xFFFF; ++unit)
    if (unit < 0xD800 || unit > 0xDFFF) all.push_back(static_cast<char16_t>(unit));
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(all)), all);

  const DecodeCase inserts[] = {
      {"x", u"x"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xE4\xB8", u"\uFFFD"},                  // truncated before the next lead
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong
      {"\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD"},  // overlong, just below U+0800
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xED\x9F\xBF", u"\uD7FF"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\x80", u"\uFFFD"},
  };
  const std::string kana = "\xE3\x81\x82";  // U+3042
  for (const auto& insert : inserts) {
    for (std::size_t before = 0; before <= 12; ++before) {
      std::string bytes;
      std::u16string text;
      const std::size_t after = 7 + before % 5;
      for (std::size_t i = 0; i < before + after; ++i) {
        if (i == before) {
          bytes += insert.bytes;
          text += insert.text;
        }
        bytes += kana;
        text += u'\u3042';
      }
      ASSERT_EQ(Utf8ToUtf16(bytes), text) << before << " " << insert.bytes;
    }
  }
}

TEST(Utf8, EncodesPairsAndReplacesLoneSurrogates) {
  EXPECT_EQ(Utf16ToUtf8(u"\u00E9\u4E2D\U0001F600"), "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xDC00), u'a'}), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  for (char32_t scalar = 0; scalar <= 0x10FFFF; ++scalar) {
    if (scalar >= 0xD800 && scalar <= 0xDFFF) continue;
    std::u16string text;
    if (scalar < 0x10000) {
      text.push_back(static_cast<char16_t>(scalar));
    } else {
      text.push_back(static_cast<char16_t>(0xD800 + ((scalar - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF)));
    }
    const std::string bytes = Utf16ToUtf8(text);
    ASSERT_EQ(FindInvalidUtf8(bytes), std::string::npos) << std::hex << static_cast<unsigned>(scalar);
    ASSERT_EQ(Utf8ToUtf16(bytes), text) << std::hex << static_cast<unsigned>(scalar);
  }
}

TEST(Utf8, FindsTheFirstIllFormedByte) {
  EXPECT_EQ(FindInvalidUtf8("abc"), std::string::npos);
  EXPECT_EQ(FindInvalidUtf8("ab\xC3\xA9\x80"), 4u);
  EXPECT_EQ(FindInvalidUtf8("\xE4\xB8"), 0u);
}

}  // namespace
}  // namespace trellis
