// The reader's character classes and the scans its rules make over the text: the
// plain run of a quoted text, the conversion of a run of bytes to UTF-16, where a
// word ends, runs of blanks and comments, and the end of a path and of an integer
// token in it. Private to the reader (detail/ReaderRun.h, detail/ReaderPaths.h); each
// is a function of the text alone, with internal linkage in each file that includes it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "trellis/model/Utf8.h"
#include "trellis/model/detail/CharClasses.h"
#include "trellis/model/detail/UnitLanes.h"
#include "trellis/reading/detail/Tokenizer.h"

namespace trellis {

namespace {

using detail::IsDecimalDigit;

// ---- character classes --------------------------------------------------------------

enum TCharClass : std::uint8_t {
  ccBlank = 1,             // skipped between tokens
  ccReserved = 2,          // ends a path name; cannot start an unquoted member name
  ccWordContinuation = 4,  // continues a word after a complete literal
  ccNumber = 8,            // may stand in a number token
};

struct TCharClasses {
  std::uint8_t Of[256] = {};
  constexpr TCharClasses() {
    for (char16_t c : std::u16string_view(u"\b\t\n\f\r ")) Of[c] |= ccBlank;
    Of[0] |= ccReserved;
    for (char16_t c : ReservedPathUnits) Of[c] |= ccReserved;
    Of[u'.'] |= ccWordContinuation;
    Of[u'_'] |= ccWordContinuation;
    for (int c = u'A'; c <= u'Z'; ++c) Of[c] |= ccWordContinuation;
    for (int c = u'a'; c <= u'z'; ++c) Of[c] |= ccWordContinuation;
    for (char16_t c : std::u16string_view(u"+-.Ee")) Of[c] |= ccNumber;
    for (int c = u'0'; c <= u'9'; ++c) Of[c] |= ccNumber;
  }
};
constexpr TCharClasses CharClasses;

inline bool HasClass(char16_t c, std::uint8_t mask) noexcept { return c < 256 && (CharClasses.Of[c] & mask) != 0; }
inline bool IsBlank(char16_t c) noexcept { return c <= u' ' && (CharClasses.Of[c] & ccBlank) != 0; }
inline bool IsReserved(char16_t c) noexcept { return HasClass(c, ccReserved); }
inline bool IsNumberStart(char16_t c) noexcept { return c == u'-' || IsDecimalDigit(c); }
// The dialect quotes with either quote, the standard mode with '"' only.
template <bool Standard>
inline bool IsQuote(char16_t c) noexcept {
  return c == u'"' || (!Standard && c == u'\'');
}
// Besides the space, standard JSON's blanks are the tab, LF and CR.
inline bool IsStandardBlank(char16_t c) noexcept { return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t'; }
// Everything but "[", "{" and "(" starts a scalar in a document.
inline bool StartsScalar(char16_t c) noexcept { return c != u'[' && c != u'{' && c != u'('; }

// ---- quoted texts -------------------------------------------------------------------

// Whether `c` is plain in a quoted text, neither its quote nor a backslash nor, in
// the dialect, a zero unit; in the standard mode no control U+0000..U+001F is. A
// UTF-8 byte from 0x80 up is plain: the standard mode checks the sequences of a run
// once it has been found.
template <bool Standard>
inline bool IsPlainQuoted(char16_t c, char16_t quote) noexcept {
  return c > u'\\' || (c != quote && c != u'\\' && (Standard ? c >= 0x20 : c != 0));
}

// The end of a run of plain characters in a quoted text that starts at `p`, whose
// first character is plain: the next character that is not, or `end`. With SSE2,
// eight units (sixteen bytes) are compared at once; one at a time, units above the
// backslash are never special, so most take one comparison.
template <bool Standard, typename Unit>
inline const Unit* ScanQuotedRun(const Unit* p, const Unit* end, char16_t quote) noexcept {
  ++p;
#if defined(__SSE2__)
  if constexpr (sizeof(Unit) == 2) {
    const __m128i quotes = _mm_set1_epi16(static_cast<short>(quote));
    const __m128i backslashes = _mm_set1_epi16(static_cast<short>(u'\\'));
    const __m128i zeros = _mm_setzero_si128();
    while (end - p >= 8) {
      const __m128i units = detail::LoadEightUnits(p);
      // The controls are the units that saturate to zero when 0x1F is taken off.
      const __m128i low = Standard ? _mm_subs_epu16(units, _mm_set1_epi16(0x1F)) : units;
      const __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, quotes), _mm_cmpeq_epi16(units, backslashes)),
                       _mm_cmpeq_epi16(low, zeros));
      const unsigned mask = detail::LaneBits(special);
      if (mask != 0) return p + std::countr_zero(mask) / 2;
      p += 8;
    }
  } else {
    const __m128i quotes = _mm_set1_epi8(static_cast<char>(quote));
    const __m128i backslashes = _mm_set1_epi8('\\');
    const __m128i zeros = _mm_setzero_si128();
    while (end - p >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i low = Standard ? _mm_subs_epu8(bytes, _mm_set1_epi8(0x1F)) : bytes;
      const __m128i special = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, quotes), _mm_cmpeq_epi8(bytes, backslashes)), _mm_cmpeq_epi8(low, zeros));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
      if (mask != 0) return p + std::countr_zero(mask);
      p += 16;
    }
  }
