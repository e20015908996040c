// The one conversion rule between 8-bit text and the engine's UTF-16 text: both ways
// in the calling thread's code page, evaluated at each call. Lengths are explicit and
// zero units inside a text are converted like any other; empty gives empty, and a
// conversion the platform reports as failed gives empty. A character the code page
// lacks becomes its default character ("?").
// TThreadCodePage serves a run of conversions inside one call (the plug-in's JsonIn):
// it looks the thread's code page up once, when it is made, and keeps what it needs
// for that code page until it goes; AnsiToWide and WideToAnsi are each one such run.
// Declared here as part of the engine's public face; implemented in CodePage.cpp over
// the OS seam platform/CodePage.h (CodePagePosix.cpp, CodePageWindows.cpp there).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trellis {

namespace detail {
struct TCodeConverter;  // an open converter of the platform's (POSIX: iconv)
}

// The calling thread's code page as it is when the object is made, for conversions
// made on that thread while the object lives. Each conversion gives what AnsiToWide or
// WideToAnsi would give at that moment, as long as the thread's locale stays as it was.
// On POSIX it keeps the codeset's name and its family, and a converter per direction,
// taken from the process's pool at its first use and given back when the object goes;
// on Windows the system evaluates the code page at every conversion.
class TThreadCodePage {
 public:
  TThreadCodePage() noexcept;
  ~TThreadCodePage();
  TThreadCodePage(const TThreadCodePage&) = delete;
  TThreadCodePage& operator=(const TThreadCodePage&) = delete;

  std::u16string ToWide(const char* text, std::size_t length);
  std::string ToAnsi(const char16_t* text, std::size_t length);
  std::u16string ToWide(std::string_view text) { return ToWide(text.data(), text.size()); }
  std::string ToAnsi(std::u16string_view text) { return ToAnsi(text.data(), text.size()); }
  // Whether the code page is UTF-8: then ToWide decodes UTF-8 (on POSIX exactly as
  // Utf8ToUtf16 does; on Windows by the system's rules, which may replace an
  // ill-formed sequence otherwise), and a reader may take the bytes where they lie.
  bool IsUtf8() const noexcept;

 private:
  // POSIX only: the codeset's name (the locale's own text), its family (how much of
  // a text skips the converter) and the converters taken so far, to UTF-16 and to
  // 8-bit text (null until taken, or when the codeset has none).
  const char* Codeset = nullptr;
  int Family = 0;
  detail::TCodeConverter* Converters[2] = {};
  bool Taken[2] = {};

  detail::TCodeConverter* Converter(bool toWide);
};

inline std::u16string AnsiToWide(const char* text, std::size_t length) {
  return TThreadCodePage().ToWide(text, length);
}
inline std::string WideToAnsi(const char16_t* text, std::size_t length) {
  return TThreadCodePage().ToAnsi(text, length);
}

inline std::u16string AnsiToWide(std::string_view text) { return AnsiToWide(text.data(), text.size()); }
inline std::string WideToAnsi(std::u16string_view text) { return WideToAnsi(text.data(), text.size()); }

}  // namespace trellis
