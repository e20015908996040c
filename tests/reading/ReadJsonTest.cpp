// ReadJson and ReadJsonUtf8: what each mode reads or refuses, with the code, line and
// column of the refusal; the standard mode's number kinds, ill-formed UTF-8 and level
// limit; and the conformance corpus in the standard mode, its i_ files against the
// table in docs/SYNTAX.md.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/CollidingNames.h"
#include "support/WidenedReading.h"
#include "trellis/trellis.h"

namespace trellis {
namespace {

using TMode = TJsonReadOptions::TMode;

// Opened in binary mode, so line ends and ill-formed bytes reach the reader as they are stored. A
// file that cannot be opened gives an empty string.
std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Members are written by name, so an expected text does not depend on the order in which the table
// holds them.
std::string Compact(const TJsonRef& value) {
  return ToJsonTextUtf8(*value, TJsonWriteOptions{.Indent = 0, .Members = moByName});
}

TEST(ReadJson, EachModeReadsOrRefusesWithCodeLineAndColumn) {
  struct Case {
    std::string text;
    TMode mode;
    std::string value;  // the compact standard text of the value; empty when refused
    // Accepted rows leave this and the position at their defaults, since the loop moves on once
    // the value has been compared.
    TJsonParseError error = peNone;
    // Line and column count from 1, the offset from 0 and in bytes. In ["é", x] the x is the
    // seventh character but the eighth byte, as é takes two: column 7, offset 7.
    std::size_t line = 0, column = 0, offset = 0;
  } cases[] = {
      {R"({"a": [1, 2.5, "x", true, null]})", TMode::Standard, R"({"a":[1,2.5,"x",true,null]})"},
      {" \t\r\n[1e2, -0, 0.5E-1, 0.1]\n", TMode::Standard, "[1e2,0,0.05,0.1]"},
      {R"({"a\u0000b": 1, "c": 1, "c": "\/\ud83d\ude00"})", TMode::Standard, R"({"a\u0000b":1,"c":"/😀"})"},
      {"{a: 'b', /* c */ x: [1,],}", TMode::Lenient, R"({"a":"b","x":[1]})"},
      {"['x', 007, 2.] // c", TMode::Strict, R"(["x",7,2.0])"},
      {R"({"a": 1 "b": 2})", TMode::Standard, "", peMemberSeparator, 1, 9, 8},
      {R"({"a": 1 "b": 2})", TMode::Lenient, "", peMemberSeparator, 1, 9, 8},
      {"[1,]", TMode::Standard, "", peBadCharacter, 1, 4, 3},
      {R"({"a":1,})", TMode::Standard, "", peBadNameStart, 1, 8, 7},
      {"{a:1}", TMode::Standard, "", peBadNameStart, 1, 2, 1},
      {"['a']", TMode::Standard, "", peBadCharacter, 1, 2, 1},
      {"[hello]", TMode::Standard, "", peBadCharacter, 1, 2, 1},
      {"[01]", TMode::Standard, "", peBadCharacter, 1, 2, 1},
      {"[-01]", TMode::Standard, "", peBadCharacter, 1, 2, 1},
      {"[2.]", TMode::Standard, "", peBadCharacter, 1, 2, 1},
      {"[2.e3]", TMode::Standard, "", peBadCharacter, 1, 2, 1},
      {"[-.5]", TMode::Standard, "", peBadCharacter, 1, 2, 1},
      {"[.5]", TMode::Standard, "", peBadCharacter, 1, 2, 1},
      {"[1.2.3]", TMode::Standard, "", peBadCharacter, 1, 2, 1},
      {"[-]", TMode::Standard, "", peBadCharacter, 1, 2, 1},
      {R"(["\x41"])", TMode::Standard, "", peBadCharacter, 1, 4, 3},
      {R"(["\q"])", TMode::Standard, "", peBadCharacter, 1, 4, 3},
      {"[\"a\tb\"]", TMode::Standard, "", peBadCharacter, 1, 4, 3},
      {"[\f1]", TMode::Standard, "", peBadCharacter, 1, 2, 1},
      {"(1)", TMode::Standard, "", peBadCharacter, 1, 1, 0},
      {"[1] // c", TMode::Standard, "", peTrailingText, 1, 5, 4},
      {"[1] 2", TMode::Lenient, "", peTrailingText, 1, 5, 4},
      {"[1", TMode::Standard, "", peUnexpectedEnd, 1, 3, 2},
      {"[\"ab", TMode::Standard, "", peUnexpectedEnd, 1, 5, 4},
      {"  ", TMode::Standard, "", peUnexpectedEnd, 1, 3, 2},
      {"\n  [1,\n\t2 3]", TMode::Standard, "", peArraySeparator, 3, 4, 10},
      {"[\"é\", x]", TMode::Standard, "", peBadCharacter, 1, 7, 7},
      {"[\"\xF0\x9F\x98\x80\" x]", TMode::Standard, "", peArraySeparator, 1, 6, 8},
      {"[1}", TMode::Lenient, "", peArraySeparator, 1, 3, 2},
      {"[hello]", TMode::Strict, "", peBadCharacter, 1, 7, 6},
  };
  for (const Case& c : cases) {
    const TJsonReadResult read = ReadJsonUtf8(c.text, {.Mode = c.mode});
    // Some texts are listed under two modes, so the trace needs the mode as well as the text to
    // tell the rows apart.
    SCOPED_TRACE(c.text + " in mode " + std::to_string(int(c.mode)));
    testing::ExpectSameAsWidened(c.text, c.text);
    // Even an empty JSON text is written with its two quotes, so an empty expected value can only
    // mean a refusal.
    if (!c.value.empty()) {
      // Has to be an ASSERT: Compact dereferences the value, which a refused read does not hold.
      ASSERT_TRUE(read) << read.Message() << " at " << read.Position.Column;
      EXPECT_EQ(Compact(read.Value), c.value);
      continue;
    }
    EXPECT_FALSE(read.Value);
    EXPECT_EQ(read.Error, c.error) << read.Message();
    EXPECT_EQ(read.Position.Line, c.line);
    EXPECT_EQ(read.Position.Column, c.column);
    EXPECT_EQ(read.Position.Offset, c.offset);
    EXPECT_STREQ(read.Message(), ParseErrorMessage(c.error));
  }
  // Pins the wording itself. The loop only compares the two sources of a message with each other
  // and would not notice if both changed together.
  EXPECT_STREQ(ReadJsonUtf8("[1 2]").Message(), "element separator expected");
}

// A byte's position counts lines and characters as the UTF-16 conversion does.
TEST(ReadJson, PositionAtByteCountsAsTheConversion) {
  // Mixes a two-byte character, a line end, a four-byte character that becomes a surrogate pair,
  // and three ill-formed bytes, so that bytes, units and characters all drift apart.
  const std::string text = "a\xC3\xA9\n\t\xF0\x9F\x98\x80\xFF\xE0\x80z\nx";
  // Runs through each byte, those inside a character included, and on to one past the end, where
  // the offset must be held at the size of the text.
  for (std::size_t offset = 0; offset <= text.size() + 1; ++offset) {
    const TJsonTextPosition at = PositionAtByte(text, offset);
    // Converting just the bytes before the offset makes the end of the converted text the expected
    // position. A character cut in two counts as whatever the conversion makes of its first bytes.
    const std::u16string before = Utf8ToUtf16(text.substr(0, std::min(offset, text.size())));
    const TJsonTextPosition expected = PositionInText(before, before.size());
    // Checked against the byte count, not against expected.Offset, which counts UTF-16 units.
    EXPECT_EQ(at.Offset, std::min(offset, text.size())) << offset;
    EXPECT_EQ(at.Line, expected.Line) << offset;
    EXPECT_EQ(at.Column, expected.Column) << offset;
  }
  EXPECT_EQ(PositionAtByte(text, 12).Column, 6u);  // after the tab, the pair and a U+FFFD for each of FF, E0, 80
}

TEST(ReadJson, Utf16TextsCountUnitsAndStandardZeroUnitsAreCharacters) {
  // The x gives 6 twice for different reasons: five characters stand before it, so its column is
  // 6, while the pair takes two units, so its offset from 0 is also 6.
  const std::u16string pair = u"[\"\U0001F600\" x]";
  const TJsonReadResult read = ReadJson(pair, {.Mode = TMode::Standard});
  EXPECT_EQ(read.Error, peArraySeparator);
  EXPECT_EQ(read.Position.Offset, 6u);  // units
  EXPECT_EQ(read.Position.Column, 6u);  // the pair is one character
  // The length is given because a string built from the pointer alone would stop at the zero and
  // hold just "1".
  const std::u16string zero(u"1\0", 2);
  EXPECT_EQ(ReadJson(zero, {.Mode = TMode::Standard}).Error, peTrailingText);
  EXPECT_TRUE(ReadJson(zero, {.Mode = TMode::Lenient}));  // the dialect ends the text there
  // Inside a quoted text the raw zero is refused as a bad character, whereas after a complete
  // value, as above, it is trailing text.
  EXPECT_EQ(ReadJson(std::u16string(u"[\"a\0\"]", 6), {.Mode = TMode::Standard}).Error, peBadCharacter);
  EXPECT_TRUE(ReadJson(u"[1] x", {.Mode = TMode::Standard, .AllowTrailingText = true}));
}

// A member name is its whole text, zero units its escapes made included, whichever
// entry point reads it: "a\0b" and "a" are two members, and so are two names that
// differ only after a zero.
TEST(ReadJson, MemberNamesKeepTheirZeroUnitsInEveryEntryPoint) {
  using TRead = TJsonRef (*)(std::u16string_view);
  struct Case {
    const char* label;
    TRead read;
    std::u16string text;
  };
  const Case cases[] = {
      {"ParseJson", [](std::u16string_view t) { return ParseJson(t); }, uR"({"a\u0000b":1,"a":2,"a\u0000c":3})"},
      {"ParseJson, \\x and a bare name", [](std::u16string_view t) { return ParseJson(t); },
       uR"({a\x00b:1,'a':2,a\u0000c:3})"},
      {"ParseText strict",
       [](std::u16string_view t) {
         return TJsonValue::ParseText(t, true, false, TJsonRef(), poNone, TJsonRef(), skNull);
       },
       uR"({'a\u0000b':1,'a':2,"a\x00c":3})"},
      {"ReadJson lenient", [](std::u16string_view t) { return ReadJson(t).Value; },
       uR"({"a\u0000b":1,a:2,"a\u0000c":3})"},
      {"ReadJson strict", [](std::u16string_view t) { return ReadJson(t, {.Mode = TMode::Strict}).Value; },
       uR"({"a\u0000b":1,"a":2,"a\u0000c":3})"},
      {"ReadJson standard", [](std::u16string_view t) { return ReadJson(t, {.Mode = TMode::Standard}).Value; },
       uR"({"a\u0000b":1,"a":2,"a\u0000c":3})"},
      {"ReadJsonUtf8 lenient", [](std::u16string_view t) { return ReadJsonUtf8(Utf16ToUtf8(t)).Value; },
       uR"({"a\u0000b":1,"a":2,'a\u0000c':3})"},
      {"ReadJsonUtf8 standard",
       [](std::u16string_view t) { return ReadJsonUtf8(Utf16ToUtf8(t), {.Mode = TMode::Standard}).Value; },
       uR"({"a\u0000b":1,"a":2,"a\u0000c":3})"},
  };
  // Built with a length of 3, for the same reason as any text holding a zero: without it both
  // names would be "a".
  const std::u16string withB(u"a\0b", 3), withC(u"a\0c", 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TJsonRef value = c.read(c.text);
    ASSERT_TRUE(value);
    TJsonTableString& table = *value->ToTable();
    // Names cut at their zero would all become "a" and leave a single entry instead of three.
    EXPECT_EQ(table.EntryCount(), 3);
    EXPECT_EQ(table.GetMember(withB)->ToInteger(), 1);
    EXPECT_EQ(table.GetMember(u"a")->ToInteger(), 2);
    EXPECT_EQ(table.GetMember(withC)->ToInteger(), 3);
    // "a\0" is neither "a" nor the start of "a\0b" as far as a lookup goes, so it must find
    // nothing.
    EXPECT_FALSE(table.GetMember(std::u16string(u"a\0", 2)));
  }
}

// A document whose names all share one hash reads as any other: every member holds
// its value, the later of a repeated name's, in the dialect and the standard mode.
TEST(ReadJson, NamesOfOneHashReadAsAnyOthers) {
  // The names go into the text between quotes without escaping, so they must hold no quote,
  // backslash or control character.
  const std::vector<std::u16string> names = testing_support::NamesOfOneHash(12, 4096);
  std::u16string text = u"{";
  for (std::size_t at = 0; at < names.size(); ++at)
    text += (at ? u",\"" : u"\"") + names[at] + u"\":" + Utf8ToUtf16(std::to_string(at));
  // Repeats the sixth name at the very end with -1, a value no other member has, to show that the
  // later value replaces the earlier one.
  text += u",\"" + names[5] + u"\":-1}";
  const TJsonRef read[] = {ParseJson(text), ReadJsonUtf8(Utf16ToUtf8(text), {.Mode = TMode::Standard}).Value};
  for (const TJsonRef& value : read) {
    ASSERT_TRUE(value);
    const TJsonTableString& table = *value->ToTable();
    // The text spells 4097 members, but the repeated name must not add an entry.
    ASSERT_EQ(table.EntryCount(), 4096);
    for (std::size_t at = 0; at < names.size(); ++at)
      ASSERT_EQ(table.GetMember(names[at])->ToInteger(), at == 5 ? -1 : static_cast<std::int64_t>(at)) << at;
    std::size_t at = 0;
    // The repeated name is expected at its first place, index 5, not at the end where its second
    // value was read.
    for (const TJsonMember& member : MembersInInputOrder(value)) ASSERT_EQ(member.Name, names[at++]);
  }
}

// The two rows around 9223372036854775807 show the edge of the 64-bit integers: that number stays
// an integer, one more becomes a double. Both equal the same double, so only the kind tells them
// apart. A fraction or an exponent makes a double even of a whole number, as 1E2 shows, and -0
// loses its sign as an integer while -0.0 keeps it.
TEST(ReadJson, StandardNumbersAreIntegersOrDoublesNeverCurrency) {
  struct Case {
    const char* text;
    TJsonValueKind kind;
    double value;
  } cases[] = {
      {"0", skInteger, 0},
      {"-0", skInteger, 0},
      {"9223372036854775807", skInteger, 9223372036854775807.0},
      {"-9223372036854775808", skInteger, -9223372036854775808.0},
      {"9223372036854775808", skDouble, 9223372036854775808.0},
      {"0.1", skDouble, 0.1},
      {"2.5", skDouble, 2.5},
      {"-0.0", skDouble, -0.0},
      {"1E2", skDouble, 100},
      {"2.2250738585072011e-308", skDouble, 2.2250738585072011e-308},
      {"1e400", skDouble, INFINITY},
  };
  for (const Case& c : cases) {
    const TJsonRef value = ReadJsonUtf8(c.text, {.Mode = TMode::Standard}).Value;
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->GetKind(), c.kind) << c.text;
    EXPECT_EQ(value->ToDouble(), c.value) << c.text;
    // The sign needs its own check because -0.0 and 0.0 compare equal.
    EXPECT_EQ(std::signbit(value->ToDouble()), std::signbit(c.value)) << c.text;
  }
  EXPECT_EQ(ReadJsonUtf8("0.1").Value->GetKind(), skCurrency);  // the dialect's reading
}

// Columns count characters and offsets count bytes. After the bracket, the quote and a two-byte é,
// the bad byte is at column 4 and offset 4. A leading byte order mark takes three bytes but no
// column, which puts the x of that row at column 5 and offset 7. The first text is split into two
// literals because the b would otherwise be read as another digit of the hex escape.
TEST(ReadJson, IllFormedUtf8IsAnErrorAtItsByteInTheStandardMode) {
  struct Case {
    std::string text;
    TJsonParseError error;
    std::size_t column, offset;
  } cases[] = {
      {"[\"a\xFF"
       "b\"]",
       peBadUtf8, 4, 3},
      {"[\"\xC3\xA9\xED\xA0\x80\"]", peBadUtf8, 4, 4},  // an encoded surrogate
      {"\xEF\xBB\xBF[1, x]", peBadCharacter, 5, 7},     // the mark skipped, counted in the offset
      {"[1 2, \"\xFF\"]", peArraySeparator, 4, 3},      // the earlier fault first
      {"[1] \xFF", peBadUtf8, 5, 4},
      {"[\"a\xFF", peBadUtf8, 4, 3},      // before the text ends
      {"\"\xFF\x01\"", peBadUtf8, 2, 1},  // before a raw control
  };
  for (const Case& c : cases) {
    const TJsonReadResult read = ReadJsonUtf8(c.text, {.Mode = TMode::Standard});
    EXPECT_EQ(read.Error, c.error) << c.text;
    EXPECT_EQ(read.Position.Column, c.column) << c.text;
    EXPECT_EQ(read.Position.Offset, c.offset) << c.text;
  }
  // The same bytes are refused in the table above. With trailing text allowed, what follows the
  // value no longer causes a refusal, ill-formed or not.
  EXPECT_TRUE(ReadJsonUtf8("[1] \xFF", {.Mode = TMode::Standard, .AllowTrailingText = true}));
  // With the default options the bad byte does not stop the reading: it becomes one U+FFFD in the
  // text.
  const TJsonReadResult lenient = ReadJsonUtf8("[\"a\xFF\"]");
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient.Value->GetTextAt(u"0"), u"a\uFFFD");
  EXPECT_TRUE(ReadJsonUtf8("\xEF\xBB\xBF{}", {.Mode = TMode::Standard}));
}

