// Number texts of the serializer. Doubles keep 15 significant digits (a dropped
// digit of 5 or more rounds up, ties included), laid out in fixed notation when the
// decimal exponent E of 0.d1d2... x 10^E lies in -3..15 and in scientific notation
// otherwise. Currency amounts are exact, in fixed notation with at most four
// decimals. The digits of a double come from exact integer arithmetic on its binary
// form where 64-bit products suffice (about 1E-12 to 1E17) and from std::to_chars
// otherwise, so no locale is ever consulted and no heap string is built. The
// lossless form of the standard output is the shortest text that reads back to the
// same double (see LayOutShortest).
#include "trellis/writing/NumberText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "trellis/model/detail/Powers.h"
#include "trellis/writing/detail/NumberChars.h"

namespace trellis {

namespace {

using detail::PowersOfTen;

constexpr int SignificantDigits = 15;

// Room for any scientific rendering of a double: the shortest one, and one with
// ExpansionDigits digits after the point ("d." + digits + "e-324").
constexpr std::size_t RenderedSize = 800;
// Digits after the point that hold the exact expansion of every double (at most 767
// significant digits), with margin.
constexpr int ExpansionDigits = 780;
// Digits after the point that tell on which side of a 15-digit rounding boundary a
// value lies whose shortest text ends on that boundary: 24 digits in all.
constexpr int TieDigits = 23;

int CopyAscii(const char* text, char16_t* out) noexcept {
  int length = 0;
  while (text[length]) {
    out[length] = static_cast<char16_t>(text[length]);
    ++length;
  }
  return length;
}

// The 15 kept digits and the first dropped one of a value's decimal expansion, and
// its exponent (value = d0.d1d2... x 10^Exponent).
struct TDigits {
  char Digit[SignificantDigits + 1];
  int Count;  // digits the rendering had (those beyond are zero)
  int Exponent;
};

// Renders `magnitude` in scientific form, shortest (precision < 0) or with
// `precision` digits after the point, into `text` (RenderedSize chars), and reads it
// back.
void Render(double magnitude, int precision, char* text, TDigits& digits) noexcept {
  const char* end =
      precision < 0 ? std::to_chars(text, text + RenderedSize, magnitude, std::chars_format::scientific).ptr
                    : std::to_chars(text, text + RenderedSize, magnitude, std::chars_format::scientific, precision).ptr;
  const char* exponentText = text + 1;
  if (*exponentText == '.') {
    exponentText = precision < 0 ? static_cast<const char*>(std::memchr(text, 'e', static_cast<std::size_t>(end - text)))
                                 : text + precision + 2;
  }
  // "d" or "d.ddd...": digit 0, then the digits after the point, zeros past the end.
  digits.Count = exponentText == text + 1 ? 1 : static_cast<int>(exponentText - text) - 1;
  digits.Digit[0] = text[0];
  std::memcpy(digits.Digit + 1, text + 2, SignificantDigits);
  for (int i = digits.Count; i <= SignificantDigits; ++i) digits.Digit[i] = '0';
  // "e+05", "e-308": plain digits with a sign.
  int exponent = 0;
  for (const char* p = exponentText + 2; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  digits.Exponent = exponentText[1] == '-' ? -exponent : exponent;
}

// The 15-digit numbers lie in 10^14..10^15 - 1; a 16th digit makes them reach 10^16.
constexpr std::uint64_t Pow10_15 = PowersOfTen[SignificantDigits];
constexpr std::uint64_t Pow10_16 = PowersOfTen[SignificantDigits + 1];

struct TProduct {
  std::uint64_t High;
  std::uint64_t Low;
};

// The full 128-bit product of two 64-bit numbers.
TProduct Multiply(std::uint64_t a, std::uint64_t b) noexcept {
#ifdef __SIZEOF_INT128__
  __extension__ using TUint128 = unsigned __int128;
  const TUint128 product = static_cast<TUint128>(a) * b;
  return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
#else
  const std::uint64_t aLow = a & 0xFFFFFFFF, aHigh = a >> 32;
  const std::uint64_t bLow = b & 0xFFFFFFFF, bHigh = b >> 32;
  const std::uint64_t lowLow = aLow * bLow;
  const std::uint64_t highLow = aHigh * bLow;
  const std::uint64_t lowHigh = aLow * bHigh;
  const std::uint64_t middle = (lowLow >> 32) + (highLow & 0xFFFFFFFF) + (lowHigh & 0xFFFFFFFF);
  return {aHigh * bHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32), (middle << 32) | (lowLow & 0xFFFFFFFF)};
#endif
}

constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The digit pairs as UTF-16 units.
constexpr auto UnitPairs = [] {
  std::array<char16_t, 200> pairs{};
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = static_cast<char16_t>(DigitPairs[i]);
  return pairs;
}();

// Writes `value` (below 10^Count) as exactly Count digits, 7 or 8, leading zeros
// included. The value becomes the fixed-point fraction value / 10^6 with 57 bits after
// the point; each step takes the integer part as the next pair and multiplies the
// rest by 100. The multiplier is rounded up by less than 1, so the fraction is high
// by less than 10^8 / 2^57, and that error, growing by 100 per step with the distance
// to the next digit boundary, stays below that distance (10^8 < 2^57 / 10^6).
template <int Count>
void WriteDigitPairs(std::uint32_t value, char16_t* out) noexcept {
  static_assert(Count == 7 || Count == 8);
  constexpr int FractionBits = 57;
  constexpr std::uint64_t FractionMask = (std::uint64_t{1} << FractionBits) - 1;
  constexpr std::uint64_t Multiplier = ((std::uint64_t{1} << FractionBits) + 999999) / 1000000;
  std::uint64_t fraction = value * Multiplier;
  const auto top = static_cast<std::uint32_t>(fraction >> FractionBits);
  // the steps written out, each a pair at `at`
  const auto pair = [&](int at) {
    fraction = (fraction & FractionMask) * 100;
    std::memcpy(out + at, &UnitPairs[2 * (fraction >> FractionBits)], 2 * sizeof(char16_t));
  };
  if constexpr (Count == 7) {
    out[0] = static_cast<char16_t>(u'0' + top);
    pair(1);
    pair(3);
    pair(5);
  } else {
    std::memcpy(out, &UnitPairs[2 * top], 2 * sizeof(char16_t));
    pair(2);
    pair(4);
    pair(6);
  }
}

// Integers are written in blocks of eight digits.
constexpr auto Pow10_8 = static_cast<std::uint32_t>(PowersOfTen[8]);

// The number of decimal digits of `value` (1 for zero): the bit width gives
// floor(log10) or one more (1233 / 4096 is just above log10 2).
int DigitCount(std::uint64_t value) noexcept {
  const std::uint64_t nonZero = value | 1;  // as many digits as the value
  const int guess = (std::bit_width(nonZero) * 1233) >> 12;
  return guess + 1 - (nonZero < PowersOfTen[guess] ? 1 : 0);
}

// Writes `value` (below 10^8) in decimal, digit pairs from the end, and answers the length.
int WriteBelow10_8(std::uint32_t value, char16_t* out) noexcept {
  const int length = DigitCount(value);
  char16_t* at = out + length;
  while (value >= 100) {
    at -= 2;
    std::memcpy(at, &UnitPairs[2 * (value % 100)], 2 * sizeof(char16_t));
    value /= 100;
  }
  if (value >= 10)
    std::memcpy(at - 2, &UnitPairs[2 * value], 2 * sizeof(char16_t));
  else
    at[-1] = static_cast<char16_t>(u'0' + value);
  return length;
}

// Writes `value` in decimal and answers the length: the leading part below 10^8,
// then blocks of eight digits.
int WriteUnsigned(std::uint64_t value, char16_t* out) noexcept {
  if (value < Pow10_8) return WriteBelow10_8(static_cast<std::uint32_t>(value), out);
  const auto low = static_cast<std::uint32_t>(value % Pow10_8);
  const std::uint64_t high = value / Pow10_8;  // below 1.9 x 10^11
  int length;
  if (high < 10) {  // nine digits in all: many identifiers
    out[0] = static_cast<char16_t>(u'0' + high);
    length = 1;
  } else if (high < Pow10_8) {
    length = WriteBelow10_8(static_cast<std::uint32_t>(high), out);
  } else {
    length = WriteBelow10_8(static_cast<std::uint32_t>(high / Pow10_8), out);
    WriteDigitPairs<8>(static_cast<std::uint32_t>(high % Pow10_8), out + length);
    length += 8;
  }
  WriteDigitPairs<8>(low, out + length);
  return length + 8;
}

// The number of zeros `value` (1 to 10^8 - 1) ends with in decimal.
int TrailingZeros(std::uint32_t value) noexcept {
  int zeros = 0;
  if (value % 10000 == 0) {
    value /= 10000;
    zeros += 4;
  }
  if (value % 100 == 0) {
    value /= 100;
    zeros += 2;
  }
  return value % 10 == 0 ? zeros + 1 : zeros;
}

// The 15 digits of the fast path: exact integer arithmetic on the binary form. A
// normal double is m x 2^q with a 53-bit m; for a decimal scale k in 0..27, 5^k
// fits 64 bits, so value x 10^k = (m x 5^k) x 2^(q+k) is a 117-bit product and a
// shift, and its integer part is exact. k is picked so that this part has 16 or 17
// digits; the 16th digit then decides the rounding. Answers false for values outside
// the scales (below about 1E-12, from about 1E17 up, subnormal), which take the
// rendering path. `kept` becomes the digits as one 15-digit number.
bool RoundedDigitsExactly(double magnitude, std::uint64_t& kept, int& exponent) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const int biasedExponent = static_cast<int>(bits >> 52);
  if (biasedExponent == 0) return false;
  const std::uint64_t significand = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int binaryExponent = biasedExponent - 1023;  // 2^binaryExponent <= magnitude
  // floor(binaryExponent x log10 2); floor(log10 magnitude) is this or one more.
  const int lowDecimalExponent = (binaryExponent * 78913) >> 18;
  const int scale = SignificantDigits - lowDecimalExponent;
  if (scale < 0 || scale > detail::MaxPowerOfFive) return false;

