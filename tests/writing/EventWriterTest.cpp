// TJsonEventWriter: fed by the event reader it writes what WriteJson writes for the
// same tree (byte for byte where member order cannot differ, the same tree read back
// everywhere), in every layout of the standard profile; events that do not fit, a
// double that is not finite and a failing sink are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "tests/support/EventTrees.h"
#include "trellis/JsonEventReader.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/ReadJson.h"
#include "trellis/writing/EventWriter.h"
#include "trellis/writing/JsonWriterString.h"
#include "trellis/writing/StandardJson.h"

namespace trellis {
namespace {

using testing_support::TextAsEventsCarryIt;

const TJsonReadOptions StandardOptions{.Mode = TJsonReadOptions::TMode::Standard, .MaxDepth = 1000};
const TJsonWriteOptions Layouts[] = {{.Indent = 0},
                                     {.Indent = 2},
                                     {.Indent = 4, .LineBreak = lbCrLf},
                                     {.Indent = 0, .Ascii = true},
                                     {.Indent = 3, .Ascii = true}};

// The text the event writer writes for `text`, read in pieces of seven bytes.
std::u16string Copied(const std::string& text, const TJsonWriteOptions& options) {
  TJsonWriterString out;
  TJsonEventWriter writer(out, options);
  JsonEventReader reader;
  for (std::size_t at = 0; at < text.size(); at += 7)
    EXPECT_TRUE(reader.Feed(std::string_view(text).substr(at, 7), writer));
  EXPECT_TRUE(reader.Finish(writer));
  EXPECT_TRUE(writer.Complete());
  return out.CopyText();
}

// Whether every object of the (well-formed) text has at most one member: then no
// order can differ, and no name stands twice.
bool MembersCannotReorder(const std::string& compact) {
  // An object has two members where a "," stands at its own level.
  std::string kinds;
  bool inString = false;
  for (std::size_t at = 0; at < compact.size(); ++at) {
    const char c = compact[at];
    if (inString) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      kinds.push_back(c);
    } else if (c == '}' || c == ']') {
      kinds.pop_back();
    } else if (c == ',' && kinds.back() == '{') {
      return false;
    }
  }
  return true;
}

TEST(EventWriter, WritesWhatTheSerializerWritesForEveryConformanceFile) {
  for (const auto& entry : std::filesystem::directory_iterator(TRELLIS_CORPUS_DIR)) {
    std::ifstream stream(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    const TJsonReadResult whole = ReadJsonUtf8(text, StandardOptions);
    if (!whole) continue;
    if (ToJsonTextUtf8(*whole.Value, {.Indent = 0}).empty()) {  // a number beyond the double range
      TJsonWriterString out;
      TJsonEventWriter writer(out, {});
      JsonEventReader reader;
      EXPECT_FALSE(reader.Feed(text, writer) && reader.Finish(writer)) << entry.path().filename();
      EXPECT_EQ(writer.Result().Error, weNotFinite) << entry.path().filename();
      continue;
    }
    // A lone surrogate has no UTF-8 spelling: events carry U+FFFD in its place.
    if (TextAsEventsCarryIt(*whole.Value) != ToJsonTextUtf8(*whole.Value, {.Indent = 0})) continue;
    const bool sameOrder = MembersCannotReorder(text);
    for (const TJsonWriteOptions& options : Layouts) {
      const std::u16string copied = Copied(text, options);
      const std::u16string expected = ToJsonText(*whole.Value, options);
      if (sameOrder) {
        EXPECT_EQ(copied, expected) << entry.path().filename() << " indent " << options.Indent;
      }
      const TJsonReadResult back = ReadJson(copied, StandardOptions);
      ASSERT_TRUE(back) << entry.path().filename();
      EXPECT_EQ(ToJsonText(*back.Value, options), expected) << entry.path().filename();
    }
  }
}

TEST(EventWriter, LaysOutMembersInTheOrderTheyArrive) {
  const std::string text = R"({"b":[1,{}, []],"a":{"x":"\u00e9\n"},"c":-0.0})";
  EXPECT_EQ(Copied(text, {.Indent = 0}), uR"({"b":[1,{},[]],"a":{"x":"é\n"},"c":-0.0})");
  EXPECT_EQ(Copied(text, {.Indent = 2}),
            u"{\n  \"b\": [\n    1,\n    {},\n    []\n  ],\n  \"a\": {\n    \"x\": \"é\\n\"\n  },\n  \"c\": -0.0\n}");
  EXPECT_EQ(Copied(text, {.Indent = 0, .Ascii = true}), uR"({"b":[1,{},[]],"a":{"x":"\u00e9\n"},"c":-0.0})");
  EXPECT_EQ(Copied(R"(["\udada"])", {.Indent = 0}), u"[\"\uFFFD\"]");
}

TEST(EventWriter, RefusesEventsThatDoNotFitWhereTheyCome) {
  TJsonWriterString out;
  TJsonEventWriter writer(out, {.Indent = 0});
  EXPECT_FALSE(writer.Key("a"));    // no object
  EXPECT_FALSE(writer.EndArray());  // nothing open
  ASSERT_TRUE(writer.StartObject());
  EXPECT_FALSE(writer.Integer(1));  // a name is due
  EXPECT_FALSE(writer.EndArray());  // an object is open
  ASSERT_TRUE(writer.Key("a"));
  EXPECT_FALSE(writer.Key("b"));  // a value is due
  EXPECT_FALSE(writer.EndObject());
  ASSERT_TRUE(writer.Null());
  EXPECT_FALSE(writer.Complete());
  ASSERT_TRUE(writer.EndObject());
  EXPECT_TRUE(writer.Complete());
  EXPECT_FALSE(writer.Integer(2));  // a second value at the top
  EXPECT_EQ(out.CopyText(), uR"({"a":null})");

  TJsonEventWriter numbers(out, {});
  ASSERT_TRUE(numbers.StartArray());
  EXPECT_FALSE(numbers.Double(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(numbers.Result().Error, weNotFinite);
  EXPECT_FALSE(numbers.EndArray());  // the writer has failed
}

// Answers a failure from the given write on.
class TFailingSink final : public TJsonWriter {
 public:
  explicit TFailingSink(int failAt) : Left(failAt) {}
  std::int32_t WriteChars(const char16_t*, std::int32_t count) override { return --Left < 0 ? -1 : count; }
  void Discard() override {}

 private:
  int Left;
};

TEST(EventWriter, ASinkThatFailsFailsTheWriter) {
  TFailingSink sink(2);
  TJsonEventWriter writer(sink, {.Indent = 0});
  JsonEventReader reader;
  EXPECT_FALSE(reader.Feed("[1,2,3,4]", writer));
  EXPECT_TRUE(reader.Stopped());
  EXPECT_EQ(writer.Result().Error, weSinkFailed);
  EXPECT_FALSE(writer.Complete());
}

}  // namespace
}  // namespace trellis