TEST(ReadJson, LevelLimitOfTheStandardModeGoesPastTheFixedLevels) {
  // Wraps inner in depth arrays. A scalar inside takes a level of its own, so nested(31, "1")
  // needs 32 levels, and [1] needs 2 just as [[]] does.
  const auto nested = [](int depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  const auto read = [](const std::string& text, TMode mode, std::int32_t limit) {
    return ReadJsonUtf8(text, {.Mode = mode, .MaxDepth = limit});
  };
  EXPECT_TRUE(read("[1]", TMode::Standard, 2));
  EXPECT_TRUE(read("[[]]", TMode::Standard, 2));
  EXPECT_EQ(read("[[1]]", TMode::Standard, 2).Error, peTooDeep);
  EXPECT_EQ(read("[1]", TMode::Standard, 0).Error, peTooDeep);  // read as 1
  EXPECT_TRUE(read(nested(31, "1"), TMode::Standard, 32));
  EXPECT_EQ(read(nested(32, "1"), TMode::Standard, 32).Error, peTooDeep);
  // The levels add up to 100003: 100000 arrays, the object, the array under "a", and the values in
  // it. A limit of 100003 therefore just suffices and 100002 fails.
  const std::string deep = nested(100000, R"({"a": [1, "x"]})");
  const TJsonReadResult deepRead = read(deep, TMode::Standard, 100003);
  ASSERT_TRUE(deepRead) << deepRead.Message();
  const TJsonReadResult tooDeep = read(deep, TMode::Standard, 100002);
  EXPECT_EQ(tooDeep.Error, peTooDeep);
  // The 1 is the eighth character of the inner text, after {"a": [ and its blank, and 100000
  // brackets stand before that.
  EXPECT_EQ(tooDeep.Position.Column, 100000 + 8u);  // at the 1, one level too many
  // The dialect holds its fixed levels whatever the limit.
  EXPECT_EQ(read(nested(40, ""), TMode::Lenient, 100).Error, peTooDeep);
}

// Searching backwards from position 0 can only match at the very start, so the rest of the text is
// not scanned.
bool HasPrefix(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(ReadJson, CorpusInTheStandardMode) {
  const std::filesystem::path corpus = TRELLIS_CORPUS_DIR;
  // The i_ rows of the table in docs/SYNTAX.md: | `name` | what the file gives |
  std::vector<std::pair<std::string, std::string>> documented;
  // If the table cannot be opened, no rows are collected, and the i_ files of the corpus then fail
  // for want of one.
  std::ifstream syntax(std::filesystem::path(TRELLIS_SOURCE_DIR) / "docs" / "SYNTAX.md");
  for (std::string line; std::getline(syntax, line);) {
    if (!HasPrefix(line, "| `i_")) continue;
    const std::size_t nameEnd = line.find('`', 3);
    // The four characters skipped after the name are its closing backtick, a blank, the bar and a
    // blank. The 6 is those four plus the closing blank and bar, so a row must end in exactly "
    // |". For "| `i_a` | x |" nameEnd is 6 and the size 13, which gives "i_a" and one character,
    // "x".
    documented.emplace_back(line.substr(3, nameEnd - 3), line.substr(nameEnd + 4, line.size() - nameEnd - 6));
  }
  int valid = 0, invalid = 0, implementationDefined = 0;
  // The order of the directory is unspecified, and nothing here depends on it. A file with none of
  // the three prefixes is read but not judged.
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    const TJsonReadResult read = ReadJsonUtf8(ReadBytes(entry.path()), {.Mode = TMode::Standard});
    if (HasPrefix(name, "y_")) {
      ++valid;
      EXPECT_TRUE(read) << name << ": " << read.Message() << " at " << read.Position.Column;
    } else if (HasPrefix(name, "n_")) {
      ++invalid;
      EXPECT_FALSE(read) << name;
    } else if (HasPrefix(name, "i_")) {
      ++implementationDefined;
      // Stays empty for a file without a row, and an empty outcome matches neither form below, so
      // the file is reported by name.
      std::string gives;
      for (const auto& [file, outcome] : documented)
        if (file == name) gives = outcome;
      if (read) {
        TJsonWriteResult written;
        const std::string text = ToJsonTextUtf8(*read.Value, {.Indent = 0}, written);
        // Standard JSON has no spelling for an infinity, so the writer reports weNotFinite. Such a
        // value is shown as [inf] or [-inf] by the sign of element 0, which fits only documents
        // that hold the one number.
        const bool infinite = !written && written.Error == weNotFinite;
        const std::string shown = infinite ? (read.Value->GetDoubleAt(u"0") < 0 ? "[-inf]" : "[inf]") : text;
        // Only the start has to match, so a row may go on with a remark after the value; a refusal
        // below must match in full.
        EXPECT_TRUE(HasPrefix(gives, "reads `" + shown + "`"))
            << name << " reads " << shown << "; documented: " << gives;
      } else {
        const std::string refusal = "refused at " + std::to_string(read.Position.Line) + ":" +
                                    std::to_string(read.Position.Column) + ": " + read.Message();
        EXPECT_EQ(gives, refusal) << name;
      }
    }
  }
  // A corpus directory without such files would pass the loop without checking anything.
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
  // The loop catches a file without a row; the equal counts also catch a row whose file is gone or
  // that is listed twice.
  EXPECT_EQ(implementationDefined, static_cast<int>(documented.size())) << "a row for every i_ file";
}

}  // namespace
}  // namespace trellis
