// The document reader: error codes with the inputs that raise them, the lenient
// forms and what strict mode makes of them, literals, number kinds and ranges,
// escapes, partial reads, the depth limit, and the member tables of the objects read,
// also of those a run leaves open when it stops and that a later run goes on with.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/TreeChecks.h"
#include "support/WidenedReading.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/Reader.h"
#include "trellis/reading/detail/Tokenizer.h"

namespace trellis {
namespace {

// The written form of a read, or "nil" when it gave nothing.
std::string Show(const TJsonRef& value) { return value ? Utf16ToUtf8(value->ToJsonText(false, false)) : "nil"; }

// The text as UTF-8 bytes when UTF-8 holds it (it has no lone surrogate).
bool AsBytes(std::u16string_view text, std::string& bytes) {
  bytes = Utf16ToUtf8(text);
  return Utf8ToUtf16(bytes) == text;
}

// Every read of a table is also read over its UTF-8 bytes, which must agree.
TJsonRef Read(std::u16string_view text, bool strict, bool partial = true) {
  TJsonRef value = TJsonValue::ParseText(text, strict, partial, TJsonRef(), poNone, TJsonRef(), skNull);
  if (std::string bytes; AsBytes(text, bytes)) {
    EXPECT_EQ(testing::ExactText(ParseTextUtf8(bytes, strict, partial)), testing::ExactText(value)) << bytes;
  }
  return value;
}

// ParseJson, checked over the bytes as every read here is: the tables below use it.
TJsonRef ParseJson(std::u16string_view text) { return Read(text, false); }

TJsonParseError ErrorOf(std::u16string_view text, bool strict) {
  TJsonTokenizer tokenizer;
  TJsonValue::ParseWithTokenizer(tokenizer, text, strict, TJsonRef(), poNone, TJsonRef(), skNull);
  if (std::string bytes; AsBytes(text, bytes)) {
    TJsonTokenizer overBytes;
    ReadDialectDocument(overBytes, bytes, strict);
    EXPECT_EQ(overBytes.ErrorCode, tokenizer.ErrorCode) << bytes;
  }
  return tokenizer.ErrorCode;
}

std::u16string Nested(int depth, std::u16string_view inner) {
  return std::u16string(static_cast<std::size_t>(depth), u'[') + std::u16string(inner) +
         std::u16string(static_cast<std::size_t>(depth), u']');
}

struct ErrorCase {
  std::u16string text;
  bool strict;
  TJsonParseError expected;
};

TEST(Parser, ErrorCodes) {
  const ErrorCase cases[] = {
      {u"[1}", false, peArraySeparator},
      {u"[1 2]", false, peArraySeparator},
      {u"[1", false, peArraySeparator},  // the terminator meets the separator rule
      {u"{'a' 1}", false, peColonExpected},
      {u"{'a'", false, peColonExpected},
      {u"{'a':1 'b':2}", false, peMemberSeparator},
      {u"{'a':1", false, peMemberSeparator},
      {u"{,}", false, peBadNameStart},
      {u"{", false, peBadNameStart},
      {u"{a:1}", true, peBadNameStart},
      {u"{\u00e9:1}", true, peBadNameStart},
      {u"{\u0100x:1}", true, peBadNameStart},  // also from U+0100 up
      {u"/x", false, peBadComment},
      {u"1 /", false, peBadComment},
      {u"'\\uZZZZ'", false, peBadCharacter},
      {u"'\\x4", false, peBadCharacter},  // the text ends inside the escape
      {u"'\\u12", false, peBadCharacter},
      {u"abc", true, peBadCharacter},
      {u"[1,,2]", true, peBadCharacter},
      {u"1-2", true, peBadCharacter},
      {u"'abc", false, peUnexpectedEnd},
      {u"{'ab", false, peUnexpectedEnd},
      {u"'ab\\", false, peUnexpectedEnd},
      {u"// only a comment", false, peUnexpectedEnd},
      {u"[1 /* never closed", false, peUnexpectedEnd},
      {Nested(32, u"1"), false, peTooDeep},
      {u"[1]", true, peNone},
      {u"1 /* trailing, never closed", false, peNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf(c.text, c.strict), c.expected) << Utf16ToUtf8(c.text) << (c.strict ? " (strict)" : "");
}

struct DocumentCase {
  std::u16string text;
  std::string lenient;  // the written form of what ParseJson gives
  std::string strict;   // the same with strict mode
};

TEST(Parser, LenientFormsAndStrictMode) {
  const DocumentCase cases[] = {
      {u"", R"("")", "nil"},
      {u" \t\r\n ", R"("")", "nil"},
      {u"/* c */", R"("")", "nil"},
      {u"// c", "nil", "nil"},
      {u"1 // c", "1", "1"},
      {u"1 /* c */", "1", "1"},
      {u"[1 // c", "nil", "nil"},
      {u"/* a **/ 1", "1", "1"},  // a run of stars still closes the comment
      {u"/***/[2 /* x ***/]", "[2]", "[2]"},
      {u"/*x*/{/*x*/'a'/*x*/:/*x*/1/*x*/,/*x*/}//x", R"({"a":1})", R"({"a":1})"},
      {u"{a b: 1}", R"({"a b":1})", "nil"},
      {u"{a : 1}", R"({"a ":1})", "nil"},
      {u"{'a':'x'}", R"({"a":"x"})", R"({"a":"x"})"},
      {u"{\u00e9:1}", "{\"\xC3\xA9\":1}", "nil"},
      {u"{'a':1,}", R"({"a":1})", R"({"a":1})"},
      {u"[1,]", "[1]", "[1]"},
      {u"[1,,2]", R"([1,"",2])", "nil"},
      {u"[,]", R"([""])", "nil"},
      {u"[ a , b ]", R"(["a","b"])", "nil"},
      {u"[hello world]", R"(["hello world"])", "nil"},
      {u"{'k': v w , 'l':x}", R"({"l":"x","k":"v w"})", "nil"},  // member order is hash order
      {u"abc, def", R"("abc, def")", "nil"},
      {u"+1", R"("+1")", "nil"},
      {u".5", R"(".5")", "nil"},
      {u"\"a'b\"", R"("a'b")", R"("a'b")"},
      {u"'it\\'s'", R"("it's")", R"("it's")"},
      {u"'\\u0041\\x42\\q'", R"("ABq")", R"("ABq")"},
      {u"'a\\/b'", R"("a/b")", R"("a/b")"},
      {u"'\\uZZZZ'", "nil", "nil"},
      {u"'abc", "nil", "nil"},
      {u"{'a\\u0000b':1}", R"({"a\u0000b":1})", R"({"a\u0000b":1})"},  // a name keeps its zero units
      {u"(1)", "1", "1"},
      {u"[( a]", R"([" a"])", "nil"},  // the value starts right after the "(", its blanks kept
      {u"null", "null", "null"},
      {u"true", "true", "true"},
      {u"false", "false", "false"},
      {u"[null,true,false]", "[null,true,false]", "[null,true,false]"},
      {u"Null", R"("Null")", "nil"},
      {u"TRUE", R"("TRUE")", "nil"},
      {u"nul", R"("nul")", "nil"},
      {u"nullx", R"("nullx")", "nil"},
      {u"true_1", R"("true_1")", "nil"},
      {u"fals", R"("fals")", "nil"},
      {u"[true.x]", R"(["true.x"])", "nil"},
      {u"null1", "null", "null"},  // null, then trailing content
      {u"1.2.3", R"("1.2.3")", "nil"},
      {u"--1", R"("--1")", "nil"},
      {u"-", R"("-")", "nil"},
      {u"1e", R"("1e")", "nil"},
      {u"1e5.5", R"("1e5.5")", "nil"},
      {u"[1-2]", R"(["1-2"])", "nil"},
      // A token that goes on after a well-formed start is one bare word.
      {u"12345678e", R"("12345678e")", "nil"},
      {u"[1234.5678-9]", R"(["1234.5678-9"])", "nil"},
      {u"[123:4]", "nil", "nil"},
      {u"[1234\u0130]", "nil", "nil"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(ParseJson(c.text)), c.lenient) << Utf16ToUtf8(c.text);
    EXPECT_EQ(Show(Read(c.text, true)), c.strict) << Utf16ToUtf8(c.text) << " (strict)";
  }
}

TEST(Parser, TrailingContentOnlyWithPartial) {
  const std::u16string texts[] = {u"null1", u"(1)", u"1 2", u"[1]]", u"{}x"};
  for (const auto& text : texts) {
    EXPECT_TRUE(Read(text, false, true)) << Utf16ToUtf8(text);
    EXPECT_FALSE(Read(text, false, false)) << Utf16ToUtf8(text);
  }
  EXPECT_EQ(Show(Read(u"[1] /* c */ // d", false, false)), "[1]");
  // A zero unit inside the text ends it like the end of the text.
  EXPECT_EQ(Show(Read(std::u16string(u"[1]\0junk", 8), false, false)), "[1]");
  EXPECT_EQ(Show(Read(std::u16string(u"ab\0cd", 5), false, false)), R"("ab")");
}

TEST(Parser, StringValuesKeepZeroUnits) {
  const TJsonRef value = ParseJson(u"'a\\u0000b'");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->ToText(), std::u16string(u"a\0b", 3));
  // Raw control characters and line breaks are text inside quotes.
  EXPECT_EQ(ParseJson(u"'a\n\tb'")->ToText(), u"a\n\tb");
  EXPECT_EQ(ParseJson(u"\"\\b\\f\\n\\r\\t\"")->ToText(), u"\b\f\n\r\t");
  // A bare word stops at its first zero unit and loses trailing spaces, CR and LF, not tabs.
  EXPECT_EQ(ParseJson(u"ab\\u0000cd")->ToText(), u"ab");
  EXPECT_EQ(ParseJson(u"ab \r\n")->ToText(), u"ab");
  EXPECT_EQ(ParseJson(u"ab\t")->ToText(), u"ab\t");
  EXPECT_EQ(ParseJson(u"\u4e2d\u6587")->ToText(), u"\u4e2d\u6587");
}

// Quoted texts and names are scanned in blocks: an escape, the other quote or the
// closing quote at every place in and around a block ends or continues the run as
// it should, in values and in names alike.
TEST(Parser, QuotedRunsEndAtEveryPlace) {
  struct Insert {
    std::u16string text;      // inside double quotes
    std::u16string expected;  // what it reads as
  };
  const Insert inserts[] = {
      {u"\\\"", u"\""},
      {u"\\\\", u"\\"},
      {u"'", u"'"},
      {u"\\u4e2d", u"\u4e2d"},
      {u"", u""},
  };
  for (const auto& insert : inserts) {
    for (std::size_t before = 0; before <= 19; ++before) {
      const std::u16string head(before, u'a');
      const std::u16string tail(before % 11, u'B');
      const std::u16string quoted = u"\"" + head + insert.text + tail + u"\"";
      const std::u16string expected = head + insert.expected + tail;
      const TJsonRef value = ParseJson(quoted);
      ASSERT_TRUE(value) << Utf16ToUtf8(quoted);
      EXPECT_EQ(value->ToText(), expected) << Utf16ToUtf8(quoted);
      const TJsonRef object = ParseJson(u"{" + quoted + u":1}");
      ASSERT_TRUE(object) << Utf16ToUtf8(quoted);
      EXPECT_TRUE(TJsonValue::Of(object)->ToTable()->GetMember(expected)) << Utf16ToUtf8(quoted);
    }
  }
  // A raw zero unit inside quotes ends the text: the string is unfinished.
  EXPECT_FALSE(ParseJson(std::u16string(u"\"abcdefghij\0klm\"", 16)));
}

struct NumberCase {
  std::u16string text;
  TJsonValueKind kind;
  std::int64_t integerOrCount;  // the integer, or the currency in ten-thousandths
  double real;                  // the double
};

TEST(Parser, NumberKindsAndRanges) {
  constexpr std::int64_t Max64 = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t Min64 = std::numeric_limits<std::int64_t>::min();
  constexpr double Inf = std::numeric_limits<double>::infinity();
  const NumberCase cases[] = {
      {u"12", skInteger, 12, 0},
      {u"42", skInteger, 42, 0},
      {u"-7", skInteger, -7, 0},
      {u"007", skInteger, 7, 0},
      {u"-0", skInteger, 0, 0},
      {u"9223372036854775807", skInteger, Max64, 0},
      {u"1234567890123456789", skInteger, 1234567890123456789, 0},
      {u"12345678901234.5678", skCurrency, 123456789012345678, 0},
      {u"-9223372036854775808", skInteger, Min64, 0},
      {u"2.5", skCurrency, 25000, 0},
      {u"1.5", skCurrency, 15000, 0},
      {u"1.1234", skCurrency, 11234, 0},
      {u"-0.0001", skCurrency, -1, 0},
      {u"3.", skCurrency, 30000, 0},
      {u"-.5", skCurrency, -5000, 0},
      {u"922337203685477.5807", skCurrency, Max64, 0},
      {u"-922337203685477.5808", skCurrency, Min64, 0},
      {u"1.12345", skDouble, 0, 1.12345},
      {u"0.12345", skDouble, 0, 0.12345},
      {u"1e2", skDouble, 0, 100},
      {u"1e3", skDouble, 0, 1000},
      {u"1.5E-2", skDouble, 0, 0.015},
      {u"1E+2", skDouble, 0, 100},
      // Out of the 64-bit range: the nearest double, never truncated digits.
      {u"9223372036854775808", skDouble, 0, 9223372036854775808.0},
      {u"-9223372036854775809", skDouble, 0, -9223372036854775809.0},
      {u"123456789012345678901234567890", skDouble, 0, 123456789012345678901234567890.0},
      {u"922337203685477.5808", skDouble, 0, 922337203685477.5808},
      {u"922337203685477580.7", skDouble, 0, 922337203685477580.7},
      {u"1e400", skDouble, 0, Inf},
      {u"-1e400", skDouble, 0, -Inf},
      {u"1e-400", skDouble, 0, 0.0},
      // Leading zeros beyond 19 digits and magnitudes around 2^64.
      {u"0000000000000000000000001", skInteger, 1, 0},
      {u"0000000000000000000000.5", skCurrency, 5000, 0},
      {u"18446744073709551615", skDouble, 0, 18446744073709551615.0},
      {u"18446744073709551616", skDouble, 0, 18446744073709551616.0},
      // Around the exact product of a magnitude and a power of ten.
      {u"9007199254740993e0", skDouble, 0, 9007199254740992.0},
      {u"9007199254740993.0e0", skDouble, 0, 9007199254740992.0},
      {u"18014398509481986e0", skDouble, 0, 18014398509481984.0},  // halfway: to the even neighbour
      {u"18014398509481990e0", skDouble, 0, 18014398509481992.0},
      {u"1801439850948199.0e1", skDouble, 0, 18014398509481992.0},
      {u"180143985094819910e-1", skDouble, 0, 18014398509481992.0},
      {u"1e22", skDouble, 0, 1e22},
      {u"1e23", skDouble, 0, 1e23},
      {u"1e-22", skDouble, 0, 1e-22},
      {u"1e-23", skDouble, 0, 1e-23},
      {u"-65.613616999999977", skDouble, 0, -65.613616999999977},
      {u"1.7976931348623157e308", skDouble, 0, 1.7976931348623157e308},
      {u"4.9e-324", skDouble, 0, 4.9e-324},
  };
  for (const auto& c : cases) {
    const TJsonRef value = ParseJson(c.text);
    ASSERT_TRUE(value) << Utf16ToUtf8(c.text);
    ASSERT_EQ(value->GetKind(), c.kind) << Utf16ToUtf8(c.text);
    if (c.kind == skInteger) {
      EXPECT_EQ(value->ToInteger(), c.integerOrCount) << Utf16ToUtf8(c.text);
    } else if (c.kind == skCurrency) {
      EXPECT_EQ(value->ToCurrency().Count, c.integerOrCount) << Utf16ToUtf8(c.text);
    } else {
      EXPECT_EQ(value->ToDouble(), c.real) << Utf16ToUtf8(c.text);
    }
  }
  EXPECT_TRUE(std::signbit(ParseJson(u"-1e-400")->ToDouble()));
  EXPECT_TRUE(std::signbit(ParseJson(u"-0.0e5")->ToDouble()));
}

// The ASCII number `text` reads as the double the full conversion gives.
bool ReadsAsTheFullConversion(const std::string& text) {
  double expected = 0;
  std::from_chars(text.data(), text.data() + text.size(), expected);
  const TJsonRef value = ParseJson(std::u16string(text.begin(), text.end()));
  return value && value->GetKind() == skDouble && value->ToDouble() == expected;
}

// Every double read is the correctly rounded one: a sweep of digit counts and
// exponents on both sides of the shortcut's limits agrees with the full conversion.
TEST(Parser, DoublesAgreeWithTheFullConversion) {
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (int digits = 1; digits <= 20; ++digits) {
    for (int exponent = -45; exponent <= 45; ++exponent) {
      for (int sample = 0; sample < 8; ++sample) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        std::string text = std::to_string(state >> 1).substr(0, static_cast<std::size_t>(digits));
        if (digits > 1) text.insert(1, ".");
        text += "e" + std::to_string(exponent);
        ASSERT_TRUE(ReadsAsTheFullConversion(text)) << text;
      }
    }
  }
}

// Magnitudes beyond 2^53 with a power of ten up to 10^27 either way are scaled by one
// product with a power of five, or, near a tie, exactly in integers (a negative power
// through a reciprocal of the power of five): a dense sweep of that window agrees with
// the full conversion.
TEST(Parser, ExactlyScaledDoublesAgreeWithTheFullConversion) {
  std::uint64_t state = 0x2545F4914F6CDD1Du;
  for (int digits = 16; digits <= 19; ++digits) {
    for (int scale = -27; scale <= 27; ++scale) {
      for (int sample = 0; sample < 200; ++sample) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        std::string text = std::to_string(state >> 1).substr(0, static_cast<std::size_t>(digits));
        if (sample % 4 == 0) text.replace(text.size() - 3, 3, "500");  // near halfway cases
        text.append("e").append(std::to_string(scale));
        ASSERT_TRUE(ReadsAsTheFullConversion(text)) << text;
      }
    }
  }
}