#endif
  while (p < end && IsPlainQuoted<Standard>(*p, quote)) ++p;
  return p;
}

// The length of the run [run, p) as a count for the token buffer. A run longer than
// any text of the engine throws as the buffer itself does for a text it cannot hold:
// the reader then fails, and never keeps a shorter text.
template <typename Unit>
inline std::int32_t RunLength(const Unit* run, const Unit* p) {
  if (p - run > INT32_MAX) throw std::length_error("text longer than 2^31-1 units");
  return static_cast<std::int32_t>(p - run);
}

// The UTF-16 conversion of the bytes [p, end) (see Utf8.h) written at `out`, which has
// room for end - p units; answers the units written. ASCII, most of most texts, is
// widened here, sixteen bytes at a time with SSE2; from the first byte above 0x7F on,
// which starts a sequence as it does in the whole text, the converter takes the rest.
inline std::size_t WidenUtf8(const char8_t* p, const char8_t* end, char16_t* out) noexcept {
  char16_t* o = out;
#if defined(__SSE2__)
  const __m128i zeros = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(bytes) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zeros));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, zeros));
    p += 16;
    o += 16;
  }
#endif
  for (; p < end && *p < 0x80; ++p) *o++ = *p;
  if (p < end)
    o += Utf8ToUtf16Into(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)), o);
  return static_cast<std::size_t>(o - out);
}

// ---- words --------------------------------------------------------------------------

// Where a bare word ends besides the terminator: in an array element at "," and "]",
// in a member value at "," and "}", at the top of a document nowhere else.
enum class TWordEnd : std::uint8_t { Terminator, Element, Member };

inline bool EndsWord(char16_t c, TWordEnd ends) noexcept {
  switch (ends) {
    case TWordEnd::Element: return c == 0 || c == u',' || c == u']';
    case TWordEnd::Member: return c == 0 || c == u',' || c == u'}';
    default: return c == 0;
  }
}

// ---- blanks and comments ------------------------------------------------------------

