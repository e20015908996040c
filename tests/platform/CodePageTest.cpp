/*
 * Checks conversion between UTF-16 text and bytes in the code page of the calling thread's locale.
 * The tests put a TScopedThreadLocale in place, directly or through a helper, and convert while it
 * is alive, because the code page is taken from the thread and not passed as an argument. Tables
 * of fixed cases come first, then round trips over whole code pages, then locale changes, reused
 * converter objects, parallel threads and long texts. WideToAnsi and AnsiToWide also serve as the
 * reference that TThreadCodePage objects are compared with.
 */
#include "trellis/model/CodePage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/ScopedThreadLocale.h"
#include "trellis/model/Utf8.h"

namespace trellis {
namespace {

using testing_support::TScopedThreadLocale;

constexpr const char* Gbk = "zh_CN.GBK";  // code page 936
constexpr const char* Utf8 = "en_US.UTF-8";
constexpr const char* Plain = "C";  // codeset ANSI_X3.4-1968

// Takes integers so that a byte above 0x7F needs no cast at the call, and so that a following
// letter or digit cannot be absorbed into a hex escape, as it can inside a string literal.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (const int byte : bytes) text.push_back(static_cast<char>(byte));
  return text;
}

struct TNarrowCase {
  std::u16string Text;
  std::string UnderGbk;
  std::string UnderUtf8;
  std::string UnderPlain;
};

// The locale holds for this one conversion and ends with the scope on return. A locale that is not
// active is reported with EXPECT_TRUE, since the ASSERT macros cannot be used in a function that
// returns a value.
std::string NarrowUnder(const char* locale, const std::u16string& text) {
  TScopedThreadLocale scope(locale);
  EXPECT_TRUE(scope.Active()) << scope.Missing();
  return WideToAnsi(text);
}

TEST(CodePage, NarrowsInTheThreadCodePageWithTheDefaultCharacterForMissingOnes) {
  // Texts with an embedded NUL are given an explicit length of 3, otherwise they would end after
  // the "a". A lone surrogate becomes "?" in code page 936 and ASCII, but the bytes EF BF BD,
  // which encode U+FFFD, under UTF-8.
  const TNarrowCase cases[] = {
      {u"", "", "", ""},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
      {u"\u2103", Bytes({0xA1, 0xE6}), "\xE2\x84\x83", "?"},
      {u"\u98CE", Bytes({0xB7, 0xE7}), "\xE9\xA3\x8E", "?"},
      {u"\u8F6C", Bytes({0xD7, 0xAA}), "\xE8\xBD\xAC", "?"},
      {u"\u0E01/", "?/", "\xE0\xB8\x81/", "?/"},                      // Thai: outside code page 936
      {u"\U0001F600", "?", "\xF0\x9F\x98\x80", "?"},                  // a pair is one character
      {std::u16string{char16_t(0xD800), u'a'}, "?a", "\xEF\xBF\xBD" "a", "?a"},  // lone surrogates
      {std::u16string{u'a', char16_t(0xDC00)}, "a?", "a\xEF\xBF\xBD", "a?"},
      {std::u16string{u'a', char16_t(0xD800)}, "a?", "a\xEF\xBF\xBD", "a?"},   // cut at the end
  };
  for (const TNarrowCase& c : cases) {
    EXPECT_EQ(NarrowUnder(Gbk, c.Text), c.UnderGbk) << Utf16ToUtf8(c.Text);
    EXPECT_EQ(NarrowUnder(Utf8, c.Text), c.UnderUtf8) << Utf16ToUtf8(c.Text);
    EXPECT_EQ(NarrowUnder(Plain, c.Text), c.UnderPlain) << Utf16ToUtf8(c.Text);
  }
}

// The member Bytes hides the function of that name only inside this struct, so the table below can
// still call the function.
struct TWidenCase {
  std::string Bytes;
  std::u16string Text;
};

TEST(CodePage, WidensUnderCodePage936ReplacingWhatDoesNotDecode) {
  TScopedThreadLocale scope(Gbk);
  ASSERT_TRUE(scope.Active()) << scope.Missing();
  // Only the byte that fails is replaced, and decoding resumes right after it: 81 20 41 gives
  // U+FFFD, then the space and "A" as themselves.
  const TWidenCase cases[] = {
      {"", u""},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {Bytes({0x33, 0xA1, 0xE6, 0x7E, 0x31, 0x30, 0xA1, 0xE6}), u"3\u2103~10\u2103"},
      {Bytes({0xB7, 0xE7}), u"\u98CE"},
      {Bytes({0x81}), u"\uFFFD"},               // a lead byte cut off at the end
      {Bytes({0x81, 0x20, 0x41}), u"\uFFFD A"},  // a lead byte before a byte that cannot follow it
      {Bytes({0xFF, 0x41}), u"\uFFFDA"},
  };
  for (const TWidenCase& c : cases) EXPECT_EQ(AnsiToWide(c.Bytes), c.Text) << c.Bytes;
}

TEST(CodePage, WidensUnderUtf8ExactlyAsTheEngineDecodesUtf8) {
  TScopedThreadLocale scope(Utf8);
  ASSERT_TRUE(scope.Active()) << scope.Missing();
  // Mostly malformed input: stray and cut-off sequences, overlong forms, an encoded surrogate and
  // a value above U+10FFFF. The expected text comes from Utf8ToUtf16, so the test holds the two
  // decoders to the same number of replacements.
  const std::string cases[] = {
      "",
      std::string("a\0b", 3),
      "\xE2\x84\x83\xF0\x9F\x98\x80",
      "\x80",
      "\xC3",
      "\xE4\xB8x",
      "\xC0\xAF",
      "\xE0\x80\xAF",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xF0\x9F\x98",
      "a\xFF" "b\xFE",
  };
  for (const std::string& bytes : cases) EXPECT_EQ(AnsiToWide(bytes), Utf8ToUtf16(bytes)) << bytes;
}

// The plain C locale is ASCII: every byte from 0x80 up fails to decode on its own.
TEST(CodePage, WidensUnderThePlainLocaleAsAscii) {
  TScopedThreadLocale scope(Plain);
  ASSERT_TRUE(scope.Active());
  EXPECT_EQ(AnsiToWide(std::string("az\x7F")), u"az\x7F");
  EXPECT_EQ(AnsiToWide(Bytes({0xC3, 0xA9, 0x41})), u"\uFFFD\uFFFDA");
}

TEST(CodePage, EveryCharacterOfCodePage936RoundTrips) {
  TScopedThreadLocale scope(Gbk);
  ASSERT_TRUE(scope.Active()) << scope.Missing();
  for (int byte = 0; byte < 0x80; ++byte) {
    const std::string single(1, static_cast<char>(byte));
    ASSERT_EQ(WideToAnsi(AnsiToWide(single)), single) << byte;
  }
  int decoded = 0;
  // Tries 126 lead bytes with 191 trail bytes, 24066 pairs. Pairs that do not decode to exactly
  // one valid unit are skipped, which is why the count of decoded ones is checked afterwards.
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      const std::string pair = Bytes({lead, trail});
      const std::u16string wide = AnsiToWide(pair);
      if (wide.size() != 1 || wide[0] == u'\uFFFD') continue;
      ++decoded;
      ASSERT_EQ(WideToAnsi(wide), pair) << std::hex << lead << ' ' << trail;
    }
  }
  EXPECT_GT(decoded, 20000);  // the iteration did reach the code page's characters
}