// Doubles where a shortcut that rounds from too few bits would go wrong: exact ties
// between two doubles reached through a negative or positive power of ten (to the
// even neighbour), their neighbours one digit away, the neighbours of 2^53, the edge
// of the subnormal range, 17 to 19 significant digits, and tokens longer than any
// shortcut reads.
TEST(Parser, HardDoublesAgreeWithTheFullConversion) {
  const char* const cases[] = {
      "4503599627370497.5",  // 2^52 + 1.5: halfway, to the even 2^52 + 2
      "4503599627370497.49999e0",
      "4503599627370497.50001e0",
      "2251799813685248.25",  // 2^51 + 0.25: halfway, down to the even 2^51
      "2251799813685248.75",  // halfway, up to the even 2^51 + 1
      "1125899906842624.125",
      "1125899906842624.375e0",
      "917188259967221.5625e0",
      "917188259967221.5626e0",
      "917188259967221.5624e0",
      "9007199254740993e0",
      "9007199254740995e0",
      "900719925474099.35e1",
      "9007199254740991e0",
      "18014398509481985e0",
      "18014398509481987e-0",
      "9223372036854775807e-27",
      "9999999999999999999e-27",
      "1000000000000000001e27",
      "9999999999999999999e27",
      "1e-27",
      "1e27",
      "0.30000000000000004",
      "0.1000000000000000055511151231257827021181583404541015625",
      "3.00000000000000011102230246251565404236316680908203125",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "2.2250738585072011e-308",
      "2.2250738585072012e-308",
      "2.4703282292062327e-324",
      "2.4703282292062328e-324",
      "123456789012345678901234567890e-30",
  };
  for (const char* text : cases) EXPECT_TRUE(ReadsAsTheFullConversion(text)) << text;
}

