// The plug-in as a host sees it: loaded at run time from its file, called only
// through its five exports.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "plugin/JsonExports.h"
#include "support/ScopedThreadLocale.h"
#include "trellis/model/CodePage.h"
#include "trellis/model/Utf8.h"

namespace trellis::plugin {
namespace {

using testing_support::TScopedThreadLocale;

// Each locale must be installed on the machine: a test that cannot make its locale active fails at
// scope.Active() and names what is missing; it does not skip.
constexpr const char* Gbk = "zh_CN.GBK";  // code page 936
constexpr const char* Utf8 = "en_US.UTF-8";
constexpr const char* Latin1 = "en_US.ISO-8859-1";

// The thirteen slots as texts, read up to their zero bytes.
struct TSlots {
  std::string Wind;
  // Index d holds day d + 1, because the getters count days from 1.
  std::array<std::string, 4> Data, Text, Icon;
  // Equality covers all thirteen texts, so comparing with an expected TSlots also proves that the
  // slots a document should not reach kept their old texts.
  friend bool operator==(const TSlots&, const TSlots&) = default;
};

// GoogleTest finds this printer by argument-dependent lookup when a comparison fails, so it has to
// stay in the namespace of TSlots.
void PrintTo(const TSlots& slots, std::ostream* out) {
  *out << "wind [" << slots.Wind << "]";
  for (int d = 0; d < 4; ++d)
    *out << " | day " << d + 1 << " [" << slots.Data[d] << "] [" << slots.Text[d] << "] [" << slots.Icon[d] << "]";
}

// One day element of a weather document; an empty field is left out.
struct TDay {
  // Each field is a raw piece of JSON, inserted without quoting: "\"10\"" makes a string, "10" a
  // number and "[1,2]" an array.
  std::string Low, High, Text, Code;
};

std::string DayJson(const TDay& day) {
  // The date is always there, so each optional member can bring its own leading comma and the JSON
  // stays well formed whichever fields are empty.
  std::string json = "{\"date\": \"2026-12-22\"";
  auto member = [&](const char* name, const std::string& value) {
    if (!value.empty()) json += std::string(", \"") + name + "\": " + value;
  };
  member("low", day.Low);
  member("high", day.High);
  member("text", day.Text);
  member("code1", day.Code);
  return json + ", \"code2\": \"1\"}";
}

// A weather document (UTF-8 JSON) with a station record; an empty wind is left out.
std::string WeatherJson(const std::string& wind, const std::vector<TDay>& days) {
  // The temperature stands before the wind for the same reason: the wind can then be appended with
  // its comma or left out.
  std::string json = "{\"status\": \"OK\", \"weather\": [{\"city_name\": \"x\", \"now\": {\"temperature\": 9";
  if (!wind.empty()) json += ", \"wind_direction\": " + wind;
  json += "}, \"future\": [";
  for (std::size_t i = 0; i < days.size(); ++i) json += (i ? ", " : "") + DayJson(days[i]);
  return json + "]}]}";
}

// The document's text in the calling thread's code page, as a host passes it.
std::string InThreadCodePage(const std::string& utf8) { return WideToAnsi(Utf8ToUtf16(utf8)); }

// SetUp loads a private copy of the library and resolves its exports, the test body calls them
// through the stored pointers, and TearDown unloads the library before deleting the copy. Tests
// that depend on a code page create a TScopedThreadLocale before their first Feed.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test loads its own copy of the library file, so it starts with empty slots.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The process id and test name keep parallel runs from overwriting each other's copy. A file
    // of its own matters because the dynamic loader hands back the already loaded object, with its
    // state, when the same file is opened again.
    Copy = std::filesystem::path(::testing::TempDir()) / ("Json-" + std::to_string(getpid()) + "-" + name + ".so");
    std::filesystem::copy_file(TRELLIS_PLUGIN_PATH, Copy, std::filesystem::copy_options::overwrite_existing);
    Library.emplace(Copy.string());
    // A fatal failure in SetUp skips the test body, so no test calls through a null pointer;
    // TearDown still runs.
    ASSERT_TRUE(Library->Loaded()) << Library->Error();
    // The casts are unchecked: each procedure type has to match the signature of the function
    // exported under that name.
    JsonIn = reinterpret_cast<TJsonInProc>(Library->Symbol(ExportJsonIn.Name));
    GetWind = reinterpret_cast<TGetWindProc>(Library->Symbol(ExportGetWind.Name));
    GetData = reinterpret_cast<TGetSlotProc>(Library->Symbol(ExportGetData.Name));
    GetText = reinterpret_cast<TGetSlotProc>(Library->Symbol(ExportGetText.Name));
    GetIcon = reinterpret_cast<TGetSlotProc>(Library->Symbol(ExportGetIcon.Name));
    ASSERT_TRUE(JsonIn && GetWind && GetData && GetText && GetIcon);
  }
  void TearDown() override {
    // The procedure pointers dangle from here on. Resetting an already empty optional does
    // nothing, so a test may unload the library itself.
    Library.reset();
    std::error_code ignored;
    // The overload with an error code does not throw, so a copy that is missing or cannot be
    // removed does not fail the test.
    std::filesystem::remove(Copy, ignored);
  }

