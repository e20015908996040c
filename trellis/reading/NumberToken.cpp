// Number tokens to values, with the engine's own digit loops and std::from_chars
// for doubles, so that no locale takes part.
#include "trellis/reading/detail/NumberToken.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "trellis/model/JsonValue.h"
#include "trellis/model/detail/Access.h"
#include "trellis/model/detail/CharClasses.h"
#include "trellis/model/detail/Powers.h"
#include "trellis/model/detail/UnitLanes.h"

namespace trellis {

namespace {

using detail::IsDecimalDigit;
using detail::PowersOfTen;

// The decimal exponent of the token's leading digit, roughly: positive when the
// number is at least 1. Used only to tell an overflow from an underflow.
template <typename Unit>
std::int64_t RoughMagnitude(std::basic_string_view<Unit> token) noexcept {
  std::int64_t position = 0;
  bool pointSeen = false;
  bool digitSeen = false;
  std::int64_t magnitude = 0;
  std::size_t at = 0;
  for (; at < token.size() && token[at] != u'e' && token[at] != u'E'; ++at) {
    const Unit c = token[at];
    if (c == u'.') {
      pointSeen = true;
    } else if (IsDecimalDigit(c)) {
      if (!pointSeen) ++position;
      if (c != u'0' && !digitSeen) {
        digitSeen = true;
        magnitude = position;
      }
      if (pointSeen) --position;
    }
  }
  if (!digitSeen) return 0;
  if (at < token.size()) {
    ++at;
    bool negative = false;
    if (at < token.size() && (token[at] == u'+' || token[at] == u'-')) negative = token[at++] == u'-';
    std::int64_t exponent = 0;
    for (; at < token.size() && exponent < detail::ExponentClamp; ++at) exponent = exponent * 10 + (token[at] - u'0');
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

// The value of four decimal digits held one per 16-bit lane, the first in the lowest.
constexpr std::uint64_t LaneValue(std::uint64_t digits) noexcept {
  const std::uint64_t pairs = (digits * 10 + (digits >> 16)) & 0x0000FFFF0000FFFFu;  // lanes 0 and 2: two-digit values
  return (pairs & 0xFFFF) * 100 + (pairs >> 32);
}

// The value of eight decimal digits held one per byte, the first in the lowest.
constexpr std::uint64_t EightDigitValue(std::uint64_t digits) noexcept {
  digits = ((digits * (10 * 256 + 1)) >> 8) & 0x00FF00FF00FF00FFu;     // two-digit values in bytes 0, 2, 4, 6
  digits = ((digits * (100 * 65536 + 1)) >> 16) & 0x0000FFFF0000FFFFu;  // four-digit values in lanes 0 and 2
  return (digits * (10000 * (std::uint64_t{1} << 32) + 1)) >> 32;
}

#if defined(__SSE2__)

// All ones in each 16-bit lane of `digits` (units minus "0") that holds a digit: its
// value, taken unsigned, is at most 9.
inline __m128i DigitLanes(__m128i digits) noexcept { return detail::LanesAtMost(digits, 9); }

// The number that the first `count` (1 to 15) of the digit values in `digits`, one per
// byte, spell: bytes past `count` are cut off by the shifts. The two halves are
// combined as two independent words.
[[gnu::always_inline]] inline std::uint64_t DigitWindowValue(__m128i digits, int count) noexcept {
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, &digits, sizeof low);
  std::memcpy(&high, reinterpret_cast<const char*>(&digits) + sizeof low, sizeof high);
  if (count <= 8) return EightDigitValue(low << (8 * (8 - count)));
  return EightDigitValue(low) * PowersOfTen[count - 8] + EightDigitValue(high << (8 * (16 - count)));
}

// The run of decimal digits that starts the 16 units at `p` (which must all be
// readable): its length, below 16 unless all 16 are digits, and in `value` the number
// it spells when it is shorter. The units are narrowed to bytes in one pack.
[[gnu::always_inline]] inline int ReadDigitWindow(const char16_t* p, std::uint64_t& value) noexcept {
  const __m128i zero = _mm_set1_epi16(u'0');
  const __m128i first = _mm_sub_epi16(detail::LoadEightUnits(p), zero);
  const __m128i second = _mm_sub_epi16(detail::LoadEightUnits(p + 8), zero);
  const auto digitUnits =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(DigitLanes(first), DigitLanes(second))));
  const int count = std::countr_zero(~digitUnits | 0x10000u);
  value = count == 0 || count == 16 ? 0 : DigitWindowValue(_mm_packus_epi16(first, second), count);
  return count;
}

// The same over the 16 bytes at `p`: a byte holds a digit when its value, less "0"
// and taken unsigned, is at most 9.
[[gnu::always_inline]] inline int ReadDigitWindow(const char8_t* p, std::uint64_t& value) noexcept {
  const __m128i digits = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
  const __m128i digitBytes = _mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits);
  const int count = std::countr_zero(~static_cast<unsigned>(_mm_movemask_epi8(digitBytes)) | 0x10000u);
  value = count == 0 || count == 16 ? 0 : DigitWindowValue(digits, count);
  return count;
}