TEST(CodePage, EveryByteOfASingleByteCodePageRoundTrips) {
  TScopedThreadLocale scope("en_US.ISO-8859-1");
  ASSERT_TRUE(scope.Active()) << scope.Missing();
  std::string all;
  for (int byte = 0; byte < 0x100; ++byte) all.push_back(static_cast<char>(byte));
  EXPECT_EQ(WideToAnsi(AnsiToWide(all)), all);
  EXPECT_EQ(WideToAnsi(u"\u00E9\u2103"), "\xE9?");
}

// Returning to code page 936 after UTF-8 would expose a converter kept from an earlier call, and
// the last check would expose a locale leaking in from the other thread.
TEST(CodePage, FollowsTheThreadLocaleAtEachCall) {
  const std::u16string degrees = u"\u2103";
  EXPECT_EQ(NarrowUnder(Gbk, degrees), Bytes({0xA1, 0xE6}));
  EXPECT_EQ(NarrowUnder(Utf8, degrees), "\xE2\x84\x83");
  EXPECT_EQ(NarrowUnder(Gbk, degrees), Bytes({0xA1, 0xE6}));
  std::string otherThread;
  std::thread([&] { otherThread = NarrowUnder(Utf8, degrees); }).join();
  EXPECT_EQ(otherThread, "\xE2\x84\x83");
  EXPECT_EQ(NarrowUnder(Gbk, degrees), Bytes({0xA1, 0xE6}));
}

TEST(CodePage, KnowsWhetherTheThreadCodePageIsUtf8) {
  const auto isUtf8Under = [](const char* locale) {
    TScopedThreadLocale scope(locale);
    EXPECT_TRUE(scope.Active()) << scope.Missing();
    // The object is built and asked while the scope is still alive; the result is computed before
    // the scope is destroyed.
    return TThreadCodePage().IsUtf8();
  };
  EXPECT_TRUE(isUtf8Under(Utf8));
  EXPECT_TRUE(isUtf8Under("de_DE.UTF-8"));
  EXPECT_FALSE(isUtf8Under(Gbk));
  EXPECT_FALSE(isUtf8Under("en_US.ISO-8859-1"));
  EXPECT_FALSE(isUtf8Under(Plain));
  bool otherThread = false;
  std::thread([&] { otherThread = isUtf8Under(Utf8); }).join();
  EXPECT_TRUE(otherThread);
  EXPECT_FALSE(isUtf8Under(Gbk));
}