// A number with text after it is read through 16-unit windows when they fit; the same
// number at the very end of the text is read digit run by digit run. Every split of
// the digits by a point, with and without a sign, an exponent or a number after it in
// the window, reads the same both ways.
TEST(Parser, NumbersFollowedByTextReadAsAtTheEnd) {
  std::uint64_t state = 0x853C49E6748FEA9Bu;
  const std::string digitSources[] = {"", "9999999999999999999999", "0000000000000000000001"};
  for (int digits = 1; digits <= 21; ++digits) {
    for (int point = -1; point <= digits; ++point) {
      for (const std::string& source : digitSources) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        std::string text = source.empty() ? std::to_string(state >> 1) + std::to_string(state >> 3) : source;
        text.resize(static_cast<std::size_t>(digits));
        if (point >= 0) {
          const auto split = static_cast<std::size_t>(point);
          text = text.substr(0, split) + "." + text.substr(split);
        }
        for (const std::string& form : {text, "-" + text, text + "e5", "-" + text + "E-3"}) {
          const std::u16string alone(form.begin(), form.end());
          const TJsonRef atTheEnd = ParseJson(alone);
          for (const std::u16string& after : {std::u16string(20, u' '), std::u16string(u",1,2,3,4,5,6,7,8,9]")}) {
            const TJsonRef followed = ParseJson(u"[" + alone + after + u"]");
            ASSERT_EQ(!atTheEnd, !followed) << form;
            if (!atTheEnd) continue;
            const TJsonRef first = TJsonRef(TJsonValue::Of(followed)->ToArray()->ElementAt(0));
            ASSERT_EQ(first->GetKind(), atTheEnd->GetKind()) << form;
            if (atTheEnd->GetKind() == skDouble) {
              EXPECT_EQ(std::bit_cast<std::uint64_t>(first->ToDouble()), std::bit_cast<std::uint64_t>(atTheEnd->ToDouble()))
                  << form;
            } else if (atTheEnd->GetKind() == skCurrency) {
              EXPECT_EQ(first->ToCurrency().Count, atTheEnd->ToCurrency().Count) << form;
            } else {
              EXPECT_EQ(first->ToInteger(), atTheEnd->ToInteger()) << form;
            }
          }
        }
      }
    }
  }
}