  const TProduct product = Multiply(significand, detail::PowersOfFive[scale]);
  const int shift = biasedExponent - 1075 + scale;  // value x 10^scale = product x 2^shift
  std::uint64_t truncated;  // floor(value x 10^scale), 16 or 17 digits
  if (shift >= 0) {
    truncated = product.Low << shift;  // below 10^17, so shift < 57 and High is zero
  } else if (shift > -64) {
    truncated = (product.Low >> -shift) | (product.High << (64 + shift));
  } else {
    truncated = product.High >> (-shift - 64);
  }
  exponent = lowDecimalExponent;
  if (truncated >= Pow10_16) {
    truncated /= 10;
    ++exponent;
  }
  kept = truncated / 10 + (truncated % 10 >= 5 ? 1 : 0);
  if (kept == Pow10_15) {
    kept = Pow10_15 / 10;
    ++exponent;
  }
  return true;
}

// Writes the 15 digits of `kept` (10^14 <= kept < 10^15), 7 then 8, and answers
// their count without the trailing zeros.
int WriteKeptDigits(std::uint64_t kept, char16_t* out) noexcept {
  const auto high = static_cast<std::uint32_t>(kept / Pow10_8);  // the first digit is not zero
  const auto low = static_cast<std::uint32_t>(kept % Pow10_8);
  WriteDigitPairs<7>(high, out);
  WriteDigitPairs<8>(low, out + 7);
  return low != 0 ? SignificantDigits - TrailingZeros(low) : 7 - TrailingZeros(high);
}

// The 15 digits of the rendering path: the rendered expansion, rounded at its 16th
// digit.
void RoundedDigitsByRendering(double magnitude, char16_t* digits, int& exponent) noexcept {
  // The shortest text that reads back as the value gives the 15-digit rounding
  // directly: with up to 15 digits it is the nearest 15-digit decimal; with 16 or 17
  // digits no rounding boundary of the 15th digit lies between it and the value
  // (a boundary there would itself be a shorter or nearer text), so rounding its
  // digits is rounding the value. Only a 16-digit text ending in 5 may be that very
  // boundary; then 24 digits show on which side the value lies, and when even they
  // read as the boundary, the exact expansion (at most 767 significant digits)
  // decides. Subnormal values carry fewer than 15 digits of precision, so the
  // argument does not hold for them: their exact expansion is used.
  char rendered[RenderedSize];
  TDigits expansion;
  if (magnitude < std::numeric_limits<double>::min()) {
    Render(magnitude, ExpansionDigits, rendered, expansion);
  } else {
    Render(magnitude, -1, rendered, expansion);
    if (expansion.Count == SignificantDigits + 1 && expansion.Digit[SignificantDigits] == '5') {
      Render(magnitude, TieDigits, rendered, expansion);
      if (expansion.Digit[SignificantDigits] == '5' &&
          std::memcmp(rendered + SignificantDigits + 2, "00000000", TieDigits - SignificantDigits) == 0)
        Render(magnitude, ExpansionDigits, rendered, expansion);
    }
  }

  exponent = expansion.Exponent;
  char* rounded = expansion.Digit;
  if (rounded[SignificantDigits] >= '5') {
    int i = SignificantDigits - 1;
    while (i >= 0 && rounded[i] == '9') rounded[i--] = '0';
    if (i >= 0) {
      ++rounded[i];
    } else {
      rounded[0] = '1';
      ++exponent;
    }
  }
  for (int i = 0; i < SignificantDigits; ++i) digits[i] = static_cast<char16_t>(rounded[i]);
}

// The lossless form. A double's shortest digits come from exact integer arithmetic
// where its significand's binary point lies within 60 bits (2^-6 up to 2^53, which
// holds most measured values) and from std::to_chars's shortest rendering otherwise.
// The shortest digits are those of the coarsest decimal grid that has a point in the
// double's rounding interval (the reals that read back to it), and of the points
// there the one nearest the double (ties to an even last digit).

// A double's shortest digits as the first `Count` of the 17 digits of `Digits`
// (10^16 <= Digits < 10^17; the others are zeros), the first with the decimal
// exponent `Leading`. Every text is written from all 17, in the same steps whatever
// the count.
struct TShortest {
  std::uint64_t Digits;
  int Count;
  int Leading;
};

constexpr std::uint64_t Pow10_17 = PowersOfTen[17];

// The same from digits x 10^exponent, digits without trailing zeros.
TShortest ShortestOf(std::uint64_t digits, int exponent) noexcept {
  const int count = DigitCount(digits);
  return {digits * PowersOfTen[17 - count], count, exponent + count - 1};
}

#ifdef __SIZEOF_INT128__
__extension__ using TWide = unsigned __int128;

// The shortest digits of a positive finite double, exactly; false when its binary
// exponent lies outside the range this arithmetic covers. The interval is laid on
// the grid of 17 significant digits, which always has a point in it; a coarser
// grid's points are among that grid's, so dividing the interval's first and last
// point there by ten until they fall on the same point finds the coarsest grid that
// has one.
bool ShortestDigitsExactly(double magnitude, TShortest& shortest) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const int biased = static_cast<int>(bits >> 52);
  const int binaryExponent = biased - 1075;  // magnitude = significand x 2^binaryExponent
  if (biased == 0 || binaryExponent < -58 || binaryExponent > 0) return false;
  constexpr std::uint64_t FractionMask = (std::uint64_t{1} << 52) - 1;
  const std::uint64_t significand = (bits & FractionMask) | (std::uint64_t{1} << 52);
  // The double and its interval's ends in units of 2^(binaryExponent - 2); below a
  // power of two the lower neighbour is half as far.
  const int shift = 2 - binaryExponent;  // 2..60
  const std::uint64_t unit = std::uint64_t{1} << shift;
  const std::uint64_t center = significand << 2;
  const std::uint64_t upper = center + 2;
  const std::uint64_t lower = center - ((bits & FractionMask) == 0 && biased > 1 ? 1 : 2);
  const bool endsRead = (significand & 1) == 0;  // an end exactly between reads as the even double