// One object serves a run of conversions both ways, each the same as a conversion
// of its own, under a codeset that needs converters and under the two that do not;
// two objects alive at once on one thread each take converters of their own.
TEST(CodePage, ARunOfConversionsGivesWhatEachConversionGives) {
  const std::u16string texts[] = {u"\u4E1C\u5317/\u98CE", u"", u"ascii 12", u"\u2103~\u00E9\U0001F600",
                                  std::u16string{char16_t{0xD800}, u'x'}};  // a lone surrogate
  for (const char* locale : {Gbk, Utf8, Plain}) {
    TScopedThreadLocale scope(locale);
    ASSERT_TRUE(scope.Active()) << scope.Missing();
    TThreadCodePage run;
    TThreadCodePage other;
    for (const std::u16string& text : texts) {
      const std::string narrow = WideToAnsi(text);
      EXPECT_EQ(run.ToAnsi(text), narrow) << locale;
      // The narrow bytes are widened against AnsiToWide, not against the original text, because
      // characters replaced by "?" do not come back.
      EXPECT_EQ(run.ToWide(narrow), AnsiToWide(narrow)) << locale;
      EXPECT_EQ(other.ToAnsi(text), narrow) << locale;
      // The added FF makes the run meet undecodable input, so the next text also shows that
      // nothing is left over from it.
      EXPECT_EQ(run.ToWide(narrow + "\xFF"), AnsiToWide(narrow + "\xFF")) << locale;
    }
  }
}

TEST(CodePage, ThreadsConvertAtOnceEachInItsOwnCodePage) {
  const char* locales[] = {Gbk, Utf8, Gbk, Utf8, Plain};
  const std::string expected[] = {Bytes({0xA1, 0xE6}), "\xE2\x84\x83", Bytes({0xA1, 0xE6}), "\xE2\x84\x83", "?"};
  bool allMatched[5] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 5; ++t) {
    // The index is captured by value because the loop changes it while threads run. Each thread
    // writes only its own element of allMatched, which is read after the joins.
    threads.emplace_back([&, t] {
      TScopedThreadLocale scope(locales[t]);
      bool matched = scope.Active();
      for (int i = 0; i < 500 && matched; ++i) {
        // Thread 4 runs in the plain locale, where the character has already become "?" and widens
        // to "?" again.
        matched = WideToAnsi(u"\u2103") == expected[t] && AnsiToWide(expected[t]) == (t == 4 ? u"?" : u"\u2103");
      }
      allMatched[t] = matched;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 5; ++t) EXPECT_TRUE(allMatched[t]) << locales[t];
}

TEST(CodePage, LongTextsGrowTheirBuffers) {
  TScopedThreadLocale scope(Utf8);
  ASSERT_TRUE(scope.Active()) << scope.Missing();
  std::u16string wide;
  std::string narrow;
  // Each round adds 4 UTF-16 units and 8 bytes, 20000 units and 40000 bytes in all.
  for (int i = 0; i < 5000; ++i) {
    wide.append(u"\u2103a\U0001F600");
    narrow.append("\xE2\x84\x83" "a\xF0\x9F\x98\x80");
  }
  EXPECT_EQ(WideToAnsi(wide), narrow);
  EXPECT_EQ(AnsiToWide(narrow), wide);
  std::string invalid(5000, '\xFF');
  EXPECT_EQ(AnsiToWide(invalid), std::u16string(5000, u'\uFFFD'));
}

// Long texts go to the converter in pieces: characters of two bytes, surrogate pairs
// and characters the code page lacks are placed across every piece boundary.
TEST(CodePage, LongTextsConvertAcrossPieceBoundariesUnderCodePage936) {
  TScopedThreadLocale scope(Gbk);
  ASSERT_TRUE(scope.Active()) << scope.Missing();
  std::u16string wide, roundTrip;
  std::string narrow, gbk;
  for (int run = 0; run < 300; ++run) {
    // Zero to six letters of filler shift the characters that follow, so they fall at varying
    // offsets. Run 8, for example, adds one "a", then U+2103 and a surrogate pair, which narrow to
    // 61 A1 E6 3F.
    const std::u16string ascii(static_cast<std::size_t>(run % 7), u'a');
    wide += ascii + u"\u2103\U0001F600";
    narrow += std::string(ascii.size(), 'a') + Bytes({0xA1, 0xE6}) + "?";
    // Uses FF where the narrowed text has "?", since "?" would decode as itself and never exercise
    // the replacement by U+FFFD.
    gbk += std::string(ascii.size(), 'a') + Bytes({0xA1, 0xE6, 0xFF});
    roundTrip += ascii + u"\u2103\uFFFD";
  }
  EXPECT_EQ(WideToAnsi(wide), narrow);
  EXPECT_EQ(AnsiToWide(gbk), roundTrip);
  const std::u16string missing(3000, u'\u0E01');  // Thai: not in code page 936
  EXPECT_EQ(WideToAnsi(missing), std::string(3000, '?'));
}

}  // namespace
}  // namespace trellis
