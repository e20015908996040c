// UTF-8 <-> UTF-16 conversion with replacement of ill-formed input, and the byte-order
// mark a UTF-8 document may start with.
#include "trellis/model/Utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "trellis/model/detail/UnitLanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Where the compiler can build code for AVX2 apart from the rest (x86 with g++ or
// clang), ASCII runs are widened 32 bytes at a time, and runs of three-byte sequences
// five sequences at a time, when the processor has it.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define TRELLIS_WIDEN_WITH_AVX2 1
#endif

namespace trellis {
namespace {

constexpr char16_t ReplacementCharacter = 0xFFFD;

// Decodes one scalar value at `text[pos]`. Returns the number of bytes it takes; on
// ill-formed input returns the length of the maximal ill-formed part (at least 1) and
// sets `valid` false.
std::size_t DecodeOne(std::string_view text, std::size_t pos, char32_t& scalar, bool& valid) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  valid = true;
  if (lead < 0x80) {
    scalar = lead;
    return 1;
  }
  std::size_t length;
  char32_t value;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no encoded surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    valid = false;
    return 1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size()) {
      valid = false;
      return i;
    }
    const std::uint8_t next = byte(pos + i);
    const std::uint8_t min = i == 1 ? low : 0x80, max = i == 1 ? high : 0xBF;
    if (next < min || next > max) {
      valid = false;
      return i;
    }
    value = (value << 6) | (next & 0x3F);
  }
  scalar = value;
  return length;
}

// Copies the ASCII bytes at the front of [in, end) as code units; returns where the
// first byte at or above 0x80 (or the end) is. With SSE2, blocks of 16 bytes are tested
// with one mask and widened in two stores; a block with a high byte stores all 16 units
// and keeps those before it (the output always has room: no byte yields more units
// than the bytes left). Without SSE2, blocks are tested with two word loads and widened
// from a local copy, which nothing else can alias, so the compiler makes vector moves.
const char* CopyAscii(const char* in, const char* end, char16_t*& out) noexcept {
#if defined(__SSE2__)
  const __m128i zeros = _mm_setzero_si128();
  while (end - in >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zeros));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zeros));
    if (const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes))) {
      const int ascii = std::countr_zero(high);
      in += ascii;
      out += ascii;
      return in;
    }
    in += 16;
    out += 16;
  }
#else
  constexpr std::uint64_t HighBits = 0x8080808080808080u;
  while (end - in >= 16) {
    std::uint8_t block[16];
    std::memcpy(block, in, 16);
    std::uint64_t first, second;
    std::memcpy(&first, block, 8);
    std::memcpy(&second, block + 8, 8);
    if (((first | second) & HighBits) != 0) break;
    char16_t wide[16];
    for (int i = 0; i < 16; ++i) wide[i] = block[i];
    std::memcpy(out, wide, sizeof wide);
    in += 16;
    out += 16;
  }
#endif
  while (in < end && static_cast<std::uint8_t>(*in) < 0x80) *out++ = static_cast<std::uint8_t>(*in++);
  return in;
}

#if defined(TRELLIS_WIDEN_WITH_AVX2)
// Where a copy stopped: the next byte to read, the next unit to write.
struct TWidened {
  const char* In;
  char16_t* Out;
};

// CopyAscii with blocks of 32 bytes, tested with one mask and widened in two stores
// as there; the rest of the run, under 32 bytes, goes through CopyAscii.
[[gnu::target("avx2")]] TWidened CopyAsciiAvx2(const char* in, const char* end, char16_t* out) noexcept {
  while (end - in >= 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
    if (const auto high = static_cast<unsigned>(_mm256_movemask_epi8(bytes))) {
      const int ascii = std::countr_zero(high);
      return {in + ascii, out + ascii};
    }
    in += 32;
    out += 32;
  }
  in = CopyAscii(in, end, out);
  return {in, out};
}