  // The decimal exponent of the leading digit, -2..15 (the magnitude is at least 2^-6).
  const std::uint64_t integerPart = center >> shift;
  int leading = integerPart > 0 ? DigitCount(integerPart) - 1 : (center * 10 >= unit ? -1 : -2);
  // A value in units of 2^(binaryExponent - 2) on the grid of 17 digits (10^-places,
  // places 1..18): its integer part, and in `rest` what is left, in units of 2^-shift.
  const int places = 16 - leading;
  const auto scaled = [shift, scale = PowersOfTen[places]](std::uint64_t units, std::uint64_t& rest) {
    const TWide product = static_cast<TWide>(units) * scale;  // below 2^115
    rest = static_cast<std::uint64_t>(product) & ((std::uint64_t{1} << shift) - 1);
    return static_cast<std::uint64_t>(product >> shift);
  };
  // The point before the interval's first and its last point on that grid, and the
  // double's own point there, `whole`.
  std::uint64_t rest;
  std::uint64_t beforeFirst = scaled(lower, rest);
  if (rest == 0 && endsRead) --beforeFirst;
  std::uint64_t last = scaled(upper, rest);
  if (rest == 0 && !endsRead) --last;
  std::uint64_t whole = scaled(center, rest);
  // The coarsest grid, 10^removed times as coarse, down to one significant digit:
  // the first two steps at once, without a branch (most doubles need one or two),
  // then step by step. `whole` goes along. Only divisions by constants, which
  // compile to multiplications.
  const auto pick = [](int removed, std::uint64_t value) {
    return removed == 0 ? value : (removed == 1 ? value / 10 : value / 100);
  };
  int removed = (last / 10 > beforeFirst / 10 ? 1 : 0) + (last / 100 > beforeFirst / 100 ? 1 : 0);
  const std::uint64_t exact = whole;
  last = pick(removed, last);
  beforeFirst = pick(removed, beforeFirst);
  whole = pick(removed, whole);
  if (removed == 2) {
    while (removed < 16 && last / 10 > beforeFirst / 10) {
      last /= 10;
      beforeFirst /= 10;
      whole /= 10;
      ++removed;
    }
  }
  const std::uint64_t step = PowersOfTen[removed];
  const std::uint64_t below = exact - whole * step;  // the digits `whole` dropped
  // The point of that grid nearest the double (ties to an even last digit), kept
  // inside the interval; `below` and `rest` tell how far above `whole` the double lies.
  bool up;
  if (step == 1) {
    up = 2 * rest > unit || (2 * rest == unit && (whole & 1) != 0);
  } else {
    const std::uint64_t half = step / 2;
    up = below > half || (below == half && (rest != 0 || (whole & 1) != 0));
  }
  std::uint64_t digits = whole + (up ? 1 : 0);
  digits = digits <= beforeFirst ? beforeFirst + 1 : (digits > last ? last : digits);
  int count = 17 - removed;
  while (digits % 10 == 0) {
    digits /= 10;
    --count;
  }
  digits *= PowersOfTen[17 - count];
  if (digits >= Pow10_17) {  // the point that begins the next decade
    digits /= 10;
    ++count;
    ++leading;
  }
  shortest = {digits, count, leading};
  return true;
}
#else
bool ShortestDigitsExactly(double, TShortest&) noexcept { return false; }
#endif

