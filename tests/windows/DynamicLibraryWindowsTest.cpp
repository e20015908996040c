// TDynamicLibrary on Windows: the plug-in's exports by name and by ordinal, and the
// failures (missing module, name or ordinal) as null addresses with a reason.
#ifdef _WIN32
#include "trellis/platform/detail/DynamicLibrary.h"

#include <gtest/gtest.h>

#include "plugin/JsonExports.h"

namespace trellis {
namespace {

using namespace trellis::plugin;

TEST(DynamicLibraryWindows, ResolvesEachExportByNameAndByOrdinalAlike) {
  TDynamicLibrary library(TRELLIS_PLUGIN_PATH);
  ASSERT_TRUE(library.Loaded()) << library.Error();
  // Each name is looked up first and its address kept, so an ordinal bound to a different export
  // fails even though it resolves.
  for (const TExportName& name : {ExportGetIcon, ExportGetData, ExportGetText, ExportGetWind, ExportJsonIn}) {
    void* const byName = library.Symbol(name.Name);
    EXPECT_NE(byName, nullptr) << name.Name;
    EXPECT_EQ(library.SymbolByOrdinal(name.Ordinal), byName) << name.Name;
  }
  // Ten successful lookups must leave no reason behind.
  EXPECT_TRUE(library.Error().empty()) << library.Error();
}

TEST(DynamicLibraryWindows, MissingExportsAndModulesGiveNullWithAReason) {
  TDynamicLibrary library(TRELLIS_PLUGIN_PATH);
  ASSERT_TRUE(library.Loaded()) << library.Error();
  // The decorated stdcall form of the name is not exported, and the reason has to quote the name
  // asked for.
  EXPECT_EQ(library.Symbol("JsonIn@4"), nullptr);
  EXPECT_NE(library.Error().find("JsonIn@4"), std::string::npos) << library.Error();
  // 0 and 6 lie just outside the five exports. An ordinal has only 16 bits, so 0x10000 cut to its
  // low word would turn into 0; the reason must still show the full number, 65536.
  for (const int ordinal : {0, 6, -1, 0x10000}) {
    EXPECT_EQ(library.SymbolByOrdinal(ordinal), nullptr) << ordinal;
    EXPECT_NE(library.Error().find(std::to_string(ordinal)), std::string::npos) << library.Error();
  }
  TDynamicLibrary missing("no-such-plugin.dll");
  EXPECT_FALSE(missing.Loaded());
  EXPECT_NE(missing.Error().find("no-such-plugin.dll"), std::string::npos) << missing.Error();
  // Lookups in a module that never loaded must answer null as well, even for a name and an ordinal
  // that the real plug-in has.
  EXPECT_EQ(missing.Symbol("JsonIn"), nullptr);
  EXPECT_EQ(missing.SymbolByOrdinal(5), nullptr);
}

}  // namespace
}  // namespace trellis
#endif