// The run of three-byte sequences at `in` (scripts such as Japanese), decoded five at
// a time from blocks of 16 bytes while the first 15 are five well-formed sequences,
// each giving one unit from U+0800 to U+FFFF outside the surrogates; the rest is left
// to the caller. Each block stores eight units and keeps five: the output has room,
// as in CopyAscii.
[[gnu::target("avx2")]] TWidened WidenThreeByteRun(const char* in, const char* end, char16_t* out) noexcept {
  // A lead 1110xxxx at bytes 0, 3, 6, 9 and 12, a continuation 10xxxxxx at the others.
  const __m128i shapeMask = _mm_setr_epi8(-16, -64, -64, -16, -64, -64, -16, -64, -64, -16, -64, -64, -16, -64, -64, 0);
  const __m128i shape =
      _mm_setr_epi8(-32, -128, -128, -32, -128, -128, -32, -128, -128, -32, -128, -128, -32, -128, -128, 0);
  // Lane i takes the lead of sequence i, or its two continuations, the first in the high byte.
  const __m128i leadBytes = _mm_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 12, -1, -1, -1, -1, -1, -1, -1);
  const __m128i continuationBytes = _mm_setr_epi8(2, 1, 5, 4, 8, 7, 11, 10, 14, 13, -1, -1, -1, -1, -1, -1);
  while (end - in >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, shapeMask), shape)) != 0xFFFF) break;
    const __m128i continuations = _mm_shuffle_epi8(bytes, continuationBytes);
    const __m128i units =
        _mm_or_si128(_mm_slli_epi16(_mm_shuffle_epi8(bytes, leadBytes), 12),
                     _mm_or_si128(_mm_and_si128(_mm_srli_epi16(continuations, 2), _mm_set1_epi16(0x0FC0)),
                                  _mm_and_si128(continuations, _mm_set1_epi16(0x003F))));
    // Below U+0800 is an overlong form; U+D800..U+DFFF an encoded surrogate.
    const __m128i top = _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xF800)));
    const __m128i refused = _mm_or_si128(_mm_cmpeq_epi16(top, _mm_setzero_si128()),
                                         _mm_cmpeq_epi16(top, _mm_set1_epi16(static_cast<short>(0xD800))));
    if ((_mm_movemask_epi8(refused) & 0x3FF) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), units);
    in += 15;
    out += 5;
  }
  return {in, out};
}

// Whether the processor (and the system, which must save its registers) has AVX2,
// asked once.
bool HasAvx2() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

// The ASCII run at the front of [in, end) widened as CopyAscii does, by the widest
// blocks the processor takes. The AVX2 copy is a call of its own, which takes and
// gives the positions by value, so that they stay in registers in the caller's loop.
const char* CopyAsciiRun(const char* in, const char* end, char16_t*& out, bool wide) noexcept {
#if defined(TRELLIS_WIDEN_WITH_AVX2)
  if (wide) {
    const TWidened run = CopyAsciiAvx2(in, end, out);
    out = run.Out;
    return run.In;
  }
#endif
  static_cast<void>(wide);
  return CopyAscii(in, end, out);
}

// Blocks of UTF-16 units tested at once: with SSE2 eight in a vector register,
// otherwise four in a 64-bit word.
#if defined(__SSE2__)
constexpr std::size_t UnitBlock = 8;
using detail::LoadEightUnits;
// Whether every unit is below U+0080.
bool AllAscii(__m128i units) noexcept { return detail::LaneBits(detail::LanesAtMost(units, 0x7F)) == 0xFFFF; }
#else
constexpr std::size_t UnitBlock = 4;
// Whether every unit of the word is below U+0080.
bool AllAscii(std::uint64_t word) noexcept { return (word & (detail::LaneOnes * 0xFF80)) == 0; }
#endif

// The bytes the code point at `text[i]` takes in UTF-8 (a pair of surrogates four,
// a lone surrogate three: its U+FFFD), and in `units` the units it takes.
[[gnu::always_inline]] inline std::size_t Utf8LengthOfOne(std::u16string_view text, std::size_t i,
                                                          std::size_t& units) noexcept {
  const char16_t unit = text[i];
  units = 1;
  if (unit < 0x80) return 1;
  if (unit < 0x800) return 2;
  if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
    units = 2;
    return 4;
  }
  return 3;
}

