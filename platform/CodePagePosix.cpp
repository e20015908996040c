// The code-page seam on POSIX (platform/CodePage.h). The calling thread's code page is
// the codeset of its current locale (uselocale(0)), read at every call. UTF-8 is
// converted by the engine's own UTF-8 codec and ASCII (the plain C locale) directly
// (model/CodePage.cpp); every other codeset by the C library's iconv, whose
// converters are kept open in a pool keyed by codeset, so a conversion opens none
// once its codeset has been seen.
//
// Decoding (8-bit to UTF-16): a byte sequence the code page does not decode becomes
// one U+FFFD and decoding resumes after it. Under a UTF-8 codeset the sequence is the
// maximal ill-formed part (as the engine's own UTF-8 decoder does); under any other
// codeset it is the one byte where decoding failed. A truncated sequence at the end
// is one U+FFFD. Under the plain C locale (codeset ANSI_X3.4-1968, ASCII) each byte
// from 0x80 up is therefore one U+FFFD.
//
// Encoding (UTF-16 to 8-bit): a character the code page lacks becomes "?", its
// default character, with no look-alike put in its place; so does a lone surrogate,
// except under UTF-8, where it becomes the encoded U+FFFD.
//
// A codeset that iconv cannot open makes every conversion fail: the result is empty.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <strings.h>
#include <type_traits>
#include <vector>

#include "platform/CodePage.h"

namespace trellis {
namespace {

constexpr const char* WideCodeset = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
const iconv_t NoConverter = reinterpret_cast<iconv_t>(-1);

bool IsUtf8Codeset(const char* codeset) {
  return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

// The plain C locale's codeset: every byte from 0x80 up fails to decode and every
// character from U+0080 up is missing, so it needs no converter either.
bool IsAsciiCodeset(const char* codeset) {
  return strcasecmp(codeset, "ANSI_X3.4-1968") == 0 || strcasecmp(codeset, "ASCII") == 0 ||
         strcasecmp(codeset, "US-ASCII") == 0;
}

// How much of a codeset's text can skip iconv. ASCII characters are themselves in
// every codeset of these families, both ways. Where, in addition, every byte of a
// multi-byte sequence is 0x80 or above (the single-byte and EUC codesets), an
// ASCII byte can never be part of another character, so 8-bit text splits into ASCII
// runs and the rest; in the double-byte codesets (GBK, Big5, ...) a second byte may be
// ASCII, so only a text that is ASCII throughout skips iconv.
enum class TAsciiShortcut { None, WholeText, Runs };

TAsciiShortcut AsciiShortcut(const char* codeset) {
  static constexpr const char* RunPrefixes[] = {"ISO-8859-", "ISO8859-", "CP125", "WINDOWS-125", "KOI8-",
                                                "TIS-620", "EUC-"};
  static constexpr const char* WholePrefixes[] = {"GBK", "GB2312", "GB18030", "CP936", "BIG5", "CP950", "CP949"};
  const auto starts = [&](const char* prefix) { return strncasecmp(codeset, prefix, std::strlen(prefix)) == 0; };
  if (std::any_of(std::begin(RunPrefixes), std::end(RunPrefixes), starts)) return TAsciiShortcut::Runs;
  if (std::any_of(std::begin(WholePrefixes), std::end(WholePrefixes), starts)) return TAsciiShortcut::WholeText;
  return TAsciiShortcut::None;
}

}  // namespace

// One open converter between a codeset and UTF-16, in one direction, with the
// codeset's ASCII shortcut, found once when the converter is opened.
struct detail::TCodeConverter {
  std::string Codeset;
  bool ToWide = false;
  iconv_t Handle = NoConverter;
  TAsciiShortcut Shortcut = TAsciiShortcut::None;
};

namespace {

using detail::TCodeConverter;

// The process's idle converters. A run of conversions takes one matching its codeset
// and direction, uses it without any lock held and gives it back, so a converter is
// opened only when more threads convert at once than ever before, never per call.
// The pool is one object of the library, so unloading the library closes every
// converter (a per-thread cache would keep the library mapped until its threads end).
class TConverterPool {
 public:
  TConverterPool() = default;
  TConverterPool(const TConverterPool&) = delete;
  TConverterPool& operator=(const TConverterPool&) = delete;
  ~TConverterPool() {
    for (const std::unique_ptr<TCodeConverter>& converter : Idle) iconv_close(converter->Handle);
  }