// An element array of scalars is read in one loop without a level; a member array
// opens its level. Both read every closed form alike, in both modes and at every depth
// around the limit, also where the loop hands over to the level (containers,
// comments, malformed elements); a text that ends inside one fails as it always did.
TEST(Parser, ElementArraysReadAsMemberArrays) {
  const std::u16string inners[] = {
      u"[]",         u"[ ]",          u"[1,2]",        u"[ -1.5 , 2e3 ]", u"[1,]",          u"[,1]",
      u"[1,,2]",     u"['a',\"b\",true,false,null]", u"[1,/*c*/2]",      u"[/*c*/1]",      u"[1/*c*/,2]",
      u"[1,//c\n2]", u"[1,[2,3],4]",  u"[[]]",         u"[1,{'a':2}]",    u"[1 2]",         u"[1}",
      u"[x,y]",      u"[1-2,3]",      u"[tru]",        u"['a\\n',2]",    u"[1.5.5]",       u"[0x10]",
      u"['a' 1]",    u"[truex,1]",    u"[1\n,\n2\n]", std::u16string(u"[1\0,2]", 6)};
  for (const std::u16string& inner : inners) {
    for (int depth = 1; depth <= 32; depth += depth < 28 ? 9 : 1) {
      const std::u16string asElement = Nested(depth, inner);
      const std::u16string asMember = Nested(depth - 1, u"{'k':" + inner + u"}");
      for (const bool strict : {false, true}) {
        const std::string label = Utf16ToUtf8(asElement) + (strict ? " (strict)" : "");
        ASSERT_EQ(ErrorOf(asElement, strict), ErrorOf(asMember, strict)) << label;
        const TJsonRef element = Read(asElement, strict);
        const TJsonRef member = Read(asMember, strict);
        ASSERT_EQ(!element, !member) << label;
        if (!element) continue;
        TJsonRef elementInner = element;
        TJsonRef memberInner = member;
        for (int level = 1; level < depth; ++level) {
          elementInner = elementInner->ToArray()->GetElement(0);
          memberInner = memberInner->ToArray()->GetElement(0);
        }
        EXPECT_EQ(Show(elementInner->ToArray()->GetElement(0)), Show(memberInner->ToTable()->GetMember(u"k"))) << label;
      }
    }
  }
  const ErrorCase unfinished[] = {
      {u"[[1,2", false, peArraySeparator}, {u"[[1,", false, peArraySeparator}, {u"[[1,", true, peBadCharacter},
      {u"[[", false, peArraySeparator},    {u"[[", true, peBadCharacter},      {u"[[1,'b", false, peUnexpectedEnd},
      {u"[[1 /*", false, peUnexpectedEnd}, {u"[[1,2],", true, peBadCharacter}, {u"[[1,2],[3", false, peArraySeparator},
  };
  for (const auto& c : unfinished)
    EXPECT_EQ(ErrorOf(c.text, c.strict), c.expected) << Utf16ToUtf8(c.text) << (c.strict ? " (strict)" : "");
}