// The bytes Utf16ToUtf8 writes for `text`. A block without surrogates takes one
// byte per unit, one more per unit from U+0080 and one more again from U+0800 (with
// SSE2 those are counted in the lanes of a register, added up every so many blocks
// before a lane could overflow); a block with a surrogate is counted code point by
// code point.
std::size_t Utf8Length(std::u16string_view text) noexcept {
  std::size_t bytes = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  constexpr int BlocksPerSum = 8192;  // two per lane and block: below 2^15
  const __m128i zeros = _mm_setzero_si128();
  __m128i extra = zeros;  // per lane, the bytes beyond one per unit
  int blocks = 0;
  const auto addUp = [&] {
    const __m128i sums = _mm_madd_epi16(extra, _mm_set1_epi16(1));  // four 32-bit lanes
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    bytes += static_cast<std::size_t>(lanes[0]) + static_cast<std::size_t>(lanes[1]) +
             static_cast<std::size_t>(lanes[2]) + static_cast<std::size_t>(lanes[3]);
    extra = zeros;
    blocks = 0;
  };
#endif
  while (text.size() - i >= UnitBlock) {
    const std::size_t blockEnd = i + UnitBlock;
#if defined(__SSE2__)
    const __m128i units = LoadEightUnits(text.data() + i);
    if (text.size() - i >= 2 * UnitBlock && AllAscii(_mm_or_si128(units, LoadEightUnits(text.data() + blockEnd)))) {
      bytes += 2 * UnitBlock;  // two blocks of ASCII at once
      i += 2 * UnitBlock;
      continue;
    }
    const __m128i top = _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xF800)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(top, _mm_set1_epi16(static_cast<short>(0xD800)))) == 0) {
      // each comparison is -1 in a lane where it holds
      const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80))), zeros);
      const __m128i narrow = _mm_cmpeq_epi16(top, zeros);
      extra = _mm_add_epi16(extra, _mm_add_epi16(_mm_set1_epi16(2), _mm_add_epi16(ascii, narrow)));
      bytes += UnitBlock;
      i = blockEnd;
      if (++blocks == BlocksPerSum) addUp();
      continue;
    }
#else
    if (AllAscii(detail::LoadFourUnits(text.data() + i))) {
      bytes += UnitBlock;
      i = blockEnd;
      continue;
    }
#endif
    while (i < blockEnd) {
      std::size_t units;
      bytes += Utf8LengthOfOne(text, i, units);
      i += units;
    }
  }
#if defined(__SSE2__)
  addUp();
#endif
  while (i < text.size()) {
    std::size_t units;
    bytes += Utf8LengthOfOne(text, i, units);
    i += units;
  }
  return bytes;
}

// Writes the code point at `text[i]` in UTF-8 at `out` (a lone surrogate as U+FFFD)
// and answers the units it takes.
[[gnu::always_inline]] inline std::size_t PutUtf8(std::u16string_view text, std::size_t i, char*& out) noexcept {
  const auto put = [&out](unsigned byte) { *out++ = static_cast<char>(byte); };
  char32_t scalar = text[i];
  std::size_t units = 1;
  if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
    scalar = 0x10000 + ((scalar - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    units = 2;
  } else if (scalar >= 0xD800 && scalar <= 0xDFFF) {
    scalar = ReplacementCharacter;
  }
  if (scalar < 0x80) {
    put(scalar);
  } else if (scalar < 0x800) {
    put(0xC0 | (scalar >> 6));
    put(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    put(0xE0 | (scalar >> 12));
    put(0x80 | ((scalar >> 6) & 0x3F));
    put(0x80 | (scalar & 0x3F));
  } else {
    put(0xF0 | (scalar >> 18));
    put(0x80 | ((scalar >> 12) & 0x3F));
    put(0x80 | ((scalar >> 6) & 0x3F));
    put(0x80 | (scalar & 0x3F));
  }
  return units;
}

}  // namespace

// Every byte yields at most one code unit (a four-byte sequence yields two), so the
// result is sized to the byte count up front, written through a pointer and cut back.
std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string result(text.size(), u'\0');
  result.resize(Utf8ToUtf16Into(text, result.data()));
  return result;
}