  // Copies the texts, so a snapshot stays comparable after later JsonIn calls. Building a
  // std::string needs a non-null pointer, so each getter must return one.
  TSlots Slots() const {
    TSlots slots;
    slots.Wind = GetWind();
    for (int d = 0; d < 4; ++d) {
      slots.Data[d] = GetData(d + 1);
      slots.Text[d] = GetText(d + 1);
      slots.Icon[d] = GetIcon(d + 1);
    }
    return slots;
  }
  // The conversion uses the thread's locale at the time of the call. The converted string lives
  // only until JsonIn returns.
  void Feed(const std::string& utf8Document) const { JsonIn(InThreadCodePage(utf8Document).c_str()); }

  std::filesystem::path Copy;
  // Optional, so that loading can wait for SetUp and unloading can happen at a chosen moment.
  std::optional<TDynamicLibrary> Library;
  TJsonInProc JsonIn = nullptr;
  TGetWindProc GetWind = nullptr;
  TGetSlotProc GetData = nullptr;
  TGetSlotProc GetText = nullptr;
  TGetSlotProc GetIcon = nullptr;
};

// The valid days are 1 to 4; these are the neighbours on both sides, a negative index and the two
// extremes.
constexpr std::int32_t OutOfRange[] = {0, 5, -1, INT_MIN, INT_MAX};

TEST_F(PluginTest, EverySlotIsTheSharedEmptyTextBeforeAnyCall) {
  const char* empty = GetWind();
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  // These compare addresses, not characters: days 1 to 4 and the indices outside them must all
  // return the very pointer that GetWind returned.
  for (std::int32_t index = -1; index <= 5; ++index) {
    EXPECT_EQ(GetData(index), empty) << index;
    EXPECT_EQ(GetText(index), empty) << index;
    EXPECT_EQ(GetIcon(index), empty) << index;
  }
  EXPECT_EQ(GetIcon(INT_MIN), empty);
}

TEST_F(PluginTest, ExtractsTheSlotsInCodePage936) {
  TScopedThreadLocale scope(Gbk);
  ASSERT_TRUE(scope.Active()) << scope.Missing();
  // Five days are fed but only four have slots, so nothing of the fifth may show up.
  Feed(WeatherJson("\"东北\"", {{"3", "\"10\"", "\"多云/晴\"", "\"4\""},
                               {"\" 5 \"", "12", "\"a/b/c\"", "13"},
                               {"null", "true", "\"小雨\"", "null"},
                               {"-1.5", "[1,2]", "{\"a\": 1}", "\"9\""},
                               {"99", "99", "\"ignored\"", "\"99\""}}));
  TSlots expected;
  expected.Wind = InThreadCodePage("东北") + "\xB7\xE7";
  // Strings lose their quotes but keep their blanks, and other values appear as JSON text. Low "3"
  // and high "10" become 3, the unit, a tilde, 10 and the unit.
  expected.Data = {"\x33\xA1\xE6\x7E\x31\x30\xA1\xE6", " 5 \xA1\xE6~12\xA1\xE6", "null\xA1\xE6~true\xA1\xE6",
                   "-1.5\xA1\xE6~[1,2]\xA1\xE6"};
  // Each slash becomes the bytes D7 AA. The literal is split before b and c because those are
  // hexadecimal digits and would otherwise be taken into the escape.
  expected.Text = {InThreadCodePage("多云") + "\xD7\xAA" + InThreadCodePage("晴"), "a\xD7\xAA" "b\xD7\xAA" "c",
                   InThreadCodePage("小雨"), "{\"a\":1}"};
  // A null that is present counts as a value and is written as the word null; only a member left
  // out is absent.
  expected.Icon = {"4", "13", "null", "9"};
  EXPECT_EQ(Slots(), expected);
  // Getters change nothing and hand out the slot itself, not a copy.
  EXPECT_EQ(GetText(1), GetText(1));
  for (const std::int32_t index : OutOfRange) {
    EXPECT_STREQ(GetData(index), "") << index;
    EXPECT_STREQ(GetText(index), "") << index;
    EXPECT_STREQ(GetIcon(index), "") << index;
  }
}

