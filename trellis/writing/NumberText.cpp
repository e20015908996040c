// Number texts of the serializer. Doubles keep 15 significant digits (a dropped
// digit of 5 or more rounds up, ties included), laid out in fixed notation when the
// decimal exponent E of 0.d1d2... x 10^E lies in -3..15 and in scientific notation
// otherwise. Currency amounts are exact, in fixed notation with at most four
// decimals. Digits come from std::to_chars, so no locale is ever consulted.
#include "trellis/writing/NumberText.h"

#include <charconv>
#include <cmath>

#include "trellis/writing/NumberChars.h"

namespace trellis {

namespace {

constexpr int SignificantDigits = 15;

int CopyAscii(const char* text, char16_t* out) noexcept {
  int length = 0;
  while (text[length]) {
    out[length] = static_cast<char16_t>(text[length]);
    ++length;
  }
  return length;
}

// Reads the exponent of a to_chars scientific text ("e+05", "e-308").
int ParseExponent(const char* text, const char* end) noexcept {
  const bool negative = text[1] == '-';
  int exponent = 0;
  std::from_chars(text + 2, end, exponent);
  return negative ? -exponent : exponent;
}

}  // namespace

int DoubleToJsonChars(double value, char16_t* out) noexcept {
  if (std::isnan(value)) return CopyAscii("NAN", out);
  if (std::isinf(value)) return CopyAscii(value < 0 ? "-INF" : "INF", out);
  if (value == 0) return CopyAscii("0", out);  // negative zero too

  int length = 0;
  if (value < 0) out[length++] = u'-';
  const double magnitude = std::fabs(value);

  // Two more digits than kept, so that the rounding decision can be made here. Only
  // when those two read "50" can the 17-digit rounding hide which side of the half
  // the exact value lies; then the exact expansion (at most 767 significant digits)
  // decides. A dropped digit of 5 or more raises the last kept digit.
  char rendered[800];
  auto [end, ec] = std::to_chars(rendered, rendered + sizeof rendered, magnitude, std::chars_format::scientific,
                                 SignificantDigits + 1);
  (void)ec;  // the buffer always suffices
  if (rendered[SignificantDigits + 1] == '5' && rendered[SignificantDigits + 2] == '0') {
    auto exact = std::to_chars(rendered, rendered + sizeof rendered, magnitude, std::chars_format::scientific, 780);
    end = exact.ptr;
  }
  const char* exponentText = rendered;
  while (*exponentText != 'e') ++exponentText;
  int exponent = ParseExponent(exponentText, end);

  char digits[SignificantDigits];
  digits[0] = rendered[0];
  for (int i = 1; i < SignificantDigits; ++i) digits[i] = rendered[i + 1];
  if (rendered[SignificantDigits + 1] >= '5') {
    int i = SignificantDigits - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';
      ++exponent;
    }
  }

  int digitCount = SignificantDigits;
  while (digitCount > 1 && digits[digitCount - 1] == '0') --digitCount;

  const int decimalExponent = exponent + 1;  // value = 0.d1d2... x 10^decimalExponent
  if (decimalExponent >= -3 && decimalExponent <= 15) {
    if (decimalExponent > 0) {
      for (int i = 0; i < decimalExponent; ++i) out[length++] = i < digitCount ? digits[i] : u'0';
      if (digitCount > decimalExponent) {
        out[length++] = u'.';
        for (int i = decimalExponent; i < digitCount; ++i) out[length++] = digits[i];
      }
    } else {
      out[length++] = u'0';
      out[length++] = u'.';
      for (int i = 0; i < -decimalExponent; ++i) out[length++] = u'0';
      for (int i = 0; i < digitCount; ++i) out[length++] = digits[i];
    }
    return length;
  }

  out[length++] = digits[0];
  if (digitCount > 1) {
    out[length++] = u'.';
    for (int i = 1; i < digitCount; ++i) out[length++] = digits[i];
  }
  out[length++] = u'E';
  if (exponent < 0) out[length++] = u'-';
  char exponentDigits[8];
  auto [exponentEnd, exponentEc] = std::to_chars(exponentDigits, exponentDigits + sizeof exponentDigits,
                                                 exponent < 0 ? -exponent : exponent);
  (void)exponentEc;
  for (const char* p = exponentDigits; p < exponentEnd; ++p) out[length++] = static_cast<char16_t>(*p);
  return length;
}

int CurrencyToJsonChars(TJsonCurrency value, char16_t* out) noexcept {
  int length = 0;
  std::uint64_t magnitude = static_cast<std::uint64_t>(value.Count);
  if (value.Count < 0) {
    out[length++] = u'-';
    magnitude = 0 - magnitude;  // exact for the smallest amount too
  }
  char whole[24];
  auto [wholeEnd, ec] = std::to_chars(whole, whole + sizeof whole, magnitude / 10000);
  (void)ec;
  for (const char* p = whole; p < wholeEnd; ++p) out[length++] = static_cast<char16_t>(*p);
  auto fraction = static_cast<unsigned>(magnitude % 10000);
  if (fraction != 0) {
    out[length++] = u'.';
    for (unsigned scale = 1000; fraction != 0; scale /= 10) {
      out[length++] = static_cast<char16_t>(u'0' + fraction / scale);
      fraction %= scale;
    }
  }
  return length;
}

int IntegerToJsonChars(std::int64_t value, char16_t* out) noexcept {
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  (void)ec;
  int length = 0;
  for (const char* p = text; p < end; ++p) out[length++] = static_cast<char16_t>(*p);
  return length;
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
