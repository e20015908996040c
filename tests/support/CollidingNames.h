// Member names built to share one name hash: "A\u00C8" and "BG" hash alike after any
// prefix ('A' * 129 + 0xC8 == 'B' * 129 + 'G'), so the 2^k names of k such blocks,
// each 2k units long, all have one hash. The fixture of the tests of names that flood
// one hash.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace trellis::testing_support {

// The first `count` names of `blocks` blocks (count at most 2^blocks), in the order
// of the binary numbers they spell, "A\u00C8" for 0 and "BG" for 1.
inline std::vector<std::u16string> NamesOfOneHash(int blocks, std::size_t count) {
  std::vector<std::u16string> names;
  for (std::size_t number = 0; number < count; ++number) {
    std::u16string name;
    for (int block = blocks - 1; block >= 0; --block) name += (number >> block) & 1 ? u"BG" : u"A\u00C8";
    names.push_back(name);
  }
  return names;
}

}  // namespace trellis::testing_support
