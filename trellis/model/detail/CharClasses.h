// Character classes of number and escape text, the same for 8-bit and UTF-16 units:
// the conversions read 8-bit text, the reader UTF-16. Internal to the engine.
#pragma once

namespace trellis::detail {

template <class TUnit>
constexpr bool IsDecimalDigit(TUnit c) noexcept {
  return c >= '0' && c <= '9';
}

// The value of a hexadecimal digit in either case, or -1 for any other unit.
template <class TUnit>
constexpr int HexDigitValue(TUnit c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace trellis::detail