// The first non-blank character from `p` on, or `end`, by the dialect's blanks or
// the standard ones. Indentation is mostly runs of spaces, compared four units (eight
// bytes) at a time.
template <bool Standard = false, typename Unit = char16_t>
inline const Unit* SkipBlankRun(const Unit* p, const Unit* end) noexcept {
  if constexpr (sizeof(Unit) == 2) {
    constexpr std::uint64_t FourSpaces = detail::LaneOnes * u' ';
    while (end - p >= 4 && detail::LoadFourUnits(p) == FourSpaces) p += 4;
  } else {
#if defined(__SSE2__)
    // Sixteen bytes at a time, past a short run looked at byte by byte: the first that
    // is not a blank ends the run.
    if (Standard) {
      for (int shortRun = 0; shortRun < 2; ++shortRun, ++p)
        if (p == end || !IsStandardBlank(*p)) return p;
      while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i blanks = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
        const auto others = ~static_cast<unsigned>(_mm_movemask_epi8(blanks)) & 0xFFFFu;
        if (others != 0) return p + std::countr_zero(others);
        p += 16;
      }
    }
#endif
    constexpr std::uint64_t EightSpaces = 0x2020202020202020u;
    for (std::uint64_t bytes; end - p >= 8 && (std::memcpy(&bytes, p, 8), bytes == EightSpaces);) p += 8;
  }
  while (p < end && (Standard ? IsStandardBlank(*p) : IsBlank(*p))) ++p;
  return p;
}

// The end of the comment whose "/" is at `p`: past the "*/" that closes a block
// comment (any run of stars before the "/" closes it) or past the LF that ends a line
// comment; the terminator (the end of the text or a zero unit), with `unfinished` set,
// when the text ends inside it. Null when the "/" opens no comment.
template <typename Unit>
inline const Unit* CommentEnd(const Unit* p, const Unit* end, bool& unfinished) noexcept {
  unfinished = false;
  ++p;
  if (p < end && *p == u'*') {
    ++p;
    for (;;) {
      while (p < end && *p != u'*' && *p != 0) ++p;
      if (p == end || *p == 0) break;
      while (p < end && *p == u'*') ++p;
      if (p < end && *p == u'/') return p + 1;
    }
  } else if (p < end && *p == u'/') {
    while (p < end && *p != u'\n' && *p != 0) ++p;
    if (p < end && *p == u'\n') return p + 1;
  } else {
    return nullptr;
  }
  unfinished = true;
  return p;
}

// ---- paths --------------------------------------------------------------------------

// Where the path ends when nothing but blanks and comments stands between `p` and the
// end of the text (its end or its first zero unit): at that terminator. Null when
// something else follows: the path has not been read to its end.
inline const char16_t* PathEnd(const char16_t* p, const char16_t* end) noexcept {
  for (;;) {
    p = SkipBlankRun(p, end);
    if (p == end || *p == 0) return p;
    if (*p != u'/') return nullptr;
    bool unfinished;
    p = CommentEnd(p, end, unfinished);
    if (!p || unfinished) return p;
  }
}

// The characters after a path element that take the path on to a further step.
inline bool IsPathStep(char16_t c) noexcept { return c == u'.' || c == u'[' || c == u'('; }

// The end of the integer token at `p` (an optional "-" and digits) when the end of
// the text, a reserved character or a "/" (a comment, which stands as a blank does)
// follows it, with its value as an element position in `position`: -1 when it is
// negative or above 2147483647 (never wrapped; -0 is 0).
// Null for any other token (1e5, 1-2).
inline const char16_t* IntegerTokenEnd(const char16_t* p, const char16_t* end, std::int32_t& position) noexcept {
  const bool negative = p < end && *p == u'-';
  const char16_t* q = negative ? p + 1 : p;
  const char16_t* const digits = q;
  std::uint64_t value = 0;
  for (; q < end && IsDecimalDigit(*q); ++q)
    if (value <= INT32_MAX) value = value * 10 + static_cast<std::uint64_t>(*q - u'0');
  if (q == digits || (q < end && !IsReserved(*q) && *q != u'/')) return nullptr;
  position = value > INT32_MAX || (negative && value != 0) ? -1 : static_cast<std::int32_t>(value);
  return q;
}

}  // namespace
}  // namespace trellis
