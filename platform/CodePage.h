// The OS seam of the code-page conversions that trellis/model/CodePage.h declares:
// which code page the calling thread has, and the system's conversions between it and
// UTF-16. model/CodePage.cpp builds TThreadCodePage on it, with what the engine does
// itself: UTF-8 by its own codec, the plain C locale byte for byte, and which UTF-16
// units make one character.
//
// POSIX (CodePagePosix.cpp): the codeset of the thread's current locale, converted by
// the C library's iconv with converters kept in a process-wide pool. Windows
// (CodePageWindows.cpp): the thread's ANSI code page, which the system reads at each
// conversion.
#pragma once

#include <cstddef>
#include <string>

namespace trellis {

namespace detail {
struct TCodeConverter;  // an open converter of the platform's (POSIX: iconv)
}

// Who converts a code page's text: the engine's UTF-8 codec, the plain C locale's
// rule (ASCII both ways, anything else replaced), or the system.
enum TCodePageFamily : int { cfUtf8, cfAscii, cfSystem };

// The calling thread's code page as its locale has it now: POSIX, the codeset's name
// (the locale's own text, valid while the locale lives); Windows, null.
const char* ThreadCodePageName() noexcept;
TCodePageFamily CodePageFamilyOf(const char* name) noexcept;  // Windows: cfSystem
// Whether the system's conversions of the thread's code page are UTF-8's, evaluated
// now (Windows: its ANSI code page is CP_UTF8). POSIX: never, as a UTF-8 codeset is
// the engine's codec's.
bool SystemCodePageIsUtf8() noexcept;

// A converter for code page `name` in one direction, from the process's pool; null
// when the system has none for it (POSIX), or needs none (Windows). Given back when
// the run of conversions that took it ends.
detail::TCodeConverter* TakeCodeConverter(const char* name, bool toWide);
void GiveCodeConverter(detail::TCodeConverter* converter) noexcept;

// Whether the two units, the first of a character, are a surrogate pair: the
// model's rule, which encoding needs where a character is missing.
using TSurrogatePairTest = bool (*)(char16_t first, char16_t second) noexcept;

// The system's conversions of a text of `length` (at least 1) units or bytes through
// `converter`, which on POSIX must not be null; the empty text when the system
// reports a failure. Decoding replaces a byte sequence the code page does not decode
// with one U+FFFD; encoding replaces a character the code page lacks with "?" (on
// Windows, the code page's default character), a character being two units where
// `isPair` says so.
std::u16string SystemToWide(detail::TCodeConverter* converter, const char* text, std::size_t length);
std::string SystemToAnsi(detail::TCodeConverter* converter, const char16_t* text, std::size_t length,
                         TSurrogatePairTest isPair);

}  // namespace trellis