TEST_F(PluginTest, CharactersTheCodePageLacksBecomeTheDefaultCharacter) {
  TScopedThreadLocale scope(Latin1);
  ASSERT_TRUE(scope.Active()) << scope.Missing();
  // The document itself is ASCII: the characters reach the plug-in as JSON escapes.
  Feed(WeatherJson("0", {{"3", "\"10\"", "\"\\u00e9/\\u591a\"", "\"4\""}}));
  // Each character Latin-1 lacks gives one question mark: the suffix after the wind and the unit
  // after each temperature. The é survives as the byte E9, while the two bytes replacing the slash
  // are the same as under code page 936, so they are not converted.
  EXPECT_STREQ(GetWind(), "0?");
  EXPECT_STREQ(GetData(1), "3?~10?");
  EXPECT_STREQ(GetText(1), "\xE9\xD7\xAA?");
}

TEST_F(PluginTest, ATextWithAZeroByteShowsWhatComesBeforeIt) {
  TScopedThreadLocale scope(Utf8);
  ASSERT_TRUE(scope.Active()) << scope.Missing();
  // The zero is a JSON escape, so the C string passed to JsonIn is not cut short; the zero byte
  // arises only in the slot. The wind's suffix follows it and is therefore not seen either.
  Feed(WeatherJson("\"N\\u0000E\"", {{"1", "2", "\"rain\\u0000snow\"", "\"7\""}}));
  EXPECT_STREQ(GetWind(), "N");
  EXPECT_STREQ(GetText(1), "rain");
  EXPECT_STREQ(GetIcon(1), "7");
}

// Under a UTF-8 code page the host's bytes are read where they lie, with the slots
// that widening them first gives: ill-formed bytes as U+FFFD, bare words and unquoted
// names of any characters, a literal taken into a word by a character from U+0100
// up but not by one below, and a byte-order mark kept as the character it widens to.
TEST_F(PluginTest, UnderUtf8TheBytesReadAsTheirWidenedText) {
  TScopedThreadLocale scope(Utf8);
  ASSERT_TRUE(scope.Active()) << scope.Missing();
  const std::string illFormed = "\xFF\xE0\x80";  // three maximal ill-formed parts
  const std::string replaced = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
  // JsonIn is called directly because Feed would pass the text through UTF-16 and replace the
  // ill-formed bytes before the plug-in saw them.
  JsonIn(WeatherJson("'a" + illFormed + "b'", {{"1", "2", "\"x\xC3/\xFFy\"", "\"7\""}}).c_str());
  EXPECT_EQ(GetWind(), "a" + replaced + "b风");
  // The lead byte C3 is cut short by the slash. It becomes one replacement character and the slash
  // still counts as a separator.
  EXPECT_STREQ(GetText(1), "x\xEF\xBF\xBD\xD7\xAA\xEF\xBF\xBDy");
  JsonIn("{weather: [{now: {wind_direction: 东北 }, future: [{low: 1, high: 2, text: 多云, code1: null中}]}]}");
  EXPECT_STREQ(GetWind(), "东北风");
  EXPECT_STREQ(GetText(1), "多云");
  EXPECT_STREQ(GetIcon(1), "null中");
  const TSlots before = Slots();
  JsonIn(WeatherJson("nullé", {{"5", "6", "\"t\"", "\"c\""}}).c_str());  // null, then é: no separator
  EXPECT_EQ(Slots(), before);
  JsonIn(("\xEF\xBB\xBF" + WeatherJson("\"S\"", {{"5", "6", "\"t\"", "\"c\""}})).c_str());
  EXPECT_EQ(Slots(), before);  // the widened mark starts a bare word: no object
}