// The same through std::to_chars's shortest scientific rendering ("d.ddde-dd").
TShortest ShortestDigitsByRendering(double magnitude) noexcept {
  char text[NumberCharsCapacity];
  const char* const end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific).ptr;
  std::uint64_t digits = 0;
  int count = 0;
  const char* p = text;
  for (; p < end && *p != 'e'; ++p) {
    if (*p == '.') continue;
    digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    ++count;
  }
  int power = 0;
  for (const char* q = p + 2; q < end; ++q) power = power * 10 + (*q - '0');
  int exponent = (p[1] == '-' ? -power : power) - (count - 1);
  while (digits % 10 == 0) {
    digits /= 10;
    ++exponent;
  }
  return ShortestOf(digits, exponent);
}

// Writes the digits at `out`: all 17, or the first eight when no more count; up to
// 17 units there may be overwritten.
void WriteShortestDigits(const TShortest& shortest, char16_t* out) noexcept {
  if (shortest.Count <= 8) {
    WriteDigitPairs<8>(static_cast<std::uint32_t>(shortest.Digits / PowersOfTen[9]), out);
    return;
  }
  const std::uint64_t first = shortest.Digits / Pow10_16;
  const std::uint64_t rest = shortest.Digits - first * Pow10_16;
  out[0] = static_cast<char16_t>(u'0' + first);
  WriteDigitPairs<8>(static_cast<std::uint32_t>(rest / Pow10_8), out + 1);
  WriteDigitPairs<8>(static_cast<std::uint32_t>(rest % Pow10_8), out + 9);
}

