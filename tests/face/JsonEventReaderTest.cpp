// JsonEventReader against the whole-text reader: every conformance file, read whole
// and byte by byte, gives the tree and the error (problem, message and position) that
// Json::TryParse gives; any split of a text gives the same events; the handler
// stops the read; depth, byte-order mark and trailing text across pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/EventTrees.h"
#include "trellis/JsonEventReader.h"
#include "trellis/reading/ReadJson.h"

namespace trellis {
namespace {

using testing_support::TEventLog;
using testing_support::TextAsEventsCarryIt;

const TJsonReadOptions StandardOptions{.Mode = TJsonReadOptions::TMode::Standard, .MaxDepth = 1000};

// The text fed in pieces of `piece` bytes (0: whole), then finished.
template <class H>
bool ReadInPieces(JsonEventReader& reader, std::string_view text, std::size_t piece, H& handler) {
  if (piece == 0) piece = std::max<std::size_t>(text.size(), 1);
  for (std::size_t at = 0; at < text.size(); at += piece)
    if (!reader.Feed(text.substr(at, piece), handler)) return false;
  return reader.Finish(handler);
}

// The events of `text` read in pieces agree with Json::TryParse on the whole text:
// the tree (the engine's ReadJsonUtf8 under it builds the same), or the error with its
// problem, message and position.
void ExpectAsWholeRead(const std::string& text, std::size_t piece, const std::string& label) {
  const JsonParseResult whole = Json::TryParse(text);
  JsonEventReader reader;
  TJsonEventTree tree;
  const bool read = ReadInPieces(reader, text, piece, tree);
  ASSERT_EQ(read, static_cast<bool>(whole)) << label << ": " << (whole.Error ? whole.Error->what() : "");
  if (read) {
    EXPECT_EQ(TextAsEventsCarryIt(*tree.Root), TextAsEventsCarryIt(*ReadJsonUtf8(text, StandardOptions).Value))
        << label;
    EXPECT_FALSE(reader.Error()) << label;
    return;
  }
  ASSERT_TRUE(reader.Error()) << label;
  EXPECT_EQ(reader.Error()->Problem(), whole.Error->Problem()) << label;
  EXPECT_STREQ(reader.Error()->what(), whole.Error->what()) << label;
  EXPECT_EQ(reader.Error()->Offset(), whole.Error->Offset()) << label;
  EXPECT_EQ(reader.Error()->Line(), whole.Error->Line()) << label;
  EXPECT_EQ(reader.Error()->Column(), whole.Error->Column()) << label;
}

TEST(JsonEventReader, ReadsEveryConformanceFileAsTheWholeTextReads) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TRELLIS_CORPUS_DIR)) {
    std::ifstream stream(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    for (const std::size_t piece : {0, 1, 7})
      ExpectAsWholeRead(text, piece, name + " in pieces of " + std::to_string(piece));
    if (name.rfind("y_", 0) == 0) {
      EXPECT_TRUE(ReadJsonUtf8(text, StandardOptions)) << name;
    } else if (name.rfind("n_", 0) == 0) {
      EXPECT_FALSE(ReadJsonUtf8(text, StandardOptions)) << name;
    }
    ++files;
  }
  EXPECT_GT(files, 300u);
}

