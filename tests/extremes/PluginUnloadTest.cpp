// Loading and unloading the plug-in over and over, with the calls made on a worker
// thread, as a host that parses off its UI thread does: the library's memory must
// go with it each time, so that the process does not grow with the number of cycles.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/DynamicLibrary.h"
#include "plugin/JsonExports.h"

namespace trellis::plugin {
namespace {

// The resident set of the process in bytes, after the heap gave back what it can.
std::size_t ResidentBytes() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

constexpr const char* Document =
    R"({"weather":[{"now":{"wind_direction":"north by north-east, gusting"},"future":[)"
    R"({"low":3,"high":10,"text":"cloudy/sunny","code1":"4"},{"low":"a long text of a low","high":1.5,)"
    R"("text":"rain","code1":[1,2,{"three":3}]}]}]})";

// One host cycle: load, feed a document on the loading thread and then on a thread
// of its own that ends, read a slot back, unload.
void LoadCallOnWorkerUnload(const std::string& path) {
  TDynamicLibrary library(path);
  ASSERT_TRUE(library.Loaded()) << library.Error();
  const auto jsonIn = reinterpret_cast<TJsonInProc>(library.Symbol(ExportJsonIn.Name));
  const auto getWind = reinterpret_cast<TGetWindProc>(library.Symbol(ExportGetWind.Name));
  ASSERT_TRUE(jsonIn && getWind);
  jsonIn(Document);
  std::thread([jsonIn] { jsonIn(Document); }).join();
  ASSERT_STREQ(getWind(), "north by north-east, gusting?");
}

TEST(PluginUnload, ALoadCallOnAWorkerUnloadLoopStaysFlat) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under AddressSanitizer the pool hands out heap blocks; the leak checker covers them";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "under AddressSanitizer the pool hands out heap blocks; the leak checker covers them";
#endif
#endif
  // A copy of its own, so that no other handle keeps the library loaded.
  const std::filesystem::path copy =
      std::filesystem::path(::testing::TempDir()) / ("Json-unload-" + std::to_string(getpid()) + ".so");
  std::filesystem::copy_file(TRELLIS_PLUGIN_PATH, copy, std::filesystem::copy_options::overwrite_existing);
  constexpr int WarmUpCycles = 20;  // the loader's and the thread library's own caches fill
  constexpr int Cycles = 1000;
  for (int cycle = 0; cycle < WarmUpCycles; ++cycle) ASSERT_NO_FATAL_FAILURE(LoadCallOnWorkerUnload(copy.string()));
  const std::size_t before = ResidentBytes();
  for (int cycle = 0; cycle < Cycles; ++cycle) ASSERT_NO_FATAL_FAILURE(LoadCallOnWorkerUnload(copy.string()));
  const std::size_t after = ResidentBytes();
  std::filesystem::remove(copy);
  // A leak of one slab a cycle would be 16 MB; the bound leaves room for noise.
  EXPECT_LT(after, before + (std::size_t{2} << 20)) << "grew from " << before << " to " << after << " bytes";
}

}  // namespace
}  // namespace trellis::plugin