// Writes the shortest digits in the shorter of fixed and scientific notation, fixed
// on a tie; a fixed text without decimals ends in ".0", which keeps it a double for
// every reader. Scientific notation is "d.ddde-dd", with no "+" and no leading zeros
// in the exponent. Where a point goes between the digits they are written one unit
// further on and those before the point moved back, as DoubleToJsonChars does.
int LayOutShortest(const TShortest& shortest, char16_t* out) noexcept {
  const int count = shortest.Count;
  const int leading = shortest.Leading;
  const int exponent = leading - count + 1;  // of the last digit
  const int decimals = exponent < 0 ? -exponent : 0;
  const int exponentDigits =
      leading == 0 ? 1 : DigitCount(static_cast<std::uint64_t>(leading < 0 ? -leading : leading));
  // "ddd.0", "dd.ddd" or "0.000ddd"
  const int fixedLength = (leading >= 0 ? std::max(count, leading + 1) + (decimals > 0 ? 1 : 0) : 1 - leading + count) +
                          (decimals == 0 ? 2 : 0);
  const int scientificLength = count + (count > 1 ? 1 : 0) + 1 + (leading < 0 ? 1 : 0) + exponentDigits;
  if (fixedLength <= scientificLength) {
    if (leading < 0) {
      // at most two zeros after the point: a third would make scientific notation shorter
      std::memcpy(out, u"0.00", 4 * sizeof(char16_t));
      WriteShortestDigits(shortest, out + 1 - leading);
      return 1 - leading + count;
    }
    if (decimals > 0) {
      WriteShortestDigits(shortest, out + 1);
      for (int i = 0; i <= leading; ++i) out[i] = static_cast<char16_t>(out[i + 1] & 0x7F);
      out[leading + 1] = u'.';
      return count + 1;
    }
    WriteShortestDigits(shortest, out);
    int length = count;
    while (length <= leading) out[length++] = u'0';
    return length + CopyAscii(".0", out + length);
  }
  WriteShortestDigits(shortest, out + 1);
  out[0] = out[1];
  int length = 1;
  if (count > 1) {
    out[1] = u'.';
    length = count + 1;
  }
  out[length++] = u'e';
  if (leading < 0) out[length++] = u'-';
  return length + WriteUnsigned(static_cast<std::uint64_t>(leading < 0 ? -leading : leading), out + length);
}

}  // namespace