TEST(Parser, DepthLimit) {
  EXPECT_EQ(Show(ParseJson(Nested(31, u"1"))), Utf16ToUtf8(Nested(31, u"1")));
  EXPECT_FALSE(ParseJson(Nested(32, u"1")));
  EXPECT_TRUE(ParseJson(Nested(32, u"")));  // the innermost container needs no level of its own
  EXPECT_FALSE(ParseJson(Nested(33, u"")));
  std::u16string objects;
  for (int i = 0; i < 31; ++i) objects += u"{a:";
  objects += u"1" + std::u16string(31, u'}');
  EXPECT_TRUE(ParseJson(objects));
  EXPECT_FALSE(ParseJson(u"{a:" + objects + u"}"));
  // Far deeper input is refused at the limit, without recursion.
  EXPECT_EQ(ErrorOf(std::u16string(100000, u'['), false), peTooDeep);
}

TEST(Parser, RepeatedMemberKeepsTheLastValue) {
  const TJsonRef value = ParseJson(u"{'a':1,'a':2}");
  ASSERT_TRUE(value);
  EXPECT_EQ(Show(value), R"({"a":2})");
}

// The text of an object read from names drawn from a pool with repeats and a
// colliding pair, with integer values and, below the top, nested objects; `model`
// gets the same members put one at a time in the order they are read.
std::u16string ObjectText(std::mt19937& random, int members, int poolSize, int depth, const TJsonRef& model) {
  std::u16string text = u"{";
  for (int at = 0; at < members; ++at) {
    const std::uint32_t drawn = random() % static_cast<std::uint32_t>(poolSize);
    const std::u16string name = drawn == 0   ? u"A\u00C8"
                                : drawn == 1 ? u"BG"
                                             : u"m" + Utf8ToUtf16(std::to_string(drawn));
    if (at != 0) text += u",";
    text += u"\"" + name + u"\":";
    if (depth > 0 && random() % 4 == 0) {
      const TJsonRef inner = NewObject();
      text += ObjectText(random, static_cast<int>(random() % 30), 12, depth - 1, inner);
      model->ToTable()->PutMember(name, inner);
    } else {
      text += Utf8ToUtf16(std::to_string(at));
      model->ToTable()->PutMember(name, NewInteger(at));
    }
  }
  return text + u"}";
}

