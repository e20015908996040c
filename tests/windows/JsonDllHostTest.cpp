// A Windows host of the plug-in: loads Json.dll with LoadLibraryA, resolves each of
// the five exports by name and by ordinal, calls them through stdcall pointers and
// checks the texts it reads back, byte for byte, under the thread code pages 936 and
// 1252. Every test loads the module afresh, so each starts with empty slots.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/JsonExports.h"
#include "support/PluginSlots.h"
#include "windows/ScopedThreadLocale.h"

namespace trellis::plugin {
namespace {

using testing::TScopedThreadLocale;
constexpr LCID Chinese = testing::ChineseLocale;
constexpr LCID English = testing::EnglishLocale;

// GetProcAddress returns one general function type, and the step through void* avoids compiler
// warnings about casts between unlike function types. TProc must match the export's real signature
// and calling convention, since the cast checks neither. The second argument is either a name or
// an ordinal packed by MAKEINTRESOURCEA.
template <typename TProc>
TProc ProcAt(HMODULE module, LPCSTR nameOrOrdinal) {
  return reinterpret_cast<TProc>(reinterpret_cast<void*>(GetProcAddress(module, nameOrOrdinal)));
}

// The loaded plug-in with its five exports, each resolved by name and checked
// against the export of its ordinal. Unloading it releases the slots.
class TPlugin {
 public:
  TPlugin() : Module(LoadLibraryA(TRELLIS_PLUGIN_PATH)) {
    // After a failed load the five pointers keep their null initializers, so Ready() answers false
    // and no lookup runs on a null module.
    if (!Module) return;
    JsonIn = Resolve<TJsonInProc>(ExportJsonIn);
    GetWind = Resolve<TGetWindProc>(ExportGetWind);
    GetData = Resolve<TGetSlotProc>(ExportGetData);
    GetText = Resolve<TGetSlotProc>(ExportGetText);
    GetIcon = Resolve<TGetSlotProc>(ExportGetIcon);
  }
  ~TPlugin() {
    // Once the module is unloaded the export pointers no longer lead to code, so nothing may call
    // them after this object ends. Slots() returns copies, which stay valid.
    if (Module) FreeLibrary(Module);
  }
  TPlugin(const TPlugin&) = delete;
  TPlugin& operator=(const TPlugin&) = delete;

  bool Ready() const { return Module && JsonIn && GetWind && GetData && GetText && GetIcon; }

  // The thirteen slots as the host reads them: wind, then data, text and icon of
  // day 1 to 4 (the order in which JsonIn writes them).
  std::vector<std::string> Slots() const { return testing_support::SlotTexts({GetWind, GetData, GetText, GetIcon}); }

  HMODULE Module;
  TJsonInProc JsonIn = nullptr;
  TGetWindProc GetWind = nullptr;
  TGetSlotProc GetData = nullptr;
  TGetSlotProc GetText = nullptr;
  TGetSlotProc GetIcon = nullptr;

