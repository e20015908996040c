// The \u escape of one UTF-16 unit, the one spelling of it that every writer uses:
// a backslash, "u" and four lowercase hex digits.
#pragma once

namespace trellis::detail {

// Units in a \u escape.
inline constexpr int UnicodeEscapeLength = 6;

// Writes the escape of `unit` at `out`, as units of `out`'s type (char16_t for the
// text writers, bytes for the byte streams), and answers the place after it.
template <class TUnit>
constexpr TUnit* PutUnicodeEscape(char16_t unit, TUnit* out) noexcept {
  constexpr char HexDigits[] = "0123456789abcdef";
  *out++ = static_cast<TUnit>('\\');
  *out++ = static_cast<TUnit>('u');
  *out++ = static_cast<TUnit>(HexDigits[(unit >> 12) & 15]);
  *out++ = static_cast<TUnit>(HexDigits[(unit >> 8) & 15]);
  *out++ = static_cast<TUnit>(HexDigits[(unit >> 4) & 15]);
  *out++ = static_cast<TUnit>(HexDigits[unit & 15]);
  return out;
}

}  // namespace trellis::detail
