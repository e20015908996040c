// TThreadCodePage over the OS seam (platform/CodePage.h): the UTF-8 code page is
// converted by the engine's own codec, which replaces ill-formed parts exactly as
// Utf8ToUtf16 does, and much faster than the system would; the plain C locale's byte
// for byte (each byte from 0x80 up one U+FFFD, each character from U+0080 up "?", a
// surrogate pair one character); every other code page by the system.
#include "trellis/model/CodePage.h"

#include <string_view>

#include "platform/CodePage.h"
#include "trellis/model/Utf8.h"

namespace trellis {
namespace {

bool IsSurrogatePair(char16_t first, char16_t second) noexcept {
  return IsHighSurrogate(first) && IsLowSurrogate(second);
}

}  // namespace

TThreadCodePage::TThreadCodePage() noexcept : Codeset(ThreadCodePageName()), Family(CodePageFamilyOf(Codeset)) {}

TThreadCodePage::~TThreadCodePage() {
  for (detail::TCodeConverter* converter : Converters) {
    if (converter) GiveCodeConverter(converter);
  }
}

bool TThreadCodePage::IsUtf8() const noexcept {
  return Family == cfUtf8 || (Family == cfSystem && SystemCodePageIsUtf8());
}

// The converter of this run in one direction: taken from the pool at its first use.
detail::TCodeConverter* TThreadCodePage::Converter(bool toWide) {
  const int direction = toWide ? 0 : 1;
  if (!Taken[direction]) {
    Converters[direction] = TakeCodeConverter(Codeset, toWide);
    Taken[direction] = true;
  }
  return Converters[direction];
}

std::u16string TThreadCodePage::ToWide(const char* text, std::size_t length) {
  std::u16string wide;
  if (length == 0 || text == nullptr) return wide;
  if (Family == cfUtf8) return Utf8ToUtf16(std::string_view(text, length));
  if (Family == cfAscii) {
    wide.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      wide[i] = byte < 0x80 ? byte : u'\uFFFD';
    }
    return wide;
  }
  return SystemToWide(Converter(true), text, length);
}

std::string TThreadCodePage::ToAnsi(const char16_t* text, std::size_t length) {
  std::string ansi;
  if (length == 0 || text == nullptr) return ansi;
  if (Family == cfUtf8) return Utf16ToUtf8(std::u16string_view(text, length));
  if (Family == cfAscii) {
    ansi.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
      const char16_t unit = text[i];
      if (i + 1 < length && IsSurrogatePair(unit, text[i + 1])) ++i;  // one character
      ansi.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return ansi;
  }
  return SystemToAnsi(Converter(false), text, length, IsSurrogatePair);
}

}  // namespace trellis