// The digits of a number whose integer part and fraction each end within one window of
// 16 units or bytes, with at most 19 digits together, read without a loop: `p` moves past them,
// `magnitude` takes them all (the point skipped), `fractionDigits` stays -1 without a
// point. False, with nothing changed, when the windows do not fit before `end` or the
// digits do not fit them.
template <typename Unit>
[[gnu::always_inline]] inline bool ReadShortDigits(const Unit*& p, const Unit* end, std::uint64_t& magnitude,
                                                   std::ptrdiff_t& digits, std::ptrdiff_t& fractionDigits) noexcept {
  if (end - p < 16) return false;
  std::uint64_t integer;
  const int integerDigits = ReadDigitWindow(p, integer);
  if (integerDigits == 16) return false;
  const Unit* const point = p + integerDigits;
  if (*point != u'.') {
    magnitude = integer;
    digits = integerDigits;
    p = point;
    return true;
  }
  if (end - point <= 16) return false;
  std::uint64_t fraction;
  const int fractionCount = ReadDigitWindow(point + 1, fraction);
  if (fractionCount == 16 || integerDigits + fractionCount > detail::DigitsThatFit64) return false;
  magnitude = integer * PowersOfTen[fractionCount] + fraction;
  digits = integerDigits + fractionCount;
  fractionDigits = fractionCount;
  p = point + 1 + fractionCount;
  return true;
}
#else
template <typename Unit>
bool ReadShortDigits(const Unit*&, const Unit*, std::uint64_t&, std::ptrdiff_t&, std::ptrdiff_t&) noexcept {
  return false;
}
#endif

// Adds the decimal digits from `p` on to `magnitude` (wrapping; the caller counts
// digits) and returns where they stop. With SSE2, eight units are tested at once and
// their digits combined as the bytes of one word; otherwise, where four units are at
// hand, they are tested and combined as the four 16-bit lanes of one word, lowest
// address in the lowest lane. The sum is kept in a local so that it stays in a register.
[[gnu::always_inline]] inline const char16_t* AddDigits(const char16_t* p, const char16_t* end,
                                                        std::uint64_t& magnitude) noexcept {
  std::uint64_t sum = magnitude;
#if defined(__SSE2__)
  while (end - p >= 8) {
    const __m128i digits = _mm_sub_epi16(detail::LoadEightUnits(p), _mm_set1_epi16(u'0'));
    const unsigned nonDigits = ~detail::LaneBits(DigitLanes(digits)) & 0xFFFFu;
    const int count = std::countr_zero(nonDigits | 0x10000u) / 2;
    if (count > 0) {
      std::uint64_t packed;  // the digit values, one per byte; lanes past `count` are cut off below
      const __m128i bytes = _mm_packus_epi16(digits, digits);
      std::memcpy(&packed, &bytes, sizeof packed);
      // The `count` digits move to the top bytes, below zeros that add nothing.
      sum = sum * PowersOfTen[count] + EightDigitValue(packed << (8 * (8 - count)));
      p += count;
    }
    if (count < 8) {
      magnitude = sum;
      return p;
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    using detail::LaneOnes;
    while (end - p >= 4) {
      const std::uint64_t lanes = detail::LoadFourUnits(p);
      const std::uint64_t digits = lanes - LaneOnes * u'0';
      // Nonzero in each lane whose unit is not 0x30..0x39. A unit below 0x30 borrows
      // from the lanes above it, so only the lowest marked lane is certain: it is the
      // first non-digit, and every lane below it holds its digit.
      const std::uint64_t nonDigits =
          ((lanes & (LaneOnes * 0xFFF0)) ^ (LaneOnes * u'0')) | ((digits + LaneOnes * 6) & (LaneOnes * 0x10));
      if (nonDigits == 0) {
        sum = sum * PowersOfTen[4] + LaneValue(digits);
        p += 4;
        continue;
      }
      const int count = std::countr_zero(nonDigits) / 16;
      if (count > 0) {
        // Only the `count` digits remain, moved to the top lanes below zeros.
        sum = sum * PowersOfTen[count] + LaneValue(digits << (16 * (4 - count)));
        p += count;
      }
      magnitude = sum;
      return p;
    }
  }
  for (; p < end && IsDecimalDigit(*p); ++p) sum = sum * 10 + static_cast<std::uint64_t>(*p - u'0');
  magnitude = sum;
  return p;
}

// AddDigits over UTF-8 bytes: eight bytes are tested as one word and their digits
// combined as its bytes, lowest address in the lowest byte.
[[gnu::always_inline]] inline const char8_t* AddDigits(const char8_t* p, const char8_t* end,
                                                       std::uint64_t& magnitude) noexcept {
  std::uint64_t sum = magnitude;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ByteOnes = 0x0101010101010101u;
    while (end - p >= 8) {
      std::uint64_t bytes;
      std::memcpy(&bytes, p, sizeof bytes);
      const std::uint64_t digits = bytes - ByteOnes * u8'0';
      // Nonzero in each byte that is not 0x30..0x39; as for the units above, only the
      // lowest marked byte is certain.
      const std::uint64_t nonDigits =
          ((bytes & (ByteOnes * 0xF0)) ^ (ByteOnes * u8'0')) | ((digits + ByteOnes * 6) & (ByteOnes * 0x10));
      const int count = nonDigits == 0 ? 8 : std::countr_zero(nonDigits) / 8;
      if (count > 0) {
        sum = sum * PowersOfTen[count] + EightDigitValue(count == 8 ? digits : digits << (8 * (8 - count)));
        p += count;
      }
      if (count < 8) {
        magnitude = sum;
        return p;
      }
    }
  }
  for (; p < end && IsDecimalDigit(*p); ++p) sum = sum * 10 + static_cast<std::uint64_t>(*p - u8'0');
  magnitude = sum;
  return p;
}

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 TWide;