// Every object in the tree is a sound table.
void ExpectSoundTables(const TJsonRef& value) {
  if (!value || TJsonValue::Of(value)->ValueKind() != skObject) return;
  const TJsonTableString& table = *TJsonValue::Of(value)->ToTable();
  testing_support::ExpectSoundTree(table, static_cast<std::size_t>(table.EntryCount()));
  TJsonAvlIterator cursor = table.NewCursor();
  for (cursor.Rewind(); const TJsonAvlEntry* entry = cursor.CurrentEntry(); cursor.Advance())
    ExpectSoundTables(entry->GetEntryValue());
}

// Objects take their members as putting them one at a time would: the order, the
// last value of a repeated name, lookups (through the index of a large table), in
// the dialect and in the standard mode.
TEST(Parser, ObjectsHoldTheirMembersAsPutOneAtATime) {
  std::mt19937 random(20261224);
  const struct {
    int Members;
    int Pool;
  } shapes[] = {{0, 1}, {1, 1}, {2, 1}, {2, 40}, {3, 40}, {17, 40}, {40, 12}, {65, 200}, {300, 90}, {1500, 1400}};
  for (const auto& shape : shapes) {
    const TJsonRef model = NewObject();
    const std::u16string text = ObjectText(random, shape.Members, shape.Pool, 2, model);
    SCOPED_TRACE(shape.Members);
    for (const bool standard : {false, true}) {
      const TJsonRef read =
          standard ? ReadJson(text, {.Mode = TJsonReadOptions::TMode::Standard}).Value : Read(text, true);
      ASSERT_TRUE(read);
      EXPECT_EQ(Show(read), Show(model));
      ExpectSoundTables(read);
      TJsonAvlIterator cursor = TJsonValue::Of(model)->ToTable()->NewCursor();
      for (cursor.Rewind(); const TJsonAvlEntry* entry = cursor.CurrentEntry(); cursor.Advance())
        EXPECT_NE(TJsonValue::Of(read)->ToTable()->FindEntry(entry->Name(), fmExact), nullptr);
    }
  }
}

