// The conversions of a value to each scalar kind (its texts, ToText and ToJsonText, are
// the writer's: writing/ValueText.cpp). They never fail and never change the value: a
// value with no reading as the requested kind gives that kind's zero.
//
// Numeric conversions run in extended precision (long double: 80-bit on x86) and
// round to the nearest integer with ties to the even neighbour, computed explicitly
// so that a changed floating-point rounding mode cannot alter the result. Results
// outside the target's range are defined: they saturate to the nearest end of the
// signed 64-bit range, and a NaN converts to 0. A currency amount converts to the
// double nearest its decimal value, the one reading of an amount as a double that
// the engine and the C++ face share (ToDouble).
//
// Strings are read as numbers from their 8-bit form (WideToAnsi) by hand-written
// digit loops; no locale is consulted.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "trellis/model/CodePage.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/detail/CharClasses.h"
#include "trellis/model/detail/Powers.h"

namespace trellis {
namespace {

using detail::CurrencyScale;
using detail::IsDecimalDigit;
constexpr std::int64_t Int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t Int64Min = std::numeric_limits<std::int64_t>::min();
// 2^63 exactly: the first value above the signed 64-bit range.
constexpr long double TwoTo63 = 9223372036854775808.0L;

// The nearest integer to `value`, ties to even. floor and the subtraction are exact,
// so the result does not depend on the current rounding mode.
long double RoundHalfEven(long double value) {
  const long double lower = std::floor(value);
  const long double fraction = value - lower;
  if (fraction > 0.5L) return lower + 1;
  if (fraction < 0.5L) return lower;
  return std::fmod(lower, 2.0L) == 0 ? lower : lower + 1;
}

// Rounds to a signed 64-bit integer: NaN gives 0, values past either end saturate.
std::int64_t RoundToInt64(long double value) {
  if (std::isnan(value)) return 0;
  const long double rounded = RoundHalfEven(value);
  if (rounded >= TwoTo63) return Int64Max;
  if (rounded < -TwoTo63) return Int64Min;
  return static_cast<std::int64_t>(rounded);
}

// A count of ten-thousandths divided by 10000 and rounded half to even. Done on
// integers, which gives exactly what the extended-precision quotient gives.
std::int64_t CurrencyToInt64(std::int64_t count) {
  std::int64_t quotient = count / CurrencyScale;
  const std::int64_t remainder = count % CurrencyScale;  // same sign as count
  const std::int64_t twice = remainder < 0 ? -2 * remainder : 2 * remainder;
  const bool roundAway = twice > CurrencyScale || (twice == CurrencyScale && quotient % 2 != 0);
  if (roundAway) quotient += remainder < 0 ? -1 : 1;
  return quotient;
}

// An integer times 10000, saturated to the 64-bit range.
std::int64_t IntegerToCurrencyCount(std::int64_t value) {
  if (value > Int64Max / CurrencyScale) return Int64Max;
  if (value < Int64Min / CurrencyScale) return Int64Min;
  return value * CurrencyScale;
}

// The double nearest count / 10000, ties to even. Up to 2^53 the count and the scale
// are exact doubles, so one division rounds correctly. Beyond, the whole part (below
// 2^50) is exact and the fraction's rounding error is at most 2^-54, while a quotient
// that is not itself halfway between two doubles lies at least 1 / (10000 * 2^14)
// from every such halfway point (doubles there are 2^-13 apart or more): the sum
// rounds as the exact quotient would. One extended-precision division would round
// twice, and a few quotients a unit off.
double CurrencyCountToDouble(std::int64_t count) {
  constexpr std::int64_t ExactInDouble = std::int64_t{1} << 53;
  if (count >= -ExactInDouble && count <= ExactInDouble) {
    return static_cast<double>(count) / static_cast<double>(CurrencyScale);
  }
  const std::int64_t whole = count / CurrencyScale;
  const std::int64_t fraction = count % CurrencyScale;  // same sign as count
  return static_cast<double>(whole) + static_cast<double>(fraction) / static_cast<double>(CurrencyScale);
}

std::int64_t DoubleToCurrencyCount(double value) {
  return RoundToInt64(static_cast<long double>(value) * CurrencyScale);
}

std::string_view SkipSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// The integer reading of a text: leading spaces, an optional sign, then either a
// hexadecimal number ("$", "x", "X", "0x" or "0X" before the digits; the 64 bits are
// taken as signed) or a decimal number within the signed 64-bit range. Nothing may
// follow the digits.
std::optional<std::int64_t> ReadInteger(std::string_view text) {
  text = SkipSpaces(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;

  std::size_t prefix = 0;
  if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') {
    prefix = 1;
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    prefix = 2;
  }
  if (prefix != 0) {
    text.remove_prefix(prefix);
    if (text.empty()) return std::nullopt;
    std::uint64_t bits = 0;
    for (char c : text) {
      const int digit = detail::HexDigitValue(c);
      if (digit < 0 || bits > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
      bits = (bits << 4) | static_cast<std::uint64_t>(digit);
    }
    // Negation and the signed view both wrap modulo 2^64, as two's complement does.
    if (negative) bits = 0 - bits;
    return static_cast<std::int64_t>(bits);
  }

  // Magnitudes up to 2^63 are gathered unsigned; 2^63 itself only fits with a minus.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(Int64Max);
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (!IsDecimalDigit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// A nonzero mantissa sum lies between 1 and the extended maximum (about 1.2e4932 on
// x86), so a scale past this many powers of ten leaves the double range in any case.
constexpr std::int64_t ScaleLimit = 10000;
// Past this size the mantissa sum stops growing: further integer digits only scale
// it and further fraction digits are dropped. The sum then stays finite, so no
// infinity can meet a zero or another infinity.
constexpr long double MantissaCeiling = std::numeric_limits<long double>::max() / 100;

long double PowerOfTen(std::int64_t exponent) {
  constexpr auto& Exact = detail::FloatPowersOfTen<long double>;
  if (exponent < static_cast<std::int64_t>(Exact.size())) return Exact[exponent];
  return std::pow(10.0L, static_cast<long double>(exponent));
}

// The decimal reading of a text: leading spaces, an optional sign that something must
// follow, digits, an optional "." with digits, an optional exponent with at least one
// digit, and nothing after. The digits are summed in extended precision, scaled by
// the power of ten, signed and then rounded to a double. Beyond the double range the
// result is an infinity of the right sign, or zero.
std::optional<double> ReadDecimal(std::string_view text) {
  text = SkipSpaces(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
  }

  long double sum = 0;
  bool anyDigit = false;
  std::int64_t scale = 0;  // the power of ten still to apply: exponent - fraction digits
  std::size_t at = 0;
  for (; at < text.size() && IsDecimalDigit(text[at]); ++at) {
    anyDigit = true;
    if (sum < MantissaCeiling) {
      sum = sum * 10 + (text[at] - '0');
    } else {
      ++scale;
    }
  }
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && IsDecimalDigit(text[at]); ++at) {
      anyDigit = true;
      if (sum < MantissaCeiling) {
        sum = sum * 10 + (text[at] - '0');
        --scale;
      }
    }
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool exponentNegative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      exponentNegative = text[at] == '-';
      ++at;
    }
    if (at == text.size() || !IsDecimalDigit(text[at])) return std::nullopt;
    std::int64_t exponent = 0;
    for (; at < text.size() && IsDecimalDigit(text[at]); ++at) {
      if (exponent < detail::ExponentClamp) exponent = exponent * 10 + (text[at] - '0');
    }
    scale += exponentNegative ? -exponent : exponent;
  }
  if (at != text.size()) return std::nullopt;
  if (!anyDigit || sum == 0) return negative && anyDigit ? -0.0 : 0.0;

  long double value = sum;
  if (scale > ScaleLimit) {
    value = std::numeric_limits<long double>::infinity();
  } else if (scale < -ScaleLimit) {
    value = 0;
  } else if (scale > 0) {
    value = sum * PowerOfTen(scale);
  } else if (scale < 0) {
    value = sum / PowerOfTen(-scale);
  }
  return static_cast<double>(negative ? -value : value);
}

}  // namespace

bool TJsonValue::ToBoolean() {
  switch (Kind) {
    case skBoolean: return Payload.BooleanValue;
    case skDouble: return !std::isnan(Payload.DoubleValue) && Payload.DoubleValue != 0.0;
    case skCurrency: return Payload.CurrencyValue != 0;
    case skInteger: return Payload.IntegerValue != 0;
    case skString: return !Payload.Text->empty();
    case skObject:
    case skArray:
    case skMethod: return true;
    case skNull: break;
  }
  return false;
}

std::int64_t TJsonValue::ToInteger() {
  switch (Kind) {
    case skBoolean: return Payload.BooleanValue ? 1 : 0;
    case skDouble: return RoundToInt64(Payload.DoubleValue);
    case skCurrency: return CurrencyToInt64(Payload.CurrencyValue);
    case skInteger: return Payload.IntegerValue;
    case skString: return ReadInteger(WideToAnsi(*Payload.Text)).value_or(0);
    default: return 0;
  }
}

double TJsonValue::ToDouble() {
  switch (Kind) {
    case skBoolean: return Payload.BooleanValue ? 1.0 : 0.0;
    case skDouble: return Payload.DoubleValue;
    case skCurrency: return CurrencyCountToDouble(Payload.CurrencyValue);
    case skInteger: return static_cast<double>(Payload.IntegerValue);
    case skString: return ReadDecimal(WideToAnsi(*Payload.Text)).value_or(0.0);
    default: return 0.0;
  }
}

TJsonCurrency TJsonValue::ToCurrency() {
  switch (Kind) {
    case skBoolean: return {Payload.BooleanValue ? CurrencyScale : 0};
    case skDouble: return {DoubleToCurrencyCount(Payload.DoubleValue)};
    case skCurrency: return {Payload.CurrencyValue};
    case skInteger: return {IntegerToCurrencyCount(Payload.IntegerValue)};
    case skString: return {DoubleToCurrencyCount(ReadDecimal(WideToAnsi(*Payload.Text)).value_or(0.0))};
    default: return {};
  }
}

}  // namespace trellis
