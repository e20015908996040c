// Standard JSON output (WriteJson, ToJsonText and ToJsonTextUtf8 with write options):
// the switches' texts, the lossless number forms, the refusals with their paths, and
// the round trip over the conformance corpus, the benchmark documents and random
// trees: read back by the engine's standard mode to equal trees (doubles bit for bit,
// currency amounts as their nearest doubles), and by Python's json module to equal
// values (tests/writing/standard_json_check.py).
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/ValueBuilders.h"
#include "trellis/trellis.h"

namespace trellis {
namespace {

using testing_support::ArrayWith;
using testing_support::ObjectWith;

std::string Standard(const TJsonRef& value, const TJsonWriteOptions& options = {}) {
  return ToJsonTextUtf8(*value, options);
}

TJsonWriteOptions Options(std::int32_t indent, TJsonLineBreak lineBreak = lbLf, TJsonMemberOrder members = moTable,
                          bool ascii = false) {
  return {indent, lineBreak, members, ascii};
}

std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// Whether the tree `b` read back from the standard text of `a` holds the same: the
// same kinds and values, doubles bit for bit, members compared by name; a currency
// amount of `a` is the double nearest its decimal in `b`.
bool SameTree(IJsonValue* a, IJsonValue* b) {
  const TJsonRef held(a);
  if (!a || !b) return a == b;
  if (a->GetKind() == skCurrency && b->GetKind() == skDouble) {
    const std::string decimal = Utf16ToUtf8(CurrencyToJsonText(a->ToCurrency()));
    double nearest = 0;
    std::from_chars(decimal.data(), decimal.data() + decimal.size(), nearest);
    return Bits(nearest) == Bits(b->ToDouble());
  }
  if (a->GetKind() != b->GetKind()) return false;
  switch (a->GetKind()) {
    case skDouble: return Bits(a->ToDouble()) == Bits(b->ToDouble());
    case skObject: {
      if (a->ToTable()->EntryCount() != b->ToTable()->EntryCount()) return false;
      for (const TJsonMember& member : Members(held)) {
        const TJsonRef other = b->ToTable()->GetMember(member.Name);
        if (!SameTree(member.Value, other.Get())) return false;
      }
      return true;
    }
    case skArray: {
      TJsonArray& x = *a->ToArray();
      TJsonArray& y = *b->ToArray();
      if (x.ElementCount() != y.ElementCount()) return false;
      for (std::int32_t i = 0; i < x.ElementCount(); ++i) {
        if (!SameTree(x.ElementAt(i), y.ElementAt(i))) return false;
      }
      return true;
    }
    default: return a->ToJsonText(false, false) == b->ToJsonText(false, false);
  }
}

TJsonRef ReadStandard(std::string_view text) {
  return ReadJsonUtf8(text, {.Mode = TJsonReadOptions::TMode::Standard}).Value;
}

// The standard text of `value`, read back by the engine in the standard mode.
::testing::AssertionResult RoundTrips(const TJsonRef& value, const TJsonWriteOptions& options) {
  TJsonWriteResult result;
  const std::string text = ToJsonTextUtf8(*value, options, result);
  if (!result) return ::testing::AssertionFailure() << "refused, error " << int(result.Error);
  const TJsonRef back = ReadStandard(text);
  if (!SameTree(value.Get(), back.Get())) return ::testing::AssertionFailure() << "read back differs: " << text;
  return ::testing::AssertionSuccess();
}

TEST(StandardJson, LayoutSwitches) {
  const TJsonRef value = ObjectWith({{u"b", ArrayWith({NewInteger(1), NewArray(), NewObject()})},
                                     {u"a", ObjectWith({{u"x", NewBoolean(true)}})},
                                     {u"é/", NewString(u"é/\x01")}});
  // Member order is the table's: by name hash, here "b", "a", "é/".
  struct Case {
    TJsonWriteOptions options;
    const char* text;
  } cases[] = {
      {Options(0), "{\"b\":[1,[],{}],\"a\":{\"x\":true},\"é/\":\"é/\\u0001\"}"},
      {Options(-3), "{\"b\":[1,[],{}],\"a\":{\"x\":true},\"é/\":\"é/\\u0001\"}"},
      {Options(0, lbCrLf, moByName), "{\"a\":{\"x\":true},\"b\":[1,[],{}],\"é/\":\"é/\\u0001\"}"},
      {Options(0, lbLf, moInput), "{\"b\":[1,[],{}],\"a\":{\"x\":true},\"é/\":\"é/\\u0001\"}"},
      {Options(0, lbLf, moTable, true), "{\"b\":[1,[],{}],\"a\":{\"x\":true},\"\\u00e9/\":\"\\u00e9/\\u0001\"}"},
      {Options(2),
       "{\n  \"b\": [\n    1,\n    [],\n    {}\n  ],\n  \"a\": {\n    \"x\": true\n  },\n  \"é/\": \"é/\\u0001\"\n}"},
      {Options(1, lbCrLf, moByName),
       "{\r\n \"a\": {\r\n  \"x\": true\r\n },\r\n \"b\": [\r\n  1,\r\n  [],\r\n  {}\r\n ],\r\n \"é/\": "
       "\"é/\\u0001\"\r\n}"},
      {Options(4),
       "{\n    \"b\": [\n        1,\n        [],\n        {}\n    ],\n    \"a\": {\n        \"x\": true\n    },\n"
       "    \"é/\": \"é/\\u0001\"\n}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Standard(value, c.options), c.text) << c.options.Indent;
  EXPECT_EQ(ToJsonText(*value, Options(0)), Utf8ToUtf16(cases[0].text));
}

// moInput writes each object's members in the order they were added: a document's as
// it was read, also in objects nested in arrays and past the member index's size.
TEST(StandardJson, InputOrderWritesMembersAsTheyWereRead) {
  std::string big = "{";
  for (int i = 0; i < 1500; ++i)
    big += (i ? ",\"" : "\"") + std::to_string((i * 7919) % 1500) + "\":" + std::to_string(i);
  big += "}";
  for (const std::string& text : {std::string(R"({"b":1,"a":[{"z":1,"y":{"q":2,"p":3}}],"c":3,"":4})"), big}) {
    const TJsonReadResult read = ReadJsonUtf8(text, {.Mode = TJsonReadOptions::TMode::Standard});
    ASSERT_TRUE(read);
    EXPECT_EQ(Standard(read.Value, Options(0, lbLf, moInput)), text);
  }
  const TJsonRef repeated = ParseJson(uR"({"b":1,"a":2,"b":3})");
  EXPECT_EQ(Standard(repeated, Options(0, lbLf, moInput)), R"({"b":3,"a":2})");
}

TEST(StandardJson, SortsByCodePointAndKeepsPairsEscapingLoneSurrogates) {
  // U+FFFD orders before U+1F600 by code point, after it by UTF-16 unit.
  const TJsonRef value = ObjectWith({{u"\U0001F600", NewInteger(1)},
                                     {u"\uFFFD", NewInteger(2)},
                                     {u"", NewInteger(3)},
                                     {u"z", NewString(u"\U0001F600\xD800|\xDC00")}});
  EXPECT_EQ(Standard(value, Options(0, lbLf, moByName)),
            "{\"\":3,\"z\":\"\U0001F600\\ud800|\\udc00\",\"\uFFFD\":2,\"\U0001F600\":1}");
  EXPECT_EQ(Standard(value, Options(0, lbLf, moByName, true)),
            "{\"\":3,\"z\":\"\\ud83d\\ude00\\ud800|\\udc00\",\"\\ufffd\":2,\"\\ud83d\\ude00\":1}");
}

// Ascii escapes exactly the controls, DEL and everything above it (as Python's and
// jq's ASCII output do); every other printable unit, the slash among them, stays.
TEST(StandardJson, AsciiEscapesControlsDelAndAboveOnly) {
  std::u16string printable;
  for (char16_t unit = 32; unit < 127; ++unit) printable += unit;
  const struct {
    std::u16string Text;
    const char* Written;
  } cases[] = {
      {u"a/b", "\"a/b\""},
      {u"\x7f", "\"\\u007f\""},
      {u"~\x7f\x80\xff", "\"~\\u007f\\u0080\\u00ff\""},
      {u"\x1f\t", "\"\\u001f\\t\""},
      {u"\U0001F600", "\"\\ud83d\\ude00\""},
      // Long enough for the scans that test several units at once, DEL last.
      {u"abcdefghijklmnopqrstuvwxyz/\x7f", "\"abcdefghijklmnopqrstuvwxyz/\\u007f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Standard(NewString(c.Text), Options(0, lbLf, moTable, true)), c.Written);
  EXPECT_EQ(Standard(NewString(printable), Options(0, lbLf, moTable, true)),
            Standard(NewString(printable), Options(0)));
}

TEST(StandardJson, NumbersAreLosslessAndReadBackAsTheirKind) {
  struct Case {
    TJsonRef value;
    const char* text;
  } cases[] = {
      {NewDouble(0.1), "0.1"},
      {NewDouble(2.5), "2.5"},
      {NewDouble(1.0), "1.0"},
      {NewDouble(-0.0), "-0.0"},
      {NewDouble(0.0), "0.0"},
      {NewDouble(3.14159), "3.14159"},
      {NewDouble(100.0), "1e2"},
      {NewDouble(123456.0), "123456.0"},
      {NewDouble(123456.5), "123456.5"},
      {NewDouble(1e100), "1e100"},
      {NewDouble(0.015625), "0.015625"},
      {NewDouble(5e-324), "5e-324"},
      {NewDouble(2.2250738585072014e-308), "2.2250738585072014e-308"},
      {NewDouble(1.7976931348623157e308), "1.7976931348623157e308"},
      {NewDouble(9007199254740993.0), "9007199254740992.0"},
      {NewDouble(-65.61361699999998), "-65.61361699999998"},
      {NewInteger(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {NewInteger(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {NewCurrency({125000}), "12.5"},
      {NewCurrency({-1}), "-0.0001"},
      {NewCurrency({0}), "0.0"},
      {NewCurrency({-30000}), "-3.0"},
      {NewCurrency({std::numeric_limits<std::int64_t>::min()}), "-922337203685477.5808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Standard(c.value), c.text);
    EXPECT_TRUE(RoundTrips(c.value, {})) << c.text;
  }
  // The dialect keeps its 15 digits.
  EXPECT_EQ(NewDouble(0.1)->ToJsonText(false, false), u"0.1");
}

TEST(StandardJson, RefusesWhatStandardJsonCannotHoldNamingItsPath) {
  const TJsonRef tree = ParseJson(u"{\"data\":{\"list\":[1,{\"x\":1e400}]}}");
  ASSERT_TRUE(std::isinf(tree->GetDoubleAt(u"data.list[1].x")));
  const TJsonRef nan = ArrayWith({NewInteger(1), NewDouble(std::nan(""))});
  const TJsonRef deep = NewArray();
  TJsonRef inner = deep;
  for (int depth = 0; depth < 1100; ++depth) {
    const TJsonRef next = NewArray();
    inner->ToArray()->AppendElement(next);
    inner = next;
  }
  struct Case {
    TJsonRef value;
    TJsonWriteError error;
    std::u16string path;
  } cases[] = {
      {tree, weNotFinite, u"data.list[1].x"},
      {nan, weNotFinite, u"[1]"},
      {NewDouble(-INFINITY), weNotFinite, u""},
      {deep, weTooDeep, u"[0][0][0]"},
      {NewMethod([](const TJsonRef&, const TJsonRef&, TJsonRef&) {}), weNoText, u""},
  };
  for (const Case& c : cases) {
    for (const TJsonMemberOrder order : {moTable, moByName}) {
      TJsonWriteResult result;
      EXPECT_EQ(ToJsonTextUtf8(*c.value, Options(2, lbLf, order), result), "");
      EXPECT_EQ(result.Error, c.error);
      if (c.error == weTooDeep)
        EXPECT_EQ(result.Path.size(), 1024 * 3) << "the container past the depth";
      else
        EXPECT_EQ(result.Path, c.path);
    }
  }
  // A sink gets the text up to the refused value.
  TJsonWriterString sink;
  EXPECT_EQ(WriteJson(*nan, sink, Options(0)).Error, weNotFinite);
  EXPECT_EQ(sink.View(), u"[1,");
}

// A random tree of every kind that has a standard text, strings with controls,
// pairs, lone surrogates and non-ASCII units.
TJsonRef RandomTree(std::mt19937_64& random, int depth) {
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  // Names hold no U+0000: the reader ends a name there.
  const auto text = [&](bool name) {
    static const char16_t units[] = {u'a', u'"', u'\\', u'/', 1, 0x1F, 0x7F, 0xE9, 0x4E2D, 0xD83D, 0xDE00, 0xFFFF, 0};
    const int choices = static_cast<int>(std::size(units)) - (name ? 1 : 0);
    std::u16string s;
    for (int i = pick(8); i > 0; --i) s += units[pick(choices)];
    return s;
  };
  switch (depth > 4 ? pick(6) : pick(8)) {
    case 0: return NewNull();
    case 1: return NewBoolean(pick(2) == 1);
    case 2: return NewInteger(static_cast<std::int64_t>(random()) >> pick(64));
    case 3: return NewCurrency({static_cast<std::int64_t>(random()) >> pick(64)});
    case 4: {
      double number;
      do number = std::bit_cast<double>(random());
      while (!std::isfinite(number));
      return NewDouble(pick(2) ? number : std::ldexp(static_cast<double>(random() >> 11), -pick(60)));
    }
    case 5: return NewString(text(false));
    case 6: {
      const TJsonRef array = NewArray();
      for (int i = pick(5); i > 0; --i) array->ToArray()->AppendElement(RandomTree(random, depth + 1));
      return array;
    }
    default: {
      const TJsonRef object = NewObject();
      for (int i = pick(5); i > 0; --i) object->ToTable()->PutMember(text(true), RandomTree(random, depth + 1));
      return object;
    }
  }
}

TEST(StandardJson, RandomTreesReadBackEqualUnderEverySwitch) {
  std::mt19937_64 random(20240601);
  for (int round = 0; round < 300; ++round) {
    const TJsonRef tree = RandomTree(random, 0);
    for (const TJsonWriteOptions& options :
         {Options(0), Options(2, lbCrLf, moByName), Options(3, lbLf, moTable, true), Options(1, lbLf, moInput)})
      EXPECT_TRUE(RoundTrips(tree, options)) << round;
  }
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every y_ file of the corpus and the benchmark documents, read in the standard mode:
// written as standard JSON, read back by the engine to an equal tree and by Python's
// json module to the value it reads from the original, number kinds included (the
// engine's value is thus Python's).
TEST(StandardJson, CorpusAndBenchmarkDocumentsReadBackEqualInTheEngineAndInPython) {
  const std::filesystem::path corpus = TRELLIS_CORPUS_DIR;
  const std::filesystem::path bench = std::filesystem::path(TRELLIS_SOURCE_DIR) / "bench" / "data";
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().filename().string().rfind("y_", 0) == 0) inputs.push_back(entry.path());
  }
  for (const char* name : {"twitter.json", "citm_catalog.json", "canada.json"}) inputs.push_back(bench / name);
  ASSERT_GT(inputs.size(), 90u);

  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("trellis-standard-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(work / "original");
  std::filesystem::create_directories(work / "out");
  int written = 0;
  for (const auto& input : inputs) {
    const std::string bytes = ReadBytes(input);
    const TJsonRef tree = ReadStandard(bytes);
    ASSERT_TRUE(tree) << input;
    for (const TJsonWriteOptions& options : {Options(0), Options(2, lbCrLf, moByName, true)})
      EXPECT_TRUE(RoundTrips(tree, options)) << input;
    WriteBytes(work / "original" / input.filename(), bytes);
    WriteBytes(work / "out" / input.filename(), Standard(tree, Options(written % 2 ? 2 : 0)));
    ++written;
  }
#if defined(_WIN32)
  std::filesystem::remove_all(work);
  GTEST_SKIP() << "Python's reading of the texts is checked on the POSIX builds";
#endif
  const std::string command = "python3 \"" + std::string(TRELLIS_SOURCE_DIR) +
                              "/tests/writing/standard_json_check.py\" \"" + (work / "original").string() + "\" \"" +
                              (work / "out").string() + "\" 2>&1";
  std::string report;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) report += buffer;
    EXPECT_EQ(pclose(pipe), 0) << report;
  } else {
    ADD_FAILURE() << "python3 could not be run";
  }
  EXPECT_NE(report.find(std::to_string(written) + " passed, 0 failed"), std::string::npos) << report;
  std::filesystem::remove_all(work);
}

}  // namespace
}  // namespace trellis