// A run that stops inside objects leaves each with the members read so far, a sound
// table; a later run over the rest of the text goes on with them.
TEST(Parser, StoppedRunsLeaveTheMembersReadSoFar) {
  const struct {
    std::u16string_view Text;
    std::vector<std::string> Levels;  // the value of each open level after the run
    std::u16string_view Rest;         // read by a second run on the same tokenizer
    std::string Resumed;              // its value, "nil" when it reads none
  } cases[] = {
      {u"{'b':1,'a':2", {R"({"b":1,"a":2})"}, u",'a':3,'c':{'x':1}}", R"({"c":{"x":1},"b":1,"a":3})"},
      // The end of the text starts no empty word: the value of c is still to come.
      {u"{'b':1,'a':2,'a':3,'c':", {R"({"b":1,"a":3})"}, u"4}", R"({"c":4,"b":1,"a":3})"},
      {u"{'b':1,'x':{'q':1,'p':2,'q':3", {R"({"b":1})", R"({"q":3,"p":2})"}, u"}}", R"({"x":{"q":3,"p":2},"b":1})"},
      {u"[{'b':1,'a':2},{'k':1,'k':2", {R"([{"b":1,"a":2}])", R"({"k":2})"}, u"}]", R"([{"b":1,"a":2},{"k":2}])"},
      {u"{'b':1,'a':2 'c'", {R"({"b":1,"a":2})"}, u"", "nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(std::u16string(c.Text)));
    TJsonTokenizer tokenizer;
    EXPECT_FALSE(TJsonValue::ParseWithTokenizer(tokenizer, c.Text, false, TJsonRef(), poNone, TJsonRef(), skNull));
    ASSERT_EQ(tokenizer.LevelIndex + 1, static_cast<std::int32_t>(c.Levels.size()));
    for (std::int32_t level = 0; level <= tokenizer.LevelIndex; ++level) {
      EXPECT_EQ(Show(tokenizer.Levels[level].Current), c.Levels[static_cast<std::size_t>(level)]);
      ExpectSoundTables(tokenizer.Levels[level].Current);
    }
    if (c.Rest.empty()) continue;
    const TJsonRef resumed =
        TJsonValue::ParseWithTokenizer(tokenizer, c.Rest, false, TJsonRef(), poNone, TJsonRef(), skNull);
    EXPECT_EQ(Show(resumed), c.Resumed);
    ExpectSoundTables(resumed);
  }
}

// A standard read past the fixed levels that stops deep inside its objects loses
// none of their members (the sanitizers see any left behind).
TEST(Parser, StandardReadStoppedPastTheFixedLevelsKeepsNothingBack) {
  std::u16string text;
  for (int level = 0; level < 3 * TJsonTokenizer::MaxLevels; ++level) text += u"{\"b\":1,\"a\":[2],\"c\":";
  for (const std::u16string_view end : {std::u16string_view(u"{\"z\":1,\"y\""), std::u16string_view(u"x")}) {
    const TJsonReadResult read =
        ReadJson(text + std::u16string(end), {.Mode = TJsonReadOptions::TMode::Standard, .MaxDepth = 1000});
    EXPECT_FALSE(read.Value);
    EXPECT_NE(read.Error, peNone);
  }
}

// A run that stops where the text ends between two tokens leaves the tokenizer where
// a run over the rest of the text goes on: the two runs read the tree of the whole
// text and consume as many characters. Each document is cut at every position; "|"
// marks the positions between tokens (and is not part of the text), where the runs
// must agree with the whole read. A cut inside a token ends the token there, so only
// a defined outcome is asked of those.
TEST(Parser, ARunOverTheRestGoesOnWhereTheTextWasCut) {
  const std::u16string_view documents[] = {
      u"{|\"a\"|:| |[|1|,| |2.5|,|'x\\'y'|,|true|,|null|]|,| |b|:|{|}|,|\"c\"|:|[|[|1|]|,|[|]|]|}",
      u"[| |1|,|,|2|,| |]",
      u"[|{|'k'|:|-7|}|,| |/* c */| |\"s\\u0041\"|,|[|[|[|0|]|]|]|]",
      u"{|a b|:|1|,|\"n\"|:|[|1e3|,|0.12345|]|,|'e'|:|{|}|,|}",
      u"[|word|,| |x|]",
      u"[|1|,| |// line\n|2|]",
      u"{|'o'|:|{|'p'|:|{|'q'|:|[|]|}|}|}",
  };
  for (const std::u16string_view marked : documents) {
    std::u16string text;
    std::vector<bool> between(1, true);  // per position of `text`
    for (const char16_t c : marked) {
      if (c == u'|') {
        between.back() = true;
      } else {
        text += c;
        between.push_back(false);
      }
    }
    SCOPED_TRACE(Utf16ToUtf8(text));
    TJsonTokenizer whole;
    const std::string expected =
        Show(TJsonValue::ParseWithTokenizer(whole, text, false, TJsonRef(), poNone, TJsonRef(), skNull));
    ASSERT_NE(expected, "nil");
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
      TJsonTokenizer tokenizer;
      const std::u16string_view first = std::u16string_view(text).substr(0, cut);
      if (TJsonValue::ParseWithTokenizer(tokenizer, first, false, TJsonRef(), poNone, TJsonRef(), skNull)) continue;
      const std::size_t consumed = tokenizer.Consumed;
      const TJsonRef resumed = TJsonValue::ParseWithTokenizer(tokenizer, std::u16string_view(text).substr(cut), false,
                                                              TJsonRef(), poNone, TJsonRef(), skNull);
      if (!between[cut]) continue;
      EXPECT_EQ(Show(resumed), expected) << "cut at " << cut;
      EXPECT_EQ(consumed + tokenizer.Consumed, whole.Consumed) << "cut at " << cut;
      ExpectSoundTables(resumed);
    }
  }
}

TEST(Parser, TokenizerCountsConsumedCharacters) {
  TJsonTokenizer tokenizer;
  TJsonValue::ParseWithTokenizer(tokenizer, u"[1] x", false, TJsonRef(), poNone, TJsonRef(), skNull);
  EXPECT_EQ(tokenizer.ErrorCode, peNone);
  EXPECT_EQ(tokenizer.Consumed, 4);  // stopped at the x
}

}  // namespace
}  // namespace trellis