// A first document fills every slot; each case's document then changes what it
// reaches before the first absent value, and nothing after it.
TEST_F(PluginTest, AnAbsentValueStopsTheRunAndKeepsWhatWasWritten) {
  TScopedThreadLocale scope(Utf8);
  ASSERT_TRUE(scope.Active()) << scope.Missing();
  // Every text differs from day to day, so a value written to the wrong slot shows up.
  const std::vector<TDay> firstDays = {{"1", "11", "\"one\"", "\"a\""},
                                       {"2", "12", "\"two\"", "\"b\""},
                                       {"3", "13", "\"three\"", "\"c\""},
                                       {"4", "14", "\"four\"", "\"d\""}};
  const std::string first = WeatherJson("\"N\"", firstDays);
  TSlots old;
  old.Wind = "N风";
  old.Data = {"1℃~11℃", "2℃~12℃", "3℃~13℃", "4℃~14℃"};
  old.Text = {"one", "two", "three", "four"};
  old.Icon = {"a", "b", "c", "d"};
  const TDay full = {"5", "15", "\"new\"", "\"n\""};

  // Together the cases fix the writing order: the wind, then for each day its data, text and icon.
  // With no wind even a complete first day is not written; with no text the data is new, but the
  // icon stays old although code1 is present.
  struct TCase {
    const char* Name;
    std::string Document;
    std::function<void(TSlots&)> Change;
  };
  const auto none = [](TSlots&) {};
  const TCase cases[] = {
      {"not JSON", "weather: nothing to see", none},
      {"empty document", "", none},
      {"no weather", "{\"now\": {\"wind_direction\": \"S\"}}", none},
      {"weather an object", "{\"weather\": {\"now\": {\"wind_direction\": \"S\"}, \"future\": []}}", none},
      {"weather empty", "{\"weather\": []}", none},
      {"no wind", WeatherJson("", {full}), none},
      {"no future", "{\"weather\": [{\"now\": {\"wind_direction\": \"S\"}}]}", [](TSlots& s) { s.Wind = "S风"; }},
      {"future an object", "{\"weather\": [{\"now\": {\"wind_direction\": \"S\"}, \"future\": {\"low\": 1}}]}",
       [](TSlots& s) { s.Wind = "S风"; }},
      {"two days", WeatherJson("\"S\"", {full, full}),
       [](TSlots& s) {
         s.Wind = "S风";
         // The document has no third day, so days 3 and 4 keep the texts of the first document.
         for (int d = 0; d < 2; ++d) s.Data[d] = "5℃~15℃", s.Text[d] = "new", s.Icon[d] = "n";
       }},
      {"missing low", WeatherJson("\"S\"", {{"", "15", "\"new\"", "\"n\""}, full}), [](TSlots& s) { s.Wind = "S风"; }},
      {"missing high", WeatherJson("\"S\"", {full, {"6", "", "\"new\"", "\"n\""}, full}),
       [](TSlots& s) {
         // Day 2 has a low but no high: its data slot stays 2℃~12℃ and is not half written, and
         // the complete third day is never reached.
         s.Wind = "S风";
         s.Data[0] = "5℃~15℃", s.Text[0] = "new", s.Icon[0] = "n";
       }},
      {"missing text", WeatherJson("\"S\"", {{"5", "15", "", "\"n\""}, full}),
       [](TSlots& s) {
         s.Wind = "S风";
         s.Data[0] = "5℃~15℃";
       }},
      {"missing code1", WeatherJson("\"S\"", {{"5", "15", "\"new\"", ""}, full}),
       [](TSlots& s) {
         s.Wind = "S风";
         s.Data[0] = "5℃~15℃", s.Text[0] = "new";
       }},
      {"null day element", "{\"weather\": [{\"now\": {\"wind_direction\": \"S\"}, \"future\": [null]}]}",
       [](TSlots& s) { s.Wind = "S风"; }},
      {"now a text", "{\"weather\": [{\"now\": \"wind_direction\", \"future\": []}]}", none},
      {"day element an array",
       "{\"weather\": [{\"now\": {\"wind_direction\": \"S\"}, \"future\": [[\"low\", \"high\"]]}]}",
       [](TSlots& s) { s.Wind = "S风"; }},
  };
  for (const TCase& c : cases) {
    // Refilling before each case keeps one case's changes out of the next.
    Feed(first);
    ASSERT_EQ(Slots(), old) << "first document";
    Feed(c.Document);
    TSlots expected = old;
    c.Change(expected);
    EXPECT_EQ(Slots(), expected) << c.Name;
  }
}