  // A converter for `codeset` in the given direction, or null when iconv cannot open
  // one (remembered, so that it is not tried at every call).
  std::unique_ptr<TCodeConverter> Take(const char* codeset, bool toWide) {
    {
      const std::lock_guard<std::mutex> hold(Lock);
      for (std::size_t i = Idle.size(); i-- > 0;) {
        if (Idle[i]->ToWide == toWide && Idle[i]->Codeset == codeset) {
          std::unique_ptr<TCodeConverter> converter = std::move(Idle[i]);
          if (i + 1 != Idle.size()) Idle[i] = std::move(Idle.back());
          Idle.pop_back();
          return converter;
        }
      }
      for (const TUnopenable& failed : Unopenable) {
        if (failed.ToWide == toWide && failed.Codeset == codeset) return nullptr;
      }
    }
    const iconv_t handle = toWide ? iconv_open(WideCodeset, codeset) : iconv_open(codeset, WideCodeset);
    if (handle == NoConverter) {
      const std::lock_guard<std::mutex> hold(Lock);
      Unopenable.push_back({codeset, toWide});
      return nullptr;
    }
    try {
      return std::make_unique<TCodeConverter>(TCodeConverter{codeset, toWide, handle, AsciiShortcut(codeset)});
    } catch (...) {
      iconv_close(handle);
      throw;
    }
  }

  void Give(std::unique_ptr<TCodeConverter> converter) noexcept {
    try {
      const std::lock_guard<std::mutex> hold(Lock);
      Idle.push_back(std::move(converter));
    } catch (...) {
      iconv_close(converter->Handle);  // no room to keep it: it is opened again when needed
    }
  }

