// Exact conversion between UTF-8 bytes and UTF-16 text, independent of the thread's
// code page. The engine offers it to callers whose text is UTF-8, and the code-page
// layer uses it when the thread's code page is UTF-8.
//
// Decoding: every byte sequence that is not well-formed UTF-8 (a stray continuation
// byte, a truncated or overlong sequence, an encoded surrogate, a value above
// U+10FFFF) becomes one U+FFFD per maximal ill-formed part, so nothing is dropped
// silently. Encoding: a lone surrogate unit becomes U+FFFD; pairs become one
// four-byte sequence. WithoutByteOrderMark drops the one byte-order mark (EF BB BF)
// that the engine's UTF-8 document readers skip. Implemented in Utf8.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trellis {

std::u16string Utf8ToUtf16(std::string_view text);
// The same written at `out`, which has room for text.size() units (no byte gives more
// than one); answers the units written.
std::size_t Utf8ToUtf16Into(std::string_view text, char16_t* out) noexcept;
std::string Utf16ToUtf8(std::u16string_view text);
// The offset of the first ill-formed byte, or npos when the whole text is well-formed.
std::size_t FindInvalidUtf8(std::string_view text) noexcept;
// The text without one leading byte-order mark, where it starts with one.
std::string_view WithoutByteOrderMark(std::string_view text) noexcept;

// The two halves of a UTF-16 surrogate pair.
inline bool IsHighSurrogate(char16_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Whether text a orders before text b by code point: UTF-16 order but for the units
// of surrogate pairs (characters from U+10000 up), which order after U+E000 to U+FFFF.
inline bool CodePointLess(std::u16string_view a, std::u16string_view b) noexcept {
  const auto key = [](char16_t unit) -> std::uint32_t {
    return unit >= 0xD800 && unit < 0xE000 ? unit + 0x2000u : (unit >= 0xE000 ? unit - 0x800u : unit);
  };
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return key(a[i]) < key(b[i]);
  }
  return a.size() < b.size();
}

}  // namespace trellis
