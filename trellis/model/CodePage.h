// The one conversion rule between 8-bit text and the engine's UTF-16 text: both ways
// in the calling thread's code page, evaluated at each call. Lengths are explicit and
// zero units inside a text are converted like any other; empty gives empty, and a
// conversion the platform reports as failed gives empty. A character the code page
// lacks becomes its default character ("?").
// Declared here as part of the engine's public face; implemented per OS in
// platform/CodePagePosix.cpp and platform/CodePageWindows.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trellis {

std::u16string AnsiToWide(const char* text, std::size_t length);
std::string WideToAnsi(const char16_t* text, std::size_t length);
// Whether the calling thread's code page is UTF-8 at this moment: then AnsiToWide
// decodes UTF-8 (on POSIX exactly as Utf8ToUtf16 does; on Windows by the system's
// rules, which may replace an ill-formed sequence otherwise), and a reader may take
// the bytes as UTF-8 where they lie.
bool ThreadCodePageIsUtf8();

inline std::u16string AnsiToWide(std::string_view text) { return AnsiToWide(text.data(), text.size()); }
inline std::string WideToAnsi(std::u16string_view text) { return WideToAnsi(text.data(), text.size()); }

}  // namespace trellis