int DoubleToJsonChars(double value, char16_t* out) noexcept {
  if (std::isnan(value)) return CopyAscii("NAN", out);
  if (std::isinf(value)) return CopyAscii(value < 0 ? "-INF" : "INF", out);
  if (value == 0) return CopyAscii("0", out);  // negative zero too

  int length = 0;
  if (value < 0) out[length++] = u'-';
  const double magnitude = std::fabs(value);

  // value = d0.d1d2...d14 x 10^exponent, rounded; the digits are written straight
  // to their place in `out`.
  std::uint64_t kept;
  int exponent;
  char16_t rendered[SignificantDigits];
  const bool exact = RoundedDigitsExactly(magnitude, kept, exponent);
  if (!exact) RoundedDigitsByRendering(magnitude, rendered, exponent);
  // Writes the 15 digits at `at` and answers their count without the trailing zeros.
  const auto putDigits = [&](char16_t* at) {
    if (exact) return WriteKeptDigits(kept, at);
    std::memcpy(at, rendered, sizeof rendered);
    int count = SignificantDigits;
    while (count > 1 && rendered[count - 1] == u'0') --count;
    return count;
  };

  const int decimalExponent = exponent + 1;  // value = 0.d1d2... x 10^decimalExponent
  if (decimalExponent >= -3 && decimalExponent <= 0) {
    // "0.ddd" after up to three zeros
    std::memcpy(out + length, u"0.000", 5 * sizeof(char16_t));
    length += 2 - decimalExponent;
    return length + putDigits(out + length);
  }
  // The digits before the point: up to the decimal exponent in fixed notation ("ddd",
  // zeros past the digits being digits too, or "ddd.ddd"), one in scientific notation
  // ("d.dddE-ddd"). The digits go one unit further on, where those after the point
  // belong, and those before the point move back by that unit, one by one, so that
  // each read finds its unit inside one earlier store. (The mask leaves the ASCII
  // digits as they are and keeps the compiler from making the loop a library call.)
  const bool scientific = decimalExponent > 15 || decimalExponent < -3;
  const int lead = scientific ? 1 : decimalExponent;
  const int digitCount = putDigits(out + length + 1);
  for (int i = 0; i < lead; ++i) out[length + i] = static_cast<char16_t>(out[length + 1 + i] & 0x7F);
  length += lead;
  if (digitCount > lead) {
    out[length] = u'.';
    length += 1 + digitCount - lead;
  }
  if (!scientific) return length;

  out[length++] = u'E';
  if (exponent < 0) out[length++] = u'-';
  const int exponentMagnitude = exponent < 0 ? -exponent : exponent;  // at most 324
  if (exponentMagnitude >= 100) out[length++] = static_cast<char16_t>(u'0' + exponentMagnitude / 100);
  if (exponentMagnitude >= 10) out[length++] = static_cast<char16_t>(u'0' + exponentMagnitude / 10 % 10);
  out[length++] = static_cast<char16_t>(u'0' + exponentMagnitude % 10);
  return length;
}

