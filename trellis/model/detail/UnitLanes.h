// UTF-16 units tested side by side: eight in an SSE2 register, four in one 64-bit
// word, one per 16-bit lane with the lowest address in the lowest lane. The scans of
// the reader and the writer build their tests from these; each scan keeps a plain
// loop over single units for what is left and for targets without SSE2. Internal to
// the engine.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trellis::detail {

// One in every lane of a word: LaneOnes * u spreads the unit u over all four lanes.
inline constexpr std::uint64_t LaneOnes = 0x0001000100010001u;

// The four units at `p` as one word (little-endian targets give the lane order above).
inline std::uint64_t LoadFourUnits(const char16_t* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

#if defined(__SSE2__)
// The eight units at `p`, which need no alignment.
inline __m128i LoadEightUnits(const char16_t* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// All ones in each lane whose unit, taken unsigned, is at most `limit`.
inline __m128i LanesAtMost(__m128i units, std::uint16_t limit) noexcept {
  return _mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(static_cast<short>(limit))), _mm_setzero_si128());
}

// Two bits per lane, set where the lane is all ones: lane i gives bits 2i and 2i + 1.
inline unsigned LaneBits(__m128i lanes) noexcept { return static_cast<unsigned>(_mm_movemask_epi8(lanes)); }
#endif

}  // namespace trellis::detail