constexpr int BitLength(std::uint64_t value) noexcept { return 64 - std::countl_zero(value); }

using detail::PowersOfFive;

// A divisor shifted until its top bit is set, with its reciprocal
// floor((2^128 - 1) / Divisor) - 2^64, which fits 64 bits.
struct TNormalizedDivisor {
  std::uint64_t Divisor;
  std::uint64_t Reciprocal;
  int Shift;
};

constexpr std::array<TNormalizedDivisor, PowersOfFive.size()> NormalizedPowersOfFive = [] {
  std::array<TNormalizedDivisor, PowersOfFive.size()> divisors{};
  for (std::size_t k = 0; k < divisors.size(); ++k) {
    const int shift = std::countl_zero(PowersOfFive[k]);
    const std::uint64_t normalized = PowersOfFive[k] << shift;
    divisors[k] = {normalized, static_cast<std::uint64_t>(~TWide{0} / normalized), shift};
  }
  return divisors;
}();

// numerator / divisor for a quotient below 2^64, and whether a remainder is left: the
// quotient is estimated with the reciprocal and corrected at most twice (Moller and
// Granlund's division by an invariant word), which spares a 128-bit division.
std::uint64_t DivideByPowerOfFive(TWide numerator, const TNormalizedDivisor& divisor, bool& remainder) noexcept {
  const TWide shifted = numerator << divisor.Shift;
  const auto high = static_cast<std::uint64_t>(shifted >> 64);
  const auto low = static_cast<std::uint64_t>(shifted);
  const TWide estimate = static_cast<TWide>(divisor.Reciprocal) * high + ((static_cast<TWide>(high + 1) << 64) | low);
  auto quotient = static_cast<std::uint64_t>(estimate >> 64);
  std::uint64_t rest = low - quotient * divisor.Divisor;
  if (rest > static_cast<std::uint64_t>(estimate)) {
    --quotient;
    rest += divisor.Divisor;
  }
  if (rest >= divisor.Divisor) {
    ++quotient;
    rest -= divisor.Divisor;
  }
  remainder = rest != 0;
  return quotient;
}