int CurrencyToJsonChars(TJsonCurrency value, char16_t* out) noexcept {
  int length = 0;
  std::uint64_t magnitude = static_cast<std::uint64_t>(value.Count);
  if (value.Count < 0) {
    out[length++] = u'-';
    magnitude = 0 - magnitude;  // exact for the smallest amount too
  }
  constexpr auto Scale = static_cast<std::uint64_t>(detail::CurrencyScale);
  length += WriteUnsigned(magnitude / Scale, out + length);
  auto fraction = static_cast<unsigned>(magnitude % Scale);
  if (fraction != 0) {
    out[length++] = u'.';
    for (auto scale = static_cast<unsigned>(Scale / 10); fraction != 0; scale /= 10) {
      out[length++] = static_cast<char16_t>(u'0' + fraction / scale);
      fraction %= scale;
    }
  }
  return length;
}

int LosslessCurrencyToJsonChars(TJsonCurrency value, char16_t* out) noexcept {
  int length = CurrencyToJsonChars(value, out);
  if (value.Count % detail::CurrencyScale == 0) length += CopyAscii(".0", out + length);
  return length;
}

int IntegerToJsonChars(std::int64_t value, char16_t* out) noexcept {
  int length = 0;
  auto magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    out[length++] = u'-';
    magnitude = 0 - magnitude;  // exact for the smallest integer too
  }
  return length + WriteUnsigned(magnitude, out + length);
}

int LosslessDoubleToJsonChars(double value, char16_t* out) noexcept {
  int length = 0;
  if (std::signbit(value)) out[length++] = u'-';
  const double magnitude = std::fabs(value);
  if (magnitude == 0) return length + CopyAscii("0.0", out + length);
  TShortest shortest;
  if (!ShortestDigitsExactly(magnitude, shortest)) shortest = ShortestDigitsByRendering(magnitude);
  return length + LayOutShortest(shortest, out + length);
}

std::u16string DoubleToJsonText(double value) {
  char16_t text[NumberCharsCapacity];
  return std::u16string(text, static_cast<std::size_t>(DoubleToJsonChars(value, text)));
}

std::u16string CurrencyToJsonText(TJsonCurrency value) {
  char16_t text[NumberCharsCapacity];
  return std::u16string(text, static_cast<std::size_t>(CurrencyToJsonChars(value, text)));
}

}  // namespace trellis
