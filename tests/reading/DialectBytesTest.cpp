// The dialect read over UTF-8 bytes where they lie (ParseJsonUtf8, ParseTextUtf8 and
// the dialect modes of ReadJsonUtf8) against the same readers over the bytes' UTF-16
// conversion: byte sequences that test the conversion at each rule, every conformance
// file and the benchmark documents give the same values, errors and positions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/WidenedReading.h"
#include "trellis/trellis.h"

namespace trellis {
namespace {

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

TEST(DialectBytes, SequencesAtEachRuleReadAsTheirConversion) {
  using namespace std::string_literals;
  const std::string cases[] = {
      // texts and names: well-formed, ill-formed, truncated, escaped
      "['caf\xC3\xA9', \"\xF0\x9F\x98\x80\", '\xFF\xFE', \"a\xE0\x80z\", '\xED\xA0\x80']",
      "{'\xC3\xA9': 1, \"\xE4\xB8\xAD\": '\xF0\x9F'}",
      "['\\\xC3\xA9', '\\\xFF', '\\\xF0\x9F\x98\x80x', \"\\u00e9\\x41\"]",
      "'\xC3", "\"\xE4\xB8", "['a\xC3", "'a\\",
      // bare words and unquoted names, with escapes and blanks
      "[caf\xC3\xA9, \xE4\xB8\xAD\xE6\x96\x87 , \xFF\xFF, a\\\xC3\xA9" "b, w\\u0000x]",
      "{\xC3\xA9t\xC3\xA9 : 1, na\xFFme: \xF0\x9F\x98\x80, a\\\xC3\xA9: x}",
      "caf\xC3\xA9 \r\n", "\xE4\xB8\xAD", "\xFF",
      // a literal followed by a character below U+0100, at U+0100 or above, or ill-formed
      "[null\xC3\xBF]", "[null\xC4\x80]", "[true\xC2\xA0]", "[false\xC2]", "[null\xC3]", "[true\xFF]",
      "[null\xC2x]", "null\xC4\x80", "true\xC3\xA9", "[nul\xC3\xA9]",
      // numbers, malformed numbers and what follows them
      "[1\xC3\xA9, -2.5e3, 007, 2., 1-2, 1e, -.5\xFF]", "12345678901234567890123\xC3\xA9",
      // comments holding bytes, unfinished comments
      "[1, /* \xFF\xC3\xA9 */ 2 // \xE4\xB8\xAD\n]", "1 /* \xC3", "[1 // \xFF",
      // the zero byte ends the dialect's text wherever it stands
      "[1, 2]\0junk"s, "['a\0b']"s, "[ab\0]"s, "{a\0: 1}"s, "[1 /*\0*/]"s, "\0"s, "1\0 2"s,
      // errors after multi-byte characters, on later lines
      "['\xC3\xA9'\n  '\xF0\x9F\x98\x80' x]", "{'\xE4\xB8\xAD':\n\xC3\xA9 \xC3\xA9\n 1 }", "[\xC3\xA9,\n\xFF:]",
      "{\xC3\xA9}", "{\"\xC3\xA9\" \xC3\xA9}", "[1 \xFF\xFE]", "[1] \xC3\xA9", "[1] \xFF", "'a' \xE0\x80",
      // byte-order marks: one is skipped, a second is text
      "\xEF\xBB\xBF[1, 'a']", "\xEF\xBB\xBF\xEF\xBB\xBF[1]", "\xEF\xBB", "",
      // the fixed levels of the dialect
      std::string(31, '[') + std::string(31, ']'), std::string(33, '[') + "\xC3\xA9" + std::string(33, ']'),
  };
  for (const std::string& text : cases) testing::ExpectSameAsWidened(text, text);
}

TEST(DialectBytes, ConformanceFilesReadAsTheirConversion) {
  const std::filesystem::path folder(TRELLIS_CORPUS_DIR);
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    testing::ExpectSameAsWidened(ReadBytes(entry.path()), entry.path().filename().string());
}

TEST(DialectBytes, BenchmarkDocumentsReadAsTheirConversion) {
  for (const char* name : {"canada", "citm_catalog", "twitter"}) {
    const std::string bytes = ReadBytes(std::filesystem::path(TRELLIS_SOURCE_DIR) / "bench/data" / (name + std::string(".json")));
    ASSERT_FALSE(bytes.empty()) << name;
    testing::ExpectSameAsWidened(bytes, name);
  }
}

}  // namespace
}  // namespace trellis