// Json::Parse of a stream reads standard JSON as events: the same value, or the same
// error, as Parse of its text, for every conformance file.
TEST(JsonEventReader, ParseOfAStreamReadsAsParseOfItsText) {
  for (const auto& entry : std::filesystem::directory_iterator(TRELLIS_CORPUS_DIR)) {
    std::ifstream stream(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    const JsonParseResult whole = Json::TryParse(text);
    std::istringstream in(text);
    try {
      const Json read = Json::Parse(in);
      ASSERT_TRUE(whole) << entry.path().filename();
      EXPECT_EQ(TextAsEventsCarryIt(*read.Ref()), TextAsEventsCarryIt(*whole.Value->Ref())) << entry.path().filename();
    } catch (const JsonSyntaxError& error) {
      ASSERT_FALSE(whole) << entry.path().filename();
      EXPECT_STREQ(error.what(), whole.Error->what()) << entry.path().filename();
      EXPECT_EQ(error.Offset(), whole.Error->Offset()) << entry.path().filename();
    }
  }
  std::istringstream trailing("[1] [2]");
  EXPECT_EQ(Json::Parse(trailing, {.AllowTrailingText = true}), Json::Array({1}));
  std::istringstream deep(std::string(5000, '[') + std::string(5000, ']'));
  EXPECT_THROW(Json::Parse(deep), JsonSyntaxError);
  std::istringstream deepAllowed(std::string(5000, '[') + std::string(5000, ']'));
  EXPECT_NO_THROW(Json::Parse(deepAllowed, {.MaxDepth = 5000}));
}

TEST(JsonEventReader, EverySplitGivesTheSameEvents) {
  const std::string texts[] = {
      "{\"name\":\"caf\xC3\xA9 \\u00e9\\ud83d\\ude00\",\"n\":[-0,12345678901234567890,1.5e-3,true,false,null],"
      "\"\":{\"a\\nb\":[[]]}, \"s\" : \"\xF0\x9F\x98\x80\xE2\x82\xAC\" }",
      " [ 1 , 2 ] ",
      "123",
      "-1.0E+2",
      "true",
      "\"\\\\\\\"\"",
      "[\"x\", \"\\u0000\"]",
      "[[1.5,-2], [3 ,\"y\"],[[4]],[],[{}]]",  // element arrays inside an array
  };
  for (const std::string& text : texts) {
    TEventLog whole;
    JsonEventReader wholeReader;
    ASSERT_TRUE(ReadInPieces(wholeReader, text, 0, whole)) << text;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      for (std::size_t second = cut; second <= text.size(); ++second) {
        TEventLog log;
        JsonEventReader reader;
        EXPECT_TRUE(reader.Feed(text.substr(0, cut), log));
        EXPECT_TRUE(reader.Feed(text.substr(cut, second - cut), log));
        EXPECT_TRUE(reader.Feed(text.substr(second), log));
        EXPECT_TRUE(reader.Finish(log));
        EXPECT_EQ(log.Text, whole.Text) << text << " cut at " << cut << " and " << second;
      }
    }
  }
}

TEST(JsonEventReader, ReportsEachEventOnceItsPieceCompletesIt) {
  JsonEventReader reader;
  TEventLog log;
  ASSERT_TRUE(reader.Feed("[\"ab", log));
  EXPECT_EQ(log.Text, "[\n");
  ASSERT_TRUE(reader.Feed("c\", 12", log));
  EXPECT_EQ(log.Text, "[\ns abc\n");  // 12 may go on
  ASSERT_TRUE(reader.Feed("3 ", log));
  EXPECT_EQ(log.Text, "[\ns abc\ni 123\n");
  ASSERT_TRUE(reader.Feed("]", log));
  EXPECT_EQ(log.Text, "[\ns abc\ni 123\n]\n");
  EXPECT_TRUE(reader.Finish(log));
  EXPECT_FALSE(reader.Feed(" ", log));  // the read is over
}

TEST(JsonEventReader, AHandlerThatAnswersFalseStopsTheRead) {
  const std::string text = R"({"a":[null,true,1,2.5,"s",[]],"b":{}})";
  for (const std::string kind : {"{", "k", "[", "null", "true", "i", "d", "s", "]", "}"}) {
    TEventLog handler;
    handler.StopAt = kind;
    JsonEventReader reader;
    EXPECT_FALSE(ReadInPieces(reader, text, 1, handler)) << kind;
    EXPECT_TRUE(reader.Stopped()) << kind;
    EXPECT_FALSE(reader.Error()) << kind;
    EXPECT_EQ(handler.Text.substr(handler.Text.rfind('\n', handler.Text.size() - 2) + 1).rfind(kind, 0), 0u) << kind;
    EXPECT_FALSE(reader.Finish(handler));
  }
}

TEST(JsonEventReader, NestsAsDeepAsItsOptionSays) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  for (const std::size_t piece : {0, 1}) {
    TEventLog log;
    JsonEventReader deep;
    EXPECT_TRUE(ReadInPieces(deep, nested(1000), piece, log));
    JsonEventReader tooDeep;
    EXPECT_FALSE(ReadInPieces(tooDeep, nested(1001), piece, log));
    ASSERT_TRUE(tooDeep.Error());
    EXPECT_EQ(tooDeep.Error()->Problem(), JsonSyntaxProblem::TooDeep);
    EXPECT_EQ(tooDeep.Error()->Offset(), 1000u);
    JsonEventReader limited({.MaxDepth = 2});
    EXPECT_FALSE(ReadInPieces(limited, "[[1]]", piece, log));
    JsonEventReader deepest({.MaxDepth = 100000});
    EXPECT_TRUE(ReadInPieces(deepest, nested(100000), piece == 0 ? 0 : 4096, log));
  }
}

