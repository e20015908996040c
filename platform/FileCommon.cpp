// What both TPlatformFile implementations share: the names of temporary files.
#include <cstdint>
#include <random>
#include <string>

#include "platform/File.h"

namespace trellis {

// 64 bits from the system's random source, so that nobody can plant the name ahead.
std::string TemporaryFileName(const std::string& base) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::random_device source;
  const std::uint64_t bits = (std::uint64_t{source()} << 32) ^ source();
  std::string name = "." + base + ".";
  for (int shift = 60; shift >= 0; shift -= 4) name += Digits[(bits >> shift) & 0xF];
  return name + ".tmp";
}

}  // namespace trellis