 private:
  struct TUnopenable {
    std::string Codeset;
    bool ToWide = false;
  };
  std::mutex Lock;
  std::vector<std::unique_ptr<TCodeConverter>> Idle;
  std::vector<TUnopenable> Unopenable;
};

TConverterPool& Pool() {
  static TConverterPool pool;
  return pool;
}

// What replaces an input sequence that does not convert, and how many input bytes it
// covers (0: a truncated sequence at the end, which ends the run).
struct TReplacement {
  std::string_view Bytes;
  std::size_t Skip;
};

// Runs `converter` over the whole input and appends the result to `out`, whose storage
// grows as needed, asking `onInvalid(in, inLeft, truncated)` for a replacement at each
// place the input does not convert. Returns false on a failure that iconv reports otherwise.
constexpr std::size_t ChunkBytes = 256;

template <typename TString, typename TOnInvalid>
bool Convert(iconv_t converter, const char* input, std::size_t inputBytes, TString& out,
             std::size_t outBytesGuess, TOnInvalid onInvalid) {
  using TUnit = typename TString::value_type;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  std::size_t written = out.size() * sizeof(TUnit);
  out.resize(out.size() + (outBytesGuess + sizeof(TUnit) - 1) / sizeof(TUnit) + 4);
  auto ensureRoom = [&](std::size_t bytes) {
    if (out.size() * sizeof(TUnit) - written < bytes) out.resize(out.size() * 2 + bytes);
  };
  char* in = const_cast<char*>(input);
  std::size_t inLeft = inputBytes;
  bool flushed = false;
  while (true) {
    char* outStart = reinterpret_cast<char*>(out.data()) + written;
    char* outCursor = outStart;
    std::size_t outLeft = out.size() * sizeof(TUnit) - written;
    // The C library finds where a conversion failed by converting the input it was
    // given again, so input goes in bounded chunks: a text full of characters the code
    // page lacks then costs time in proportion to its length, not to its square.
    std::size_t chunk = std::min(inLeft, ChunkBytes);
    const std::size_t chunkGiven = chunk;
    const std::size_t result = inLeft != 0 ? iconv(converter, &in, &chunk, &outCursor, &outLeft)
                                           : iconv(converter, nullptr, nullptr, &outCursor, &outLeft);
    const int error = errno;
    const bool chunkIsTheRest = chunkGiven == inLeft;
    inLeft -= chunkGiven - chunk;
    written += static_cast<std::size_t>(outCursor - outStart);
    if (result != static_cast<std::size_t>(-1)) {
      if (inLeft != 0) continue;
      if (flushed) break;
      flushed = true;  // one more round writes a stateful codeset's closing shift
      continue;
    }
    if (error == E2BIG) {
      ensureRoom(outLeft + 16);
      continue;
    }
    // A sequence cut by the end of a chunk, not of the text, goes into the next chunk.
    if (error == EINVAL && !chunkIsTheRest) continue;
    if (error != EILSEQ && error != EINVAL) return false;
    const TReplacement replacement =
        onInvalid(reinterpret_cast<const unsigned char*>(in), inLeft, error == EINVAL);
    ensureRoom(replacement.Bytes.size());
    std::memcpy(reinterpret_cast<char*>(out.data()) + written, replacement.Bytes.data(), replacement.Bytes.size());
    written += replacement.Bytes.size();
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    const std::size_t skip = replacement.Skip == 0 ? inLeft : std::min(replacement.Skip, inLeft);
    in += skip;
    inLeft -= skip;
  }
  out.resize(written / sizeof(TUnit));
  return true;
}

template <typename TUnit>
std::size_t AsciiRunLength(const TUnit* text, std::size_t length) {
  std::size_t i = 0;
  while (i < length && static_cast<std::make_unsigned_t<TUnit>>(text[i]) < 0x80) ++i;
  return i;
}

template <typename TUnit>
std::size_t NonAsciiRunLength(const TUnit* text, std::size_t length) {
  std::size_t i = 0;
  while (i < length && static_cast<std::make_unsigned_t<TUnit>>(text[i]) >= 0x80) ++i;
  return i;
}

// Converts `text` in ASCII runs, copied unit for unit, and other runs, which
// `convertRun(start, count)` converts and appends; whole-text shortcuts take the
// copying path only when the text holds nothing but ASCII. The result is reserved
// once at `expected` units so that the runs do not grow it step by step.
template <typename TIn, typename TOut, typename TConvertRun>
bool ConvertInRuns(const TIn* text, std::size_t length, TAsciiShortcut shortcut, std::size_t expected, TOut& out,
                   TConvertRun convertRun) {
  if (shortcut == TAsciiShortcut::WholeText && AsciiRunLength(text, length) != length) {
    return convertRun(text, length);
  }
  out.reserve(expected);
  std::size_t at = 0;
  while (at < length) {
    const std::size_t ascii = AsciiRunLength(text + at, length - at);
    out.append(text + at, text + at + ascii);
    at += ascii;
    if (at == length) break;
    const std::size_t other = NonAsciiRunLength(text + at, length - at);
    if (!convertRun(text + at, other)) return false;
    at += other;
  }
  return true;
}

}  // namespace

const char* ThreadCodePageName() noexcept {
  locale_t current = uselocale(static_cast<locale_t>(nullptr));
  const char* codeset = current == LC_GLOBAL_LOCALE ? nl_langinfo(CODESET) : nl_langinfo_l(CODESET, current);
  return codeset && *codeset ? codeset : "ANSI_X3.4-1968";
}

TCodePageFamily CodePageFamilyOf(const char* name) noexcept {
  if (IsUtf8Codeset(name)) return cfUtf8;
  return IsAsciiCodeset(name) ? cfAscii : cfSystem;
}

bool SystemCodePageIsUtf8() noexcept { return false; }

TCodeConverter* TakeCodeConverter(const char* name, bool toWide) { return Pool().Take(name, toWide).release(); }

void GiveCodeConverter(TCodeConverter* converter) noexcept { Pool().Give(std::unique_ptr<TCodeConverter>(converter)); }

std::u16string SystemToWide(TCodeConverter* borrowed, const char* text, std::size_t length) {
  std::u16string wide;
  if (!borrowed) return wide;
  const iconv_t converter = borrowed->Handle;
  static constexpr char16_t Replacement = u'\uFFFD';
  const std::string_view replacementBytes(reinterpret_cast<const char*>(&Replacement), sizeof Replacement);
  const auto convertRun = [&](const char* run, std::size_t count) {
    return Convert(converter, run, count, wide, count * sizeof(char16_t),
                   [&](const unsigned char*, std::size_t, bool truncated) {
                     return TReplacement{replacementBytes, truncated ? std::size_t{0} : std::size_t{1}};
                   });
  };
  const TAsciiShortcut shortcut = borrowed->Shortcut;
  const bool converted = shortcut == TAsciiShortcut::None ? convertRun(text, length)
                                                          : ConvertInRuns(text, length, shortcut, length + 8, wide, convertRun);
  return converted ? wide : std::u16string();
}

std::string SystemToAnsi(TCodeConverter* borrowed, const char16_t* text, std::size_t length,
                         TSurrogatePairTest isPair) {
  std::string ansi;
  if (!borrowed) return ansi;
  const iconv_t converter = borrowed->Handle;
  const auto convertRun = [&](const char16_t* run, std::size_t count) {
    return Convert(converter, reinterpret_cast<const char*>(run), count * sizeof(char16_t), ansi, count * 2 + 8,
                   [&](const unsigned char* at, std::size_t left, bool truncated) {
        char16_t unit = 0;
        std::memcpy(&unit, at, sizeof unit);
        char16_t next = 0;
        if (left >= 2 * sizeof(char16_t)) std::memcpy(&next, at + sizeof(char16_t), sizeof next);
        const bool pair = isPair(unit, next);
        const std::string_view bytes("?");
        if (truncated) return TReplacement{bytes, 0};
        return TReplacement{bytes, pair ? 2 * sizeof(char16_t) : sizeof(char16_t)};
      });
  };
  // Characters are encoded one by one, so ASCII runs of UTF-16 text can always be
  // copied wherever ASCII is itself.
  const TAsciiShortcut shortcut =
      borrowed->Shortcut == TAsciiShortcut::None ? TAsciiShortcut::None : TAsciiShortcut::Runs;
  const bool converted = shortcut == TAsciiShortcut::None ? convertRun(text, length)
                                                          : ConvertInRuns(text, length, shortcut, length * 2 + 8, ansi, convertRun);
  return converted ? ansi : std::string();
}

}  // namespace trellis