TEST(JsonEventReader, ErrorsAcrossPiecesAreWhereTheWholeTextHasThem) {
  const std::string cases[] = {
      "\xEF\xBB\xBF[1,\n 2 x]",            // after a mark, on the second line
      "[1] \n\n  [2]",                     // trailing text in a later piece
      "\"ab\xC3\"",                        // a sequence cut by the quote
      "[\"\xE2\x82\xAC\", \xE2\x82\xAC]",  // a well-formed character outside a string
      "[\"\xF0\x9F\x98\x80\", \xFF]",      // an ill-formed byte outside a string
      "{\"a\" 1}",
      "[1,]",
      "[01]",
      "[1.]",
      "[-]",
      "tru",
      "truex",
      "nul",
      "",
      " ",
      "[\"\\u12\"]",
      "\xEF\xBB",
      "\xEF\xBB\xBF",
      "{\"a\":1,}",
      "\"\t\"",
      "[1] \xFF",
      "[1] \xE2\x82",
      "1 \xE2\x82\xAC",
      "\"\xAF"
      "Y",              // an unclosed string after an ill-formed byte
      "\"\xFF\x01\"",   // a raw control after one
      "\"a\xE2\x82",    // a string cut inside a sequence
      "[\"\\n$[\"\\n",  // a string read again once a later piece has its quote
      // long lines of characters of several bytes, the error on the last
      "[\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\",\n  "
      "\"abcdefghijklmnopqrstuvwxyz\",\n\t"
      "\"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xF0\x9F\x98\x80\", 1,\n\n 2 x]",
  };
  for (const std::string& text : cases)
    for (const std::size_t piece : {0, 1, 2, 3, 5, 17})
      ExpectAsWholeRead(text, piece, "'" + text + "' in pieces of " + std::to_string(piece));
}

TEST(JsonEventReader, ErrorsAfterLongRunsAreWhereTheWholeTextHasThem) {
  // Runs of some hundred bytes, counted by blocks: lines of characters of several
  // bytes, and one line without a break, each with the error at its end.
  std::string lines = "[";
  std::string line = "[";
  for (int element = 0; element < 40; ++element) {
    lines += "\"\xC3\xA9t\xE2\x82\xAC \xF0\x9F\x98\x80\",\n  ";
    line += "\"\xC3\xA9t\xE2\x82\xAC \xF0\x9F\x98\x80\", ";
  }
  for (const std::string& text : {lines + "x]", lines + "1,\n\n 2 x]", line + "x]"})
    for (const std::size_t piece : {0, 7, 300})
      ExpectAsWholeRead(text, piece, "'" + text + "' in pieces of " + std::to_string(piece));
}

// A run of blanks between two tokens, far longer than a piece, is counted into the
// position and not kept, whatever waits before it: a "," (which the reader holds
// until it sees what follows), a "[", a name, a ":", nothing yet, a whole document.
// What the parser holds between pieces stays within a token and a few blanks.
TEST(JsonEventReader, LongRunsOfBlanksBetweenTokensAreNotKept) {
  std::string blanks;
  while (blanks.size() < (std::size_t{1} << 20)) blanks += "   \n\t  \r\n ";
  const std::pair<std::string, std::string> cases[] = {
      {"[1,", "2]"},       {"[1,", "x]"},       {"[1,", "]"},
      {"[1,", ""},         {"[1,", "\"abc\"]"}, {"[1,", "[2]]"},
      {"[1,", "-12.5e3]"}, {"[[1],", "{}]"},    {"{\"a\":1,", "\"b\":2}"},
      {"{\"a\":1,", "}"},  {"{\"a\"", ":1}"},   {"{\"a\":", "1}"},
      {"", "[1]"},         {"[", "1]"},         {"[1", ",2]"},
      {"[1]", "x"},
  };
  for (const auto& [before, after] : cases) {
    const std::string text = before + blanks + after;
    for (const std::size_t piece : {std::size_t{1} << 16, std::size_t{4093}, std::size_t{7}}) {
      const std::string label = "'" + before + "', blanks, '" + after + "' in pieces of " + std::to_string(piece);
      ExpectAsWholeRead(text, piece, label);
      TJsonEventParser parser(1000);
      TJsonEventTree tree;
      std::size_t mostPending = 0;
      for (std::size_t at = 0; at < text.size(); at += piece) {
        if (!parser.Feed(std::string_view(text).substr(at, piece), tree)) break;
        mostPending = std::max(mostPending, parser.PendingBytes());
      }
      EXPECT_LE(mostPending, 64u) << label;
    }
  }
}

}  // namespace
}  // namespace trellis
