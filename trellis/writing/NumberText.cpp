// Number texts of the serializer. Doubles keep 15 significant digits (a dropped
// digit of 5 or more rounds up, ties included), laid out in fixed notation when the
// decimal exponent E of 0.d1d2... x 10^E lies in -3..15 and in scientific notation
// otherwise. Currency amounts are exact, in fixed notation with at most four
// decimals. Digits come from std::to_chars, so no locale is ever consulted.
#include "trellis/writing/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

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

// The 15 kept digits and the first dropped one of a value's decimal expansion, and
// its exponent (value = d0.d1d2... x 10^Exponent).
struct TDigits {
  char Digit[SignificantDigits + 1];
  int Count;  // digits the rendering had (those beyond are zero)
  int Exponent;
};

// Renders `magnitude` in scientific form, shortest (precision < 0) or with
// `precision` digits after the point, into `text` (800 chars), and reads it back.
void Render(double magnitude, int precision, char* text, TDigits& digits) noexcept {
  constexpr std::size_t TextSize = 800;
  const char* end =
      precision < 0 ? std::to_chars(text, text + TextSize, magnitude, std::chars_format::scientific).ptr
                    : std::to_chars(text, text + TextSize, magnitude, std::chars_format::scientific, precision).ptr;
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

}  // namespace

int DoubleToJsonChars(double value, char16_t* out) noexcept {
  if (std::isnan(value)) return CopyAscii("NAN", out);
  if (std::isinf(value)) return CopyAscii(value < 0 ? "-INF" : "INF", out);
  if (value == 0) return CopyAscii("0", out);  // negative zero too

  int length = 0;
  if (value < 0) out[length++] = u'-';
  const double magnitude = std::fabs(value);

  // The shortest text that reads back as the value gives the 15-digit rounding
  // directly: with up to 15 digits it is the nearest 15-digit decimal; with 16 or 17
  // digits no rounding boundary of the 15th digit lies between it and the value
  // (a boundary there would itself be a shorter or nearer text), so rounding its
  // digits is rounding the value. Only a 16-digit text ending in 5 may be that very
  // boundary; then 24 digits show on which side the value lies, and when even they
  // read as the boundary, the exact expansion (at most 767 significant digits)
  // decides. Subnormal values carry fewer than 15 digits of precision, so the
  // argument does not hold for them: their exact expansion is used.
  char rendered[800];
  TDigits expansion;
  if (magnitude < std::numeric_limits<double>::min()) {
    Render(magnitude, 780, rendered, expansion);
  } else {
    Render(magnitude, -1, rendered, expansion);
    if (expansion.Count == SignificantDigits + 1 && expansion.Digit[SignificantDigits] == '5') {
      Render(magnitude, 23, rendered, expansion);
      if (expansion.Digit[SignificantDigits] == '5' &&
          std::memcmp(rendered + SignificantDigits + 2, "00000000", 8) == 0)
        Render(magnitude, 780, rendered, expansion);
    }
  }

  char* digits = expansion.Digit;
  int exponent = expansion.Exponent;
  if (digits[SignificantDigits] >= '5') {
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
