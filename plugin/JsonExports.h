// The five exports of the weather plug-in as a host sees them, for hosts that load
// the library at run time and resolve the exports by name (or, on Windows, by
// ordinal). Texts are 8-bit in the calling thread's code page and zero-terminated;
// a getter's pointer stays valid through the next JsonIn call (until the second
// JsonIn after the getter writes that slot) or until the library is unloaded, and
// the host never writes through it or frees it. Calls may come from any threads;
// the library serialises them.
#pragma once

#include <cstdint>

#include "platform/Export.h"

namespace trellis::plugin {

using TJsonInProc = void(JSON_STDCALL*)(const char* document);
using TGetWindProc = const char*(JSON_STDCALL*)();
using TGetSlotProc = const char*(JSON_STDCALL*)(std::int32_t index);  // GetIcon, GetData, GetText

// Names and ordinals of the exports.
struct TExportName {
  const char* Name;
  int Ordinal;
};
inline constexpr TExportName ExportGetIcon = {"GetIcon", 1};
inline constexpr TExportName ExportGetData = {"GetData", 2};
inline constexpr TExportName ExportGetText = {"GetText", 3};
inline constexpr TExportName ExportGetWind = {"GetWind", 4};
inline constexpr TExportName ExportJsonIn = {"JsonIn", 5};

}  // namespace trellis::plugin
