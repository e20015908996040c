// Json.dll loaded and freed over and over by a host that calls it from worker
// threads: a worker that called JsonIn and still runs when the host frees the
// library must end normally afterwards, and a loop of loading, calling on a worker
// and freeing must not grow the process.
#ifdef _WIN32
#include <windows.h>
// GetProcessMemoryInfo from kernel32 (K32GetProcessMemoryInfo), with no import library.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <gtest/gtest.h>

#include <cstddef>

#include "plugin/JsonExports.h"

namespace trellis::plugin {
namespace {

constexpr const char* Document =
    R"({"weather":[{"now":{"wind_direction":"north by north-east, gusting"},"future":[)"
    R"({"low":3,"high":10,"text":"cloudy/sunny","code1":"4"},{"low":"a long text of a low","high":1.5,)"
    R"("text":"rain","code1":[1,2,{"three":3}]}]}]})";

// An event, reset by hand, closed with the object.
class TEvent {
 public:
  TEvent() : Handle(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~TEvent() { CloseHandle(Handle); }
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;
  HANDLE Handle;
};

// A worker that calls JsonIn, says so, then waits for `release` before it ends.
struct TWorker {
  TJsonInProc JsonIn;
  TEvent Called;
  TEvent Release;
  bool Waits;

  static DWORD WINAPI Run(void* argument) {
    auto& worker = *static_cast<TWorker*>(argument);
    worker.JsonIn(Document);
    SetEvent(worker.Called.Handle);
    if (worker.Waits) WaitForSingleObject(worker.Release.Handle, INFINITE);
    return 7;
  }
};

TJsonInProc JsonInOf(HMODULE module) {
  return reinterpret_cast<TJsonInProc>(reinterpret_cast<void*>(GetProcAddress(module, ExportJsonIn.Name)));
}

// The per-thread work the library leaves (its pool lists, the runtime's thread-local
// storage and exit calls) must not outlive it: the worker ends, with its own exit code.
TEST(JsonDllUnload, AWorkerThatCalledJsonInAndOutlivesTheLibraryEndsNormally) {
  const HMODULE module = LoadLibraryA(TRELLIS_PLUGIN_PATH);
  ASSERT_NE(module, nullptr) << GetLastError();
  TWorker worker{JsonInOf(module), {}, {}, true};
  ASSERT_NE(worker.JsonIn, nullptr);
  const HANDLE thread = CreateThread(nullptr, 0, &TWorker::Run, &worker, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(worker.Called.Handle, 30000), WAIT_OBJECT_0);
  EXPECT_TRUE(FreeLibrary(module));
  SetEvent(worker.Release.Handle);
  EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0) << "the worker did not end";
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(thread);
}

// The process's working set, in bytes.
std::size_t WorkingSetBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.WorkingSetSize : 0;
}

// One host cycle: load, feed a document on a worker thread that then ends, read a
// slot back on the loading thread, free.
void LoadCallOnWorkerFree() {
  const HMODULE module = LoadLibraryA(TRELLIS_PLUGIN_PATH);
  ASSERT_NE(module, nullptr) << GetLastError();
  TWorker worker{JsonInOf(module), {}, {}, false};
  const auto getWind =
      reinterpret_cast<TGetWindProc>(reinterpret_cast<void*>(GetProcAddress(module, ExportGetWind.Name)));
  ASSERT_TRUE(worker.JsonIn && getWind);
  const HANDLE thread = CreateThread(nullptr, 0, &TWorker::Run, &worker, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_STREQ(getWind(), "north by north-east, gusting?");
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(JsonDllUnload, ALoadCallOnAWorkerFreeLoopStaysFlat) {
  // The system's own thread and loader caches fill first. The 32-bit C runtime's
  // start (its unwind tables' registration) takes a TLS index of the thread library
  // on every loading that it never gives back, so a process can load the library
  // only about 1,085 times: warm-up and cycles stay below that.
  constexpr int WarmUpCycles = 50;
  constexpr int Cycles = 1000;
  for (int cycle = 0; cycle < WarmUpCycles; ++cycle) ASSERT_NO_FATAL_FAILURE(LoadCallOnWorkerFree());
  const std::size_t before = WorkingSetBytes();
  for (int cycle = 0; cycle < Cycles; ++cycle) ASSERT_NO_FATAL_FAILURE(LoadCallOnWorkerFree());
  const std::size_t after = WorkingSetBytes();
  RecordProperty("working_set_growth_kib",
                 static_cast<int>((static_cast<long long>(after) - static_cast<long long>(before)) / 1024));
  // The leak this guards against was 23 to 34 KiB a cycle (over 20 MB here), and a
  // TLS index a loading, which ran out near the 1,088th; what stays is under 1 KiB a
  // cycle, and the bound leaves room for the noise of a loaded machine.
  EXPECT_LT(after, before + (std::size_t{2} << 20)) << "grew from " << before << " to " << after << " bytes";
}

}  // namespace
}  // namespace trellis::plugin
#endif