std::size_t Utf8ToUtf16Into(std::string_view text, char16_t* const start) noexcept {
  char16_t* out = start;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* in = begin;
#if defined(TRELLIS_WIDEN_WITH_AVX2)
  const bool wide = HasAvx2();
#else
  const bool wide = false;
#endif
  while (in < end) {
    in = CopyAsciiRun(in, end, out, wide);
    while (in < end && static_cast<std::uint8_t>(*in) >= 0x80) {
      // Well-formed two- and three-byte sequences are decoded here; everything else
      // (four-byte sequences, overlong forms, surrogates, ill-formed bytes) by DecodeOne.
      const auto lead = static_cast<std::uint8_t>(in[0]);
#if defined(TRELLIS_WIDEN_WITH_AVX2)
      if (wide && (lead & 0xF0) == 0xE0 && end - in >= 16) {
        const TWidened run = WidenThreeByteRun(in, end, out);
        if (run.In != in) {
          in = run.In;
          out = run.Out;
          continue;
        }
      }
#endif
      if (lead >= 0xC2 && lead <= 0xDF && end - in >= 2 && (static_cast<std::uint8_t>(in[1]) & 0xC0) == 0x80) {
        *out++ = static_cast<char16_t>(((lead & 0x1F) << 6) | (static_cast<std::uint8_t>(in[1]) & 0x3F));
        in += 2;
        continue;
      }
      if ((lead & 0xF0) == 0xE0 && end - in >= 3 && (static_cast<std::uint8_t>(in[1]) & 0xC0) == 0x80 &&
          (static_cast<std::uint8_t>(in[2]) & 0xC0) == 0x80) {
        const unsigned unit = ((lead & 0x0F) << 12) | ((static_cast<std::uint8_t>(in[1]) & 0x3F) << 6) |
                              (static_cast<std::uint8_t>(in[2]) & 0x3F);
        if (unit >= 0x800 && (unit < 0xD800 || unit > 0xDFFF)) {
          *out++ = static_cast<char16_t>(unit);
          in += 3;
          continue;
        }
      }
      char32_t scalar = 0;
      bool valid = false;
      in += DecodeOne(text, static_cast<std::size_t>(in - begin), scalar, valid);
      if (!valid) {
        *out++ = ReplacementCharacter;
      } else if (scalar >= 0x10000) {
        scalar -= 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (scalar >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (scalar & 0x3FF));
      } else {
        *out++ = static_cast<char16_t>(scalar);
      }
    }
  }
  return static_cast<std::size_t>(out - start);
}

// The result is sized exactly up front and written through a pointer. A block of
// ASCII units is narrowed at once; any other block code point by code point.
std::string Utf16ToUtf8(std::u16string_view text) {
  std::string result(Utf8Length(text), '\0');
  char* out = result.data();
  std::size_t i = 0;
  while (text.size() - i >= UnitBlock) {
    const std::size_t blockEnd = i + UnitBlock;
#if defined(__SSE2__)
    const __m128i units = LoadEightUnits(text.data() + i);
    if (text.size() - i >= 2 * UnitBlock) {
      const __m128i next = LoadEightUnits(text.data() + blockEnd);
      if (AllAscii(_mm_or_si128(units, next))) {  // two blocks of ASCII at once
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, next));
        out += 2 * UnitBlock;
        i += 2 * UnitBlock;
        continue;
      }
    }
    if (AllAscii(units)) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
      out += UnitBlock;
      i = blockEnd;
      continue;
    }
#else
    if (AllAscii(detail::LoadFourUnits(text.data() + i))) {
      for (std::size_t k = 0; k < UnitBlock; ++k) *out++ = static_cast<char>(text[i + k]);
      i = blockEnd;
      continue;
    }
#endif
    while (i < blockEnd) i += PutUtf8(text, i, out);
  }
  while (i < text.size()) i += PutUtf8(text, i, out);
  return result;
}

// ASCII runs are passed over 16 bytes at a time where SSE2 is at hand.
std::size_t FindInvalidUtf8(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
#if defined(__SSE2__)
    if (text.size() - pos >= 16 &&
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos))) == 0) {
      pos += 16;
      continue;
    }
#endif
    const auto lead = static_cast<std::uint8_t>(text[pos]);
    if (lead < 0x80) {
      ++pos;
      continue;
    }
    // Well-formed two- and three-byte sequences are checked here, the rest by DecodeOne.
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
    if (lead >= 0xC2 && lead <= 0xDF && text.size() - pos >= 2 && (at(1) & 0xC0) == 0x80) {
      pos += 2;
      continue;
    }
    if ((lead & 0xF0) == 0xE0 && text.size() - pos >= 3 && (at(1) & 0xC0) == 0x80 && (at(2) & 0xC0) == 0x80) {
      const unsigned unit = ((lead & 0x0F) << 12) | ((at(1) & 0x3F) << 6);
      if (unit >= 0x800 && (unit < 0xD800 || unit > 0xDFFF)) {
        pos += 3;
        continue;
      }
    }
    char32_t scalar = 0;
    bool valid = false;
    const std::size_t length = DecodeOne(text, pos, scalar, valid);
    if (!valid) return pos;
    pos += length;
  }
  return std::string_view::npos;
}

std::string_view WithoutByteOrderMark(std::string_view text) noexcept {
  constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
  return text.starts_with(ByteOrderMark) ? text.substr(ByteOrderMark.size()) : text;
}

}  // namespace trellis
