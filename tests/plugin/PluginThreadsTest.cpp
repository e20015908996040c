// The plug-in called from two threads at once, as a host that feeds documents on a
// worker and reads the slots on its UI thread: a getter gives a slot's old or new
// text, whole, and a pointer a getter gave stays readable through the next JsonIn.
// ASCII documents, so that the test runs under any thread code page.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "plugin/JsonExports.h"
#include "support/PluginSlots.h"

namespace trellis::plugin {
namespace {

using testing_support::SlotCount;
using TSlotTexts = std::vector<std::string>;
using TSlotPointers = std::array<const char*, SlotCount>;

// A document whose thirteen slots are long texts of `letter`, `length` bytes each,
// so that a call takes long enough for the other thread to read during it.
std::string LongDocument(char letter, std::size_t length) {
  const std::string text = "\"" + std::string(length, letter) + "\"";
  std::string day = R"({"low":)" + text + R"(,"high":)" + text + R"(,"text":)" + text + R"(,"code1":)" + text + "}";
  return R"({"weather":[{"now":{"wind_direction":)" + text + R"(},"future":[)" + day + "," + day + "," + day + "," +
         day + "]}]}";
}

class PluginThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Library.Loaded()) << Library.Error();
    JsonIn = reinterpret_cast<TJsonInProc>(Library.Symbol(ExportJsonIn.Name));
    GetWind = reinterpret_cast<TGetWindProc>(Library.Symbol(ExportGetWind.Name));
    GetData = reinterpret_cast<TGetSlotProc>(Library.Symbol(ExportGetData.Name));
    GetText = reinterpret_cast<TGetSlotProc>(Library.Symbol(ExportGetText.Name));
    GetIcon = reinterpret_cast<TGetSlotProc>(Library.Symbol(ExportGetIcon.Name));
    ASSERT_TRUE(JsonIn && GetWind && GetData && GetText && GetIcon);
  }

  TSlotPointers Pointers() const { return testing_support::SlotPointers({GetWind, GetData, GetText, GetIcon}); }
  TSlotTexts Texts() const { return testing_support::SlotTexts({GetWind, GetData, GetText, GetIcon}); }

  TDynamicLibrary Library{TRELLIS_PLUGIN_PATH};
  TJsonInProc JsonIn = nullptr;
  TGetWindProc GetWind = nullptr;
  TGetSlotProc GetData = nullptr;
  TGetSlotProc GetText = nullptr;
  TGetSlotProc GetIcon = nullptr;
};

// A worker feeds two documents in turn; the reading thread lets it start each call
// only after taking fresh pointers, so every pointer it holds has at most one call
// after it. During each call it reads every slot again and again, and reads the
// pointers it holds: all must be whole texts of one of the two documents.
TEST_F(PluginThreadsTest, GettersDuringJsonInSeeOldOrNewTextsAndHeldPointersStayReadable) {
  const std::array<std::string, 2> documents = {LongDocument('a', 20000), LongDocument('b', 30000)};
  std::array<TSlotTexts, 2> expected;
  for (int which = 0; which < 2; ++which) {
    JsonIn(documents[which].c_str());
    expected[which] = Texts();
    ASSERT_EQ(expected[which][0].size(), 20000 + 10000 * which + 1) << "the wind and its suffix";
  }
  JsonIn(documents[0].c_str());

  constexpr int Rounds = 200;
  std::atomic<int> allowed{0};  // the calls the worker may make
  std::atomic<int> made{0};     // the calls it has made
  std::thread worker([&] {
    for (int call = 1; call <= Rounds; ++call) {
      while (allowed.load() < call) std::this_thread::yield();
      JsonIn(documents[call % 2].c_str());
      made.store(call);
    }
  });

  int tornReads = 0, brokenHeldTexts = 0, readsDuringCalls = 0;
  TSlotPointers held = Pointers();
  for (int call = 1; call <= Rounds; ++call) {
    const TSlotTexts& before = expected[(call - 1) % 2];
    allowed.store(call);
    bool callDone = false;
    while (!callDone) {
      callDone = made.load() == call;
      const TSlotPointers now = Pointers();
      for (int slot = 0; slot < SlotCount; ++slot) {
        tornReads += now[slot] != expected[0][slot] && now[slot] != expected[1][slot];
        brokenHeldTexts += held[slot] != before[slot];
      }
      readsDuringCalls += !callDone;
    }
    held = Pointers();
  }
  worker.join();
  EXPECT_EQ(tornReads, 0);
  EXPECT_EQ(brokenHeldTexts, 0);
  EXPECT_GT(readsDuringCalls, 0) << "no read overlapped a call";
  EXPECT_EQ(Texts(), expected[Rounds % 2]);
}

}  // namespace
}  // namespace trellis::plugin