// 5^q for q = -MaxPowerOfFive..MaxPowerOfFive as a 64-bit significand with its top bit
// set and a power of two: 5^q = Significand * 2^Exponent, exactly for q >= 0 (5^q fits
// 64 bits), truncated for q < 0, where Significand = floor(2^-Exponent / 5^-q) is below
// the true value by less than one unit.
struct TScaledPowerOfFive {
  std::uint64_t Significand;
  int Exponent;
};

constexpr std::array<TScaledPowerOfFive, 2 * PowersOfFive.size() - 1> ScaledPowersOfFive = [] {
  std::array<TScaledPowerOfFive, 2 * PowersOfFive.size() - 1> powers{};
  constexpr int Middle = static_cast<int>(PowersOfFive.size()) - 1;
  for (int q = 0; q <= Middle; ++q) {
    const std::uint64_t power = PowersOfFive[static_cast<std::size_t>(q)];
    const int shift = std::countl_zero(power);
    powers[static_cast<std::size_t>(Middle + q)] = {power << shift, -shift};
    // 2^(63 + length) / 5^q lies in (2^63, 2^64) for 5^q of `length` bits above 1.
    const int exponent = 63 + BitLength(power);
    if (q > 0)
      powers[static_cast<std::size_t>(Middle - q)] = {static_cast<std::uint64_t>((TWide{1} << exponent) / power),
                                                      -exponent};
  }
  return powers;
}();

// magnitude * 10^scale rounded to the nearest double, ties to even, under the same
// conditions as ScaleExactly below, with one multiplication: the magnitude, shifted
// until its top bit is set, times the significand of 5^scale gives the double's 53
// bits and the bits below them. With a truncated significand (scale < 0) the product
// is below the exact one by less than one unit of its upper word, so the rounding is
// certain unless the bits below the 53 are within one such unit of a half; in that
// case, and at an exact tie, `decided` is false and the result is not to be used.
[[gnu::always_inline]] inline double ScaleByProduct(std::uint64_t magnitude, int scale, bool& decided) noexcept {
  const int leadingZeros = std::countl_zero(magnitude);
  const TScaledPowerOfFive& power = ScaledPowersOfFive[static_cast<std::size_t>(scale + detail::MaxPowerOfFive)];
  const TWide product = static_cast<TWide>(magnitude << leadingZeros) * power.Significand;
  const auto high = static_cast<std::uint64_t>(product >> 64);
  const auto low = static_cast<std::uint64_t>(product);
  // The product lies in [2^126, 2^128): the upper word holds 63 or 64 bits.
  const int drop = 10 + static_cast<int>(high >> 63);
  const std::uint64_t rest = high & ((std::uint64_t{1} << drop) - 1);
  const std::uint64_t half = std::uint64_t{1} << (drop - 1);
  decided = rest + 1 != half && (rest != half || low != 0);
  // Added without a branch: the rounding direction follows the digits, unpredictably.
  const std::uint64_t mantissa = (high >> drop) + static_cast<std::uint64_t>(rest >= half);
  // mantissa * 2^binaryExponent, the mantissa's top bit (2^52, or 2^53 after rounding
  // up) carried into the exponent field.
  const int binaryExponent = 64 + drop + power.Exponent + scale - leadingZeros;
  return std::bit_cast<double>((static_cast<std::uint64_t>(binaryExponent + 1074) << 52) + mantissa);
}

// magnitude * 10^scale rounded to the nearest double, ties to even, for a magnitude of
// at least 1 and |scale| <= 27, where 5^|scale| fits 64 bits and the result is far
// from the subnormal and infinite ranges. A positive scale multiplies exactly in 128
// bits and keeps the top 64; a negative one divides a shifted magnitude by 5^|scale|
// into a quotient of 55 or 56 bits. Either way `cut` tells whether anything nonzero
// lies below the kept significand, and the double is the significand rounded to 53
// bits times a power of two.
double ScaleExactly(std::uint64_t magnitude, int scale) noexcept {
  std::uint64_t significand;
  int binaryExponent;
  bool cut = false;
  if (scale >= 0) {
    const TWide product = static_cast<TWide>(magnitude) * PowersOfFive[scale];
    const auto high = static_cast<std::uint64_t>(product >> 64);
    const int drop = high == 0 ? 0 : 64 - std::countl_zero(high);
    significand = static_cast<std::uint64_t>(product >> drop);
    cut = drop > 0 && (product << (128 - drop)) != 0;
    binaryExponent = scale + drop;
  } else {
    const std::uint64_t divisor = PowersOfFive[-scale];
    const int shift = std::max(0, BitLength(divisor) + 55 - BitLength(magnitude));
    significand = DivideByPowerOfFive(static_cast<TWide>(magnitude) << shift, NormalizedPowersOfFive[-scale], cut);
    binaryExponent = scale - shift;
  }
  const int length = BitLength(significand);
  std::uint64_t mantissa = significand;
  if (length > 53) {
    const int drop = length - 53;
    mantissa = significand >> drop;
    const std::uint64_t rest = significand & ((std::uint64_t{1} << drop) - 1);
    const std::uint64_t half = std::uint64_t{1} << (drop - 1);
    // Added without a branch: the rounding direction follows the digits, unpredictably.
    const bool roundUp = (rest > half) | ((rest == half) & (cut | ((mantissa & 1) != 0)));
    mantissa += static_cast<std::uint64_t>(roundUp);
    binaryExponent += drop;
    if (mantissa == std::uint64_t{1} << 53) {
      mantissa >>= 1;
      ++binaryExponent;
    }
  }
  const auto powerOfTwo = std::bit_cast<double>(static_cast<std::uint64_t>(binaryExponent + 1023) << 52);
  return static_cast<double>(mantissa) * powerOfTwo;
}
#endif

