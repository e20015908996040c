// AnsiToWide and WideToAnsi on Windows: the calling thread's ANSI code page at each
// call (code pages 936 and 1252 through the thread locale), explicit lengths, the
// default character, and failures as empty texts.
#ifdef _WIN32
#include "trellis/model/CodePage.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>

#include "windows/ScopedThreadLocale.h"

namespace trellis {
namespace {

using testing::ChineseLocale;
using testing::EnglishLocale;
using testing::TScopedThreadLocale;

// The conversion finishes before the scope's destructor runs, so the result is built wholly under
// the given locale. The check is an EXPECT because a fatal gtest assertion cannot be used in a
// function that returns a value.
std::string NarrowUnder(LCID locale, const std::u16string& text) {
  TScopedThreadLocale scope(locale);
  EXPECT_TRUE(scope.Active());
  return WideToAnsi(text);
}

std::u16string WidenUnder(LCID locale, const std::string& bytes) {
  TScopedThreadLocale scope(locale);
  EXPECT_TRUE(scope.Active());
  return AnsiToWide(bytes);
}

struct TCase {
  std::u16string Text;
  std::string Under936;
  std::string Under1252;
};

TEST(CodePageWindows, NarrowsInTheThreadCodePageWithTheDefaultCharacterForMissingOnes) {
  // The explicit length 3 keeps the zero character inside the text; without it the constructor
  // would stop after "a". Under 936 a character such as U+8F6C takes two bytes and the slash one,
  // so two units give three bytes there and two under 1252.
  const TCase cases[] = {
      {u"", "", ""},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
      {u"\u2103", "\xA1\xE6", "?"},
      {u"\u98CE", "\xB7\xE7", "?"},
      {u"\u8F6C/", "\xD7\xAA/", "?/"},
      {u"\u20AC", "\x80", "\x80"},      // the euro sign is in both
      {u"\u0E01x", "?x", "?x"},         // Thai: in neither
      {std::u16string{u'a', char16_t(0xD800)}, "a?", "a?"},  // a lone surrogate
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(NarrowUnder(ChineseLocale, c.Text), c.Under936);
    EXPECT_EQ(NarrowUnder(EnglishLocale, c.Text), c.Under1252);
  }
}

struct TWidenCase {
  std::string Bytes;
  std::u16string Under936;
  std::u16string Under1252;
};

TEST(CodePageWindows, WidensInTheThreadCodePage) {
  // The same four bytes A1 E6 B7 E7 are two double-byte characters under 936 and four single-byte
  // ones under 1252.
  const TWidenCase cases[] = {
      {"", u"", u""},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xA1\xE6\xB7\xE7", u"\u2103\u98CE", u"\u00A1\u00E6\u00B7\u00E7"},
      {"\x80", u"\u20AC", u"\u20AC"},
  };
  for (const TWidenCase& c : cases) {
    EXPECT_EQ(WidenUnder(ChineseLocale, c.Bytes), c.Under936);
    EXPECT_EQ(WidenUnder(EnglishLocale, c.Bytes), c.Under1252);
  }
}

TEST(CodePageWindows, CodePageCharactersSurviveTheRoundTrip) {
  TScopedThreadLocale chinese(ChineseLocale);
  // Six double-byte characters and seven ASCII ones: 19 bytes become 13 units and must come back
  // as the same 19 bytes.
  const std::string text = "\xC7\xE7/\xB6\xE0\xD4\xC6 \xB6\xAB\xB1\xB1\xB7\xE7 ~ 10";
  EXPECT_EQ(WideToAnsi(AnsiToWide(text)), text);
}

TEST(CodePageWindows, FollowsTheThreadLocaleOfEachCallAndEachThread) {
  const std::u16string degrees = u"\u2103";
  TScopedThreadLocale chinese(ChineseLocale);
  EXPECT_EQ(WideToAnsi(degrees), "\xA1\xE6");
  {
    // The inner scope hides the outer one only until the brace closes, and the next check needs
    // 936 back in force.
    TScopedThreadLocale english(EnglishLocale);
    EXPECT_EQ(WideToAnsi(degrees), "?");
  }
  EXPECT_EQ(WideToAnsi(degrees), "\xA1\xE6");
  std::string onOtherThread;
  std::thread other([&] { onOtherThread = NarrowUnder(EnglishLocale, degrees); });
  // The join must come before the read of onOtherThread, which the other thread writes. The last
  // check then shows that the other thread's locale did not reach this one.
  other.join();
  EXPECT_EQ(onOtherThread, "?");
  EXPECT_EQ(WideToAnsi(degrees), "\xA1\xE6");
}

TEST(CodePageWindows, LengthsTheSystemCannotTakeGiveEmptyTexts) {
  // One more than an int can count. The buffer holds a single character, so the length has to be
  // refused before the text is read.
  const std::size_t tooLong = static_cast<std::size_t>(INT_MAX) + 1;
  EXPECT_EQ(AnsiToWide("a", tooLong), u"");
  EXPECT_EQ(WideToAnsi(u"a", tooLong), "");
  EXPECT_EQ(AnsiToWide(nullptr, 3), u"");
  EXPECT_EQ(WideToAnsi(nullptr, 3), "");
}

}  // namespace
}  // namespace trellis
#endif