 private:
  // Two null results would compare equal, so the name lookup is checked for null on its own. A
  // failed check here does not stop the constructor; the test stops at ASSERT_PLUGIN_READY, which
  // sees the null pointer.
  template <typename TProc>
  TProc Resolve(const TExportName& name) {
    const TProc byName = ProcAt<TProc>(Module, name.Name);
    const TProc byOrdinal = ProcAt<TProc>(Module, MAKEINTRESOURCEA(name.Ordinal));
    EXPECT_NE(byName, nullptr) << name.Name;
    EXPECT_EQ(byName, byOrdinal) << name.Name << " and ordinal " << name.Ordinal << " differ";
    return byName;
  }
};

// This is a macro because a fatal assertion returns only from the function it stands in; inside a
// helper it would leave the helper and let the test run on with null pointers.
#define ASSERT_PLUGIN_READY(plugin) \
  ASSERT_TRUE((plugin).Ready()) << TRELLIS_PLUGIN_PATH << " did not load, error " << GetLastError()

const std::vector<std::string> NoSlots(13);

// Slots of a full document, as 936 writes them.
const char* const FullDocument =
    R"({"weather":[{"city_name":"x","now":{"wind_direction":"NE","temperature":"5"},"future":[)"
    R"({"low":3,"high":10,"text":"Rain/Snow","code1":"7"},)"
    R"({"low":"-2","high":"4","text":"Cloudy","code1":4},)"
    R"({"low":0,"high":1.5,"text":"A/B/C","code1":"10"},)"
    R"({"low":"1","high":"2","text":"Fog","code1":"30"}]}]})";
// Wind takes slot 0 and each day three more, so day 2 starts at slot 4. The low value 3 and high
// value 10 become "3", A1 E6, "~", "10", A1 E6, and a slash in a text becomes D7 AA. Numbers and
// strings print alike. The literal of day 3 is split because a hex escape swallows following hex
// digits: "\xAAB" would be read as one escape.
const std::vector<std::string> FullUnder936 = {
    "NE\xB7\xE7",
    "3\xA1\xE6~10\xA1\xE6", "Rain\xD7\xAASnow", "7",
    "-2\xA1\xE6~4\xA1\xE6", "Cloudy", "4",
    "0\xA1\xE6~1.5\xA1\xE6", "A\xD7\xAA" "B\xD7\xAA" "C", "10",
    "1\xA1\xE6~2\xA1\xE6", "Fog", "30"};

TEST(JsonDllHost, ExportsAgreeByNameAndOrdinalAndNoOthersResolve) {
  TPlugin plugin;
  ASSERT_PLUGIN_READY(plugin);
  // Export names match exactly, including case and decoration, and 6 is the first ordinal past the
  // five exports.
  const LPCSTR absent[] = {"JsonIn@4", "_JsonIn@4", "jsonin", "GetWind@0", MAKEINTRESOURCEA(6)};
  for (const LPCSTR name : absent) EXPECT_EQ(GetProcAddress(plugin.Module, name), nullptr);
}

#if defined(__i386__)
// Calls `proc` with one 32-bit argument pushed and no clean-up by the caller, and
// answers how many bytes the call left on the stack: 0 when the callee removed its
// argument, as stdcall requires; 4 for a cdecl function.
int BytesLeftOnStack(const void* proc, std::int32_t argument) {
  int left;
  // ESI keeps the stack pointer from before the push, and EAX receives the difference after the
  // call. The push lowers ESP by 4; a callee that pops its argument brings it back, giving 0. ESP
  // is then restored from ESI, so the stack is right in either case. Both operands sit in
  // registers because a stack-relative one would be off by 4 after the push. The callee's own
  // result in EAX is overwritten.
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %[argument]\n\t"
      "call *%[proc]\n\t"
      "movl %%esi, %%eax\n\t"
      "subl %%esp, %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(left)
      : [argument] "r"(argument), [proc] "r"(proc)
      : "ecx", "edx", "esi", "memory", "cc");
  return left;
}

TEST(JsonDllHost, ExportsWithAnArgumentRemoveItThemselves) {
  TPlugin plugin;
  ASSERT_PLUGIN_READY(plugin);
  EXPECT_EQ(BytesLeftOnStack(reinterpret_cast<const void*>(plugin.JsonIn), 0), 0);  // a null document
  for (const TGetSlotProc getter : {plugin.GetData, plugin.GetText, plugin.GetIcon})
    EXPECT_EQ(BytesLeftOnStack(reinterpret_cast<const void*>(getter), 1), 0);
}
#endif

TEST(JsonDllHost, EverySlotIsTheSharedEmptyTextBeforeAnyCall) {
  TPlugin plugin;
  ASSERT_PLUGIN_READY(plugin);
  // The comparisons with `empty` below are between addresses, not texts: all thirteen slots must
  // hand out the same pointer, not just equal empty strings.
  const char* const empty = plugin.GetWind();
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  for (std::int32_t index = 1; index <= 4; ++index) {
    EXPECT_EQ(plugin.GetData(index), empty);
    EXPECT_EQ(plugin.GetText(index), empty);
    EXPECT_EQ(plugin.GetIcon(index), empty);
  }
}

TEST(JsonDllHost, IndexesOutsideOneToFourGiveTheEmptyTextAfterAFullDocument) {
  TPlugin plugin;
  ASSERT_PLUGIN_READY(plugin);
  TScopedThreadLocale chinese(Chinese);
  // The slots are filled first so that a getter that clamped its index would show: 0 read as 1, or
  // 5 read as 4, would return a day's text instead of the empty one.
  plugin.JsonIn(FullDocument);
  ASSERT_EQ(plugin.Slots(), FullUnder936);
  for (const std::int32_t index : {0, 5, -1, 6, INT_MIN, INT_MAX}) {
    for (const TGetSlotProc getter : {plugin.GetData, plugin.GetText, plugin.GetIcon}) {
      const char* text = getter(index);
      ASSERT_NE(text, nullptr) << index;
      EXPECT_STREQ(text, "") << index;
    }
  }
}

TEST(JsonDllHost, NullOrEmptyInputChangesNoSlot) {
  TPlugin plugin;
  ASSERT_PLUGIN_READY(plugin);
  TScopedThreadLocale chinese(Chinese);
  // The first call runs on empty slots and the later ones on filled slots, so both a stray write
  // and a reset would be noticed.
  plugin.JsonIn(nullptr);
  EXPECT_EQ(plugin.Slots(), NoSlots);
  plugin.JsonIn(FullDocument);
  plugin.JsonIn(nullptr);
  EXPECT_EQ(plugin.Slots(), FullUnder936);
  plugin.JsonIn("");
  EXPECT_EQ(plugin.Slots(), FullUnder936);
}

TEST(JsonDllHost, SlotPointersStayPutUntilTheirSlotIsWritten) {
  TPlugin plugin;
  ASSERT_PLUGIN_READY(plugin);
  TScopedThreadLocale chinese(Chinese);
  plugin.JsonIn(FullDocument);
  const char* day4 = plugin.GetText(4);
  // This document has one day, so it writes wind and day 1 only. The pointer taken for day 4
  // before the call must still be what the getter returns, with its text intact.
  plugin.JsonIn(R"({"weather":[{"now":{"wind_direction":"S"},"future":[{"low":1,"high":2,"text":"x","code1":1}]}]})");
  EXPECT_EQ(plugin.GetText(4), day4);
  EXPECT_STREQ(day4, "Fog");
}

// The bundled sample (UTF-8) recoded to code page 936, as a host under that code page passes it.
std::string SampleIn936() {
  std::FILE* file = std::fopen(TRELLIS_SOURCE_DIR "/samples/weather.json", "rb");
  // An unreadable file gives an empty string, which the calling test reports together with the
  // path.
  if (!file) return {};
  std::string utf8;
  char buffer[4096];
  for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, file)) > 0;) utf8.append(buffer, read);
  std::fclose(file);
  // Each conversion is called twice: with no buffer it returns the size needed, then it fills a
  // buffer of that size. The lengths are explicit, so no terminator is counted; std::string
  // supplies the one that c_str() needs. The code pages are named outright, so the result does not
  // depend on the thread's locale.
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::vector<WCHAR> wide(static_cast<std::size_t>(units));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
  const int bytes = WideCharToMultiByte(936, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  std::string gbk(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(936, 0, wide.data(), units, gbk.data(), bytes, nullptr, nullptr);
  return gbk;
}

TEST(JsonDllHost, TheBundledSampleFillsEverySlotUnder936) {
  const std::string sample = SampleIn936();
  ASSERT_FALSE(sample.empty()) << TRELLIS_SOURCE_DIR "/samples/weather.json";
  TPlugin plugin;
  ASSERT_PLUGIN_READY(plugin);
  TScopedThreadLocale chinese(Chinese);
  plugin.JsonIn(sample.c_str());
  // The last two bytes, B7 E7, are the ending that JsonIn adds to the wind value.
  EXPECT_STREQ(plugin.GetWind(), "\xB6\xAB\xB1\xB1\xB7\xE7");                // U+4E1C U+5317 U+98CE
  EXPECT_STREQ(plugin.GetData(1), "3\xA1\xE6~12\xA1\xE6");
  EXPECT_STREQ(plugin.GetText(1), "\xB6\xE0\xD4\xC6\xD7\xAA\xC7\xE7");       // U+591A U+4E91, D7 AA, U+6674
  EXPECT_STREQ(plugin.GetIcon(4), "13");
  for (const std::string& slot : plugin.Slots()) EXPECT_FALSE(slot.empty());
}

TEST(JsonDllHost, UnloadingReleasesTheModuleSoThatLoadingAgainStartsEmpty) {
  {
    // The inner block ends the first plug-in's life, and with it the module reference, before the
    // checks below.
    TPlugin plugin;
    ASSERT_PLUGIN_READY(plugin);
    plugin.JsonIn(FullDocument);
  }
  // GetModuleHandleA takes no reference of its own, so null means the module is really gone from
  // the process; a module still loaded would keep its filled slots for the next load.
  EXPECT_EQ(GetModuleHandleA(TRELLIS_PLUGIN_PATH), nullptr);
  TPlugin again;
  ASSERT_PLUGIN_READY(again);
  EXPECT_EQ(again.Slots(), NoSlots);
}

// Documents given in turn to one freshly loaded plug-in under one thread locale,
// and the thirteen slots afterwards.
struct TDocumentCase {
  const char* Name;
  LCID Locale;
  // Order matters: a later document overwrites only the slots it reaches, so the expected slots
  // may mix values from several documents.
  std::vector<const char*> Documents;
  std::vector<std::string> Slots;
};

TEST(JsonDllHost, WeatherDocumentsFillTheSlotsInOrderAndStopAtTheFirstAbsentValue) {
  // Day lists of one, two and five elements, for documents that follow another.
  const char* const OneDay =
      R"({"weather":[{"now":{"wind_direction":0},"future":[{"low":" 3 ","high":null,"text":"Sun","code1":1}]}]})";
  const char* const TwoDays =
      R"({"weather":[{"now":{"wind_direction":"W"},"future":[)"
      R"({"low":1,"high":2,"text":"a","code1":"b"},{"low":3,"high":4,"text":"c","code1":"d"}]}]})";
  // Two days fill slots 0 to 6, wind plus twice three; slots 7 to 12, days 3 and 4, still hold the
  // full document's values.
  const std::vector<std::string> TwoDaysAfterFull = {
      "W\xB7\xE7", "1\xA1\xE6~2\xA1\xE6", "a", "b", "3\xA1\xE6~4\xA1\xE6", "c", "d",
      FullUnder936[7], FullUnder936[8], FullUnder936[9], FullUnder936[10], FullUnder936[11], FullUnder936[12]};
  std::vector<std::string> oneDayAfterFull = FullUnder936;
  // The values are taken as they print: the number 0 becomes "0", the blanks around 3 stay, and a
  // null prints as "null" and counts as present, so the run goes on to text and icon.
  oneDayAfterFull[0] = "0\xB7\xE7";
  oneDayAfterFull[1] = " 3 \xA1\xE6~null\xA1\xE6";
  oneDayAfterFull[2] = "Sun";
  oneDayAfterFull[3] = "1";
  std::vector<std::string> missingTextAfterFull = FullUnder936;
  // Wind and the day's data are written before the text is found missing, so slots 0 and 1 change.
  // The run stops there: code1 is present in the document, yet slot 3 keeps its old value.
  missingTextAfterFull[0] = "N\xB7\xE7";
  missingTextAfterFull[1] = "8\xA1\xE6~9\xA1\xE6";
  std::vector<std::string> zeroInWind = NoSlots;
  // The wind value is a, a zero character and b. Read as a C string it ends at "a", so the ending
  // that follows the value is not seen either.
  zeroInWind[0] = "a";
  std::vector<std::string> windOnly = NoSlots;
  // The object is written back as compact JSON and gets the ending like any other value. Its
  // document has no day list, so the other twelve slots stay empty.
  windOnly[0] = "{\"to\":[1,true]}\xB7\xE7";

  // Under 1252 the degree sign and the wind ending each become "?", so 3 and 10 give "3?~10?",
  // while the slash still becomes the bytes D7 AA, whatever the code page. In the rows that change
  // nothing, the first document fills the slots so that an unwanted write or reset would show.
  const TDocumentCase cases[] = {
      {"full document", Chinese, {FullDocument}, FullUnder936},
      {"code page 1252 lacks the two characters", English, {FullDocument},
       {"NE?", "3?~10?", "Rain\xD7\xAASnow", "7", "-2?~4?", "Cloudy", "4", "0?~1.5?", "A\xD7\xAA" "B\xD7\xAA" "C",
        "10", "1?~2?", "Fog", "30"}},
      {"936 text bytes come back unchanged", Chinese,
       {"{\"weather\":[{\"now\":{\"wind_direction\":\"\xB6\xAB\xB1\xB1\"},\"future\":["
        "{\"low\":1,\"high\":2,\"text\":\"\xC7\xE7/\xB6\xE0\xD4\xC6\",\"code1\":\"0\"}]}]}"},
       {"\xB6\xAB\xB1\xB1\xB7\xE7", "1\xA1\xE6~2\xA1\xE6", "\xC7\xE7\xD7\xAA\xB6\xE0\xD4\xC6", "0", "", "", "", "",
        "", "", "", "", ""}},
      {"a lacking character before a slash under 1252", English,
       {R"({"weather":[{"now":{"wind_direction":"E"},"future":[{"low":1,"high":2,"text":"\u6674/x","code1":5}]}]})"},
       {"E?", "1?~2?", "?\xD7\xAAx", "5", "", "", "", "", "", "", "", "", ""}},
      {"a zero character ends the text the host sees", Chinese,
       {R"({"weather":[{"now":{"wind_direction":"a\u0000b"},"future":[]}]})"}, zeroInWind},
      {"objects and arrays give their JSON text", Chinese,
       {R"({"weather":[{"now":{"wind_direction":{"to":[1,true]}}}]})"}, windOnly},
      {"five days fill four", Chinese,
       {R"({"weather":[{"now":{"wind_direction":"NE"},"future":[)"
        R"({"low":3,"high":10,"text":"Rain/Snow","code1":"7"},{"low":"-2","high":"4","text":"Cloudy","code1":4},)"
        R"({"low":0,"high":1.5,"text":"A/B/C","code1":"10"},{"low":"1","high":"2","text":"Fog","code1":"30"},)"
        R"({"low":9,"high":9,"text":"No","code1":"99"}]}]})"},
       FullUnder936},
      {"a shorter day list keeps the later days", Chinese, {FullDocument, TwoDays}, TwoDaysAfterFull},
      {"values of any kind, one day", Chinese, {FullDocument, OneDay}, oneDayAfterFull},
      {"a missing text keeps that day's text and icon", Chinese,
       {FullDocument, R"({"weather":[{"now":{"wind_direction":"N"},"future":[{"low":8,"high":9,"code1":1}]}]})"},
       missingTextAfterFull},
      {"a weather object changes nothing", Chinese,
       {FullDocument, R"({"weather":{"now":{"wind_direction":"S"},"future":[]}})"}, FullUnder936},
      {"no wind changes nothing", Chinese, {FullDocument, R"({"weather":[{"future":[]}]})"}, FullUnder936},
      {"unparsable text changes nothing", Chinese, {FullDocument, "{\"weather\":[", "\xFF\xFE"}, FullUnder936},
  };
  for (const TDocumentCase& c : cases) {
    // The plug-in is built inside the loop, so it is unloaded at the end of each pass and no case
    // sees the slots of the one before. The locale is set after it and undone before the unload.
    TPlugin plugin;
    ASSERT_PLUGIN_READY(plugin);
    TScopedThreadLocale locale(c.Locale);
    ASSERT_TRUE(locale.Active()) << c.Name;
    // All documents go to the same loaded module, and the slots are compared only after the last
    // one.
    for (const char* document : c.Documents) plugin.JsonIn(document);
    EXPECT_EQ(plugin.Slots(), c.Slots) << c.Name;
  }
}

}  // namespace
}  // namespace trellis::plugin
#endif