// `magnitude` negated when `signMask` is all ones, unchanged when it is zero.
double WithSign(double magnitude, std::uint64_t signMask) noexcept {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) ^ (signMask & (std::uint64_t{1} << 63)));
}

template <typename Unit>
double ReadDouble(std::basic_string_view<Unit> token) {
  // Number characters are ASCII: each unit narrows to one char. (The buffer starts
  // zeroed: g++ cannot tell that from_chars reads only what the loop wrote.)
  char small[64] = {};
  std::string large;
  const char* chars = small;
  if (token.size() <= sizeof small) {
    for (std::size_t i = 0; i < token.size(); ++i) small[i] = static_cast<char>(token[i]);
  } else {
    large.assign(token.begin(), token.end());
    chars = large.data();
  }
  double value = 0;
  const auto [end, error] = std::from_chars(chars, chars + token.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    const bool negative = token[0] == u'-';
    const double magnitude = RoughMagnitude(token) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
  return value;
}

}  // namespace

// The scan; the standard mode's runs, which take only the standard form, also tell
// whether the token has it (FormTold).
template <bool FormTold = false, typename Unit>
[[gnu::always_inline]] inline TNumberToken ScanNumber(const Unit* const begin, const Unit* const end,
                                                      const Unit*& stop) {
  const Unit* p = begin;
  const bool negative = p < end && *p == u'-';
  if (negative) ++p;
  // Every digit, the point skipped, goes into one magnitude. Up to 19 digits cannot
  // leave 64 bits; a longer token is counted again with checks (leading zeros never
  // overflow).
  std::uint64_t magnitude = 0;
  const Unit* const digitsStart = p;
  std::ptrdiff_t digits = 0;
  std::ptrdiff_t fractionDigits = -1;  // no point
  if (!ReadShortDigits(p, end, magnitude, digits, fractionDigits)) {
    p = AddDigits(p, end, magnitude);
    digits = p - digitsStart;
    if (p < end && *p == u'.') {
      const Unit* const fractionStart = ++p;
      p = AddDigits(p, end, magnitude);
      fractionDigits = p - fractionStart;
      digits += fractionDigits;
    }
  }
  stop = p;
  if (digits == 0) return {};
  // The standard form has a whole part, without a leading zero, and digits after a point.
  const std::ptrdiff_t wholeDigits = digits - std::max<std::ptrdiff_t>(fractionDigits, 0);
  const bool standardForm =
      FormTold && wholeDigits > 0 && (wholeDigits == 1 || *digitsStart != u'0') && fractionDigits != 0;
  bool overflow = false;
  if (digits > detail::DigitsThatFit64) {
    magnitude = 0;
    for (const Unit* q = digitsStart; q < p; ++q) {
      if (*q == u'.') continue;
      overflow |= __builtin_mul_overflow(magnitude, 10u, &magnitude);
      overflow |= __builtin_add_overflow(magnitude, static_cast<std::uint64_t>(*q - u'0'), &magnitude);
    }
  }
  bool exponentSeen = false;
  std::int64_t exponent = 0;  // saturates far beyond any double's range
  if (p < end && (*p == u'e' || *p == u'E')) {
    exponentSeen = true;
    ++p;
    bool exponentNegative = false;
    if (p < end && (*p == u'+' || *p == u'-')) exponentNegative = *p++ == u'-';
    const Unit* const exponentStart = p;
    for (; p < end && IsDecimalDigit(*p); ++p)
      if (exponent < detail::ExponentClamp) exponent = exponent * 10 + (*p - u'0');
    stop = p;
    if (p == exponentStart) return {};
    if (exponentNegative) exponent = -exponent;
  }

  // The sign is taken in arithmetic, not branches: in coordinates it follows no pattern.
  const auto signMask = std::uint64_t{0} - static_cast<std::uint64_t>(negative);
  const std::uint64_t limit = (std::uint64_t{1} << 63) - 1 + static_cast<std::uint64_t>(negative);
  const bool fits = !overflow && magnitude <= limit;
  const auto value = static_cast<std::int64_t>((magnitude ^ signMask) - signMask);
  if (!exponentSeen && fractionDigits < 0) {
    if (fits) return {skInteger, value, 0, standardForm};
  } else if (!exponentSeen && fractionDigits <= detail::CurrencyDigits && fits) {
    // Scale the count to ten-thousandths; a product out of range falls to a double.
    const auto factor = static_cast<std::int64_t>(PowersOfTen[detail::CurrencyDigits - fractionDigits]);
    if (value <= std::numeric_limits<std::int64_t>::max() / factor &&
        value >= std::numeric_limits<std::int64_t>::min() / factor)
      return {skCurrency, value * factor, 0, standardForm};
  }
  // An exact magnitude of at most 2^53 times an exact power of ten up to 10^22 is one
  // correctly rounded operation, the same double the full conversion finds.
  constexpr auto& DoublePowers = detail::FloatPowersOfTen<double>;
  constexpr std::int64_t ExactScale = detail::MaxExactDoublePowerOfTen;
  const std::int64_t scale = exponent - (fractionDigits > 0 ? fractionDigits : 0);
  if (!overflow && magnitude <= (std::uint64_t{1} << 53) && scale >= -ExactScale && scale <= ExactScale) {
    double result = static_cast<double>(magnitude);
    result = scale < 0 ? result / DoublePowers[-scale] : result * DoublePowers[scale];
    return {skDouble, 0, WithSign(result, signMask), standardForm};
  }
#if defined(__SIZEOF_INT128__)
  if (!overflow && magnitude != 0 && scale >= -detail::MaxPowerOfFive && scale <= detail::MaxPowerOfFive) {
    bool decided;
    double result = ScaleByProduct(magnitude, static_cast<int>(scale), decided);
    if (!decided) [[unlikely]]
      result = ScaleExactly(magnitude, static_cast<int>(scale));
    return {skDouble, 0, WithSign(result, signMask), standardForm};
  }
#endif
  return {skDouble, 0, ReadDouble(std::basic_string_view<Unit>(begin, static_cast<std::size_t>(p - begin))),
          standardForm};
}

