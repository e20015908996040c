// The plug-in's thirteen slots as a host reads them through the four getters, in the
// order JsonIn writes them: wind, then data, text and icon of day 1 to 4.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/JsonExports.h"

namespace trellis::testing_support {

constexpr int SlotCount = 13;

struct TSlotGetters {
  plugin::TGetWindProc Wind;
  plugin::TGetSlotProc Data, Text, Icon;
};

inline std::array<const char*, SlotCount> SlotPointers(const TSlotGetters& getters) {
  std::array<const char*, SlotCount> pointers{getters.Wind()};
  for (std::int32_t day = 1; day <= 4; ++day) {
    pointers[3 * day - 2] = getters.Data(day);
    pointers[3 * day - 1] = getters.Text(day);
    pointers[3 * day] = getters.Icon(day);
  }
  return pointers;
}

inline std::vector<std::string> SlotTexts(const TSlotGetters& getters) {
  const std::array<const char*, SlotCount> pointers = SlotPointers(getters);
  return {pointers.begin(), pointers.end()};
}

}  // namespace trellis::testing_support