TEST_F(PluginTest, NullAndEmptyTextsChangeNoSlot) {
  TScopedThreadLocale scope(Utf8);
  ASSERT_TRUE(scope.Active()) << scope.Missing();
  Feed(WeatherJson("\"N\"", {{"1", "2", "\"t\"", "\"c\""}}));
  const TSlots filled = Slots();
  // Without filled slots the comparisons below would prove nothing.
  ASSERT_EQ(filled.Wind, "N风");
  JsonIn(nullptr);
  EXPECT_EQ(Slots(), filled);
  JsonIn("");
  EXPECT_EQ(Slots(), filled);
}

TEST_F(PluginTest, ASecondDocumentWithOneDayKeepsTheFirstDocumentsLaterDays) {
  TScopedThreadLocale scope(Utf8);
  ASSERT_TRUE(scope.Active()) << scope.Missing();
  Feed(WeatherJson("\"N\"", {{"1", "11", "\"one\"", "\"a\""},
                            {"2", "12", "\"two\"", "\"b\""},
                            {"3", "13", "\"three\"", "\"c\""},
                            {"4", "14", "\"four\"", "\"d\""}}));
  Feed(WeatherJson("\"S\"", {{"0", "10", "\"zero\"", "\"z\""}}));
  TSlots expected;
  expected.Wind = "S风";
  expected.Data = {"0℃~10℃", "2℃~12℃", "3℃~13℃", "4℃~14℃"};
  expected.Text = {"zero", "two", "three", "four"};
  expected.Icon = {"z", "b", "c", "d"};
  EXPECT_EQ(Slots(), expected);
}

TEST_F(PluginTest, TheBundledSampleFillsEverySlot) {
  TScopedThreadLocale scope(Utf8);
  ASSERT_TRUE(scope.Active()) << scope.Missing();
  std::FILE* file = std::fopen(TRELLIS_SOURCE_DIR "/samples/weather.json", "rb");
  ASSERT_NE(file, nullptr);
  std::string document;
  char buffer[4096];
  for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, file)) > 0;) document.append(buffer, read);
  std::fclose(file);
  // The file's bytes go in unconverted, which fits the UTF-8 locale set above.
  JsonIn(document.c_str());
  EXPECT_STREQ(GetWind(), "东北风");
  EXPECT_STREQ(GetData(1), "3℃~12℃");
  EXPECT_STREQ(GetText(1), "多云\xD7\xAA晴");
  EXPECT_STREQ(GetIcon(4), "13");
}

// Unloading really unloads, so that loading again starts with empty slots.
TEST_F(PluginTest, UnloadingAfterACallReleasesTheLibrary) {
  TScopedThreadLocale scope(Gbk);
  ASSERT_TRUE(scope.Active()) << scope.Missing();
  Feed(WeatherJson("\"N\"", {{"1", "2", "\"t\"", "\"c\""}}));
  Library.reset();
  // RTLD_NOLOAD loads nothing: it returns a handle only if the library is still in memory, and
  // null otherwise.
  void* stillLoaded = dlopen(Copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(stillLoaded, nullptr);
  // A successful open adds a reference even with RTLD_NOLOAD, so it has to be given back.
  if (stillLoaded) dlclose(stillLoaded);
}

// The library exports its five entry points and nothing else.
TEST(PluginExports, AreExactlyTheFiveEntryPoints) {
  std::FILE* listing = popen("nm -D --defined-only '" TRELLIS_PLUGIN_PATH "'", "r");
  ASSERT_NE(listing, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (std::fgets(line, sizeof line, listing)) {
    std::string entry(line);
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
    // The symbol name is the last word of a line of nm: from an address, a type letter and JsonIn,
    // only JsonIn is kept.
    const std::size_t space = entry.find_last_of(' ');
    names.insert(space == std::string::npos ? entry : entry.substr(space + 1));
  }
  // A non-zero status means that nm failed or could not be run, which is reported here and not as
  // a wrong set of names.
  ASSERT_EQ(pclose(listing), 0);
  EXPECT_EQ(names, (std::set<std::string>{"GetData", "GetIcon", "GetText", "GetWind", "JsonIn"}));
}

}  // namespace
}  // namespace trellis::plugin