template <typename Unit>
TNumberToken ScanNumberWithoutCurrency(const Unit* begin, const Unit* end, const Unit*& stop) {
  TNumberToken number = ScanNumber<true>(begin, end, stop);
  if (number.Kind != skCurrency) return number;
  return {skDouble, 0, ReadDouble(std::basic_string_view<Unit>(begin, static_cast<std::size_t>(stop - begin))),
          number.StandardForm};
}

template TNumberToken ScanNumberWithoutCurrency(const char16_t*, const char16_t*, const char16_t*&);
template TNumberToken ScanNumberWithoutCurrency(const char8_t*, const char8_t*, const char8_t*&);

namespace {

[[gnu::always_inline]] inline TJsonRef ValueOf(detail::TBlockSource source, const TNumberToken& number) {
  switch (number.Kind) {
    case skInteger: return NewInteger(source, number.Integer);
    case skCurrency: return NewCurrency(source, {number.Integer});
    case skDouble: return NewDouble(source, number.Double);
    default: return {};
  }
}

}  // namespace

TJsonRef NumberValue(detail::TBlockSource source, const TNumberToken& number) { return ValueOf(source, number); }

TJsonRef ReadNumber(detail::TBlockSource source, const char16_t* begin, const char16_t* end, const char16_t*& stop) {
  return ValueOf(source, ScanNumber(begin, end, stop));
}

TJsonRef ReadNumber(detail::TBlockSource source, const char8_t* begin, const char8_t* end, const char8_t*& stop) {
  return ValueOf(source, ScanNumber(begin, end, stop));
}

}  // namespace trellis
