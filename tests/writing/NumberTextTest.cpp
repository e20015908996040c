// Number texts of the serializer: the fixed/scientific layout, 15-digit rounding,
// the special values, currency amounts, and independence from the C locale.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/ScopedThreadLocale.h"
#include "trellis/writing/NumberText.h"
#include "trellis/writing/detail/NumberChars.h"

namespace trellis {
namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

struct TDoubleCase {
  double Value;
  const char* Text;
};

const TDoubleCase DoubleCases[] = {
    {1.5, "1.5"},
    {100, "100"},
    {0.1, "0.1"},
    {0.0001, "0.0001"},
    {0.00012345, "0.00012345"},
    {1E-5, "1E-5"},
    {1E15, "1E15"},
    {999999999999999, "999999999999999"},
    {123456789012345, "123456789012345"},
    {1234567890123456, "1.23456789012346E15"},
    {123456789012345678.0, "1.23456789012346E17"},
    {1234567890123455, "1.23456789012346E15"},  // exact tie: rounds up
    {1234567890123445, "1.23456789012345E15"},  // exact tie after an even digit: still up
    {999999999999999.9, "1E15"},                // carry into a new digit
    {0.99999999999999999, "1"},
    {99999999999999984.0, "1E17"},                        // carry at the top of the exact scales
    {1.2345678901234567E-12, "1.23456789012346E-12"},     // near the bottom of the exact scales
    {9007199254740993.0, "9.00719925474099E15"},
    {1.0 / 3, "0.333333333333333"},
    {2.0 / 3, "0.666666666666667"},
    {-2.5, "-2.5"},
    {-0.0, "0"},
    {0.0, "0"},
    {1E100, "1E100"},
    {-1.25E-100, "-1.25E-100"},
    {5E-324, "4.94065645841247E-324"},
    {std::numeric_limits<double>::max(), "1.79769313486232E308"},
    {std::numeric_limits<double>::infinity(), "INF"},
    {-std::numeric_limits<double>::infinity(), "-INF"},
    {std::numeric_limits<double>::quiet_NaN(), "NAN"},
    {-std::numeric_limits<double>::quiet_NaN(), "NAN"},
};

TEST(NumberText, DoubleForms) {
  for (const auto& c : DoubleCases) EXPECT_EQ(Narrow(DoubleToJsonText(c.Value)), c.Text) << c.Text;
}

// The expected text built the slow way: the exact decimal expansion (a double has at
// most 767 significant digits), rounded by its 16th digit, laid out in fixed
// notation for decimal exponents -3..15 of 0.d1d2... x 10^E, scientific otherwise.
std::string ExpectedText(double value) {
  if (value == 0) return "0";
  std::string text = value < 0 ? "-" : "";
  char expansion[820];
  const char* end = std::to_chars(expansion, expansion + sizeof expansion, std::fabs(value),
                                  std::chars_format::scientific, 780).ptr;
  std::string digits(expansion, 1);
  digits.append(expansion + 2, 14);
  const char* exponentText = expansion + 2 + 780;  // "e-05"
  int exponent = std::stoi(std::string(exponentText + 1, end));
  if (expansion[2 + 14] >= '5') {
    int i = 14;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';
      ++exponent;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int count = static_cast<int>(digits.size());
  const int decimalExponent = exponent + 1;
  if (decimalExponent > 0 && decimalExponent <= 15) {
    if (count <= decimalExponent) return text + digits + std::string(decimalExponent - count, '0');
    return text + digits.substr(0, decimalExponent) + "." + digits.substr(decimalExponent);
  }
  if (decimalExponent <= 0 && decimalExponent >= -3) return text + "0." + std::string(-decimalExponent, '0') + digits;
  text += digits[0];
  if (count > 1) text.append(".").append(digits, 1);
  return text + "E" + std::to_string(exponent);
}

// Random doubles of every kind: any bit pattern, values of everyday magnitudes with
// 17 significant digits, short decimals, and 16-digit integers ending in 5 (exact
// ties of the 15-digit rounding).
TEST(NumberText, RandomDoublesMatchTheExactExpansion) {
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> everyday(-1000, 1000);
  std::uniform_int_distribution<int> decimals(-15, 20);
  for (int i = 0; i < 100000; ++i) {
    double values[4];
    do values[0] = std::bit_cast<double>(random()); while (!std::isfinite(values[0]));
    values[1] = everyday(random);
    values[2] = static_cast<double>(static_cast<std::int64_t>(random() % 100000)) * std::pow(10.0, decimals(random));
    values[3] = static_cast<double>(1000000000000000 + random() % 900000000000000 / 10 * 10 + 5);
    for (double value : values) {
      const std::u16string text = DoubleToJsonText(value);
      ASSERT_EQ(Narrow(text), ExpectedText(value)) << std::hexfloat << value;
    }
  }
}

TEST(NumberText, CurrencyForms) {
  const struct {
    std::int64_t Count;
    const char* Text;
  } cases[] = {
      {125000, "12.5"},
      {-30000, "-3"},
      {1, "0.0001"},
      {-1, "-0.0001"},
      {0, "0"},
      {10, "0.001"},
      {12345678, "1234.5678"},
      {std::numeric_limits<std::int64_t>::max(), "922337203685477.5807"},
      {std::numeric_limits<std::int64_t>::min(), "-922337203685477.5808"},
  };
  for (const auto& c : cases) EXPECT_EQ(Narrow(CurrencyToJsonText({c.Count})), c.Text) << c.Text;
}

TEST(NumberText, IntegerForms) {
  const struct {
    std::int64_t Value;
    const char16_t* Text;
  } cases[] = {
      {0, u"0"},
      {7, u"7"},
      {10, u"10"},
      {-99, u"-99"},
      {100, u"100"},
      {1234567, u"1234567"},
      {std::numeric_limits<std::int64_t>::max(), u"9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), u"-9223372036854775808"},
  };
  char16_t text[NumberCharsCapacity];
  for (const auto& c : cases) {
    const int length = IntegerToJsonChars(c.Value, text);
    EXPECT_EQ(std::u16string(text, static_cast<std::size_t>(length)), c.Text);
  }
}

// The lossless text built the slow way: std::to_chars's shortest digits, laid out in
// both notations and the shorter kept (fixed on a tie, ".0" after a whole number).
std::string ExpectedLosslessText(double value) {
  char rendered[40];
  const char* const end =
      std::to_chars(rendered, rendered + sizeof rendered, std::fabs(value), std::chars_format::scientific).ptr;
  const std::string text(static_cast<const char*>(rendered), end);
  const std::size_t e = text.find('e');
  std::string digits = text.substr(0, 1) + (e > 1 ? text.substr(2, e - 2) : "");
  const int leading = std::stoi(text.substr(e + 1));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int count = static_cast<int>(digits.size());
  std::string fixed;
  if (leading < 0)
    fixed = "0." + std::string(-leading - 1, '0') + digits;
  else if (leading + 1 < count)
    fixed = digits.substr(0, leading + 1) + "." + digits.substr(leading + 1);
  else
    fixed = digits + std::string(leading + 1 - count, '0') + ".0";
  const std::string scientific =
      digits.substr(0, 1) + (count > 1 ? "." + digits.substr(1) : "") + "e" + std::to_string(leading);
  return (std::signbit(value) ? "-" : "") + (fixed.size() <= scientific.size() ? fixed : scientific);
}

// The shortest digits come from exact integer arithmetic for most doubles: any bit
// pattern, everyday magnitudes with 16 and 17 digits, short decimals, both sides of
// each power of two (where the interval below is half as wide) and of each power of
// ten (where the digits pass into the next decade), and large whole numbers.
TEST(NumberText, LosslessDoublesAreTheShortestDigitsLaidOut) {
  std::vector<double> values;
  for (int power = -1074; power < 1024; ++power) values.push_back(std::ldexp(1.0, power));
  for (int power = -30; power <= 30; ++power) values.push_back(std::pow(10.0, power));
  for (std::size_t i = 0, edges = values.size(); i < edges; ++i) {
    double below = values[i], above = values[i];
    for (int step = 0; step < 3; ++step) {
      values.push_back(below = std::nextafter(below, 0.0));
      values.push_back(above = std::nextafter(above, std::numeric_limits<double>::infinity()));
    }
  }
  std::mt19937_64 random(20261224);
  std::uniform_real_distribution<double> everyday(-1000, 1000);
  std::uniform_int_distribution<int> decimals(-20, 20);
  for (int i = 0; i < 100000; ++i) {
    double pattern;
    do pattern = std::bit_cast<double>(random());
    while (!std::isfinite(pattern));
    values.push_back(pattern);
    values.push_back(everyday(random));
    values.push_back(static_cast<double>(random() % 10000000) * std::pow(10.0, decimals(random)));
    values.push_back(static_cast<double>(random() >> (11 + i % 20)));
  }
  char16_t text[NumberCharsCapacity];
  for (const double value : values) {
    const int length = LosslessDoubleToJsonChars(value, text);
    ASSERT_EQ(Narrow(std::u16string(text, static_cast<std::size_t>(length))), ExpectedLosslessText(value))
        << std::hexfloat << value;
  }
}

// Integers are written in blocks of digits: every length and each side of every
// power of ten, and random values, against std::to_chars.
TEST(NumberText, IntegersOfEveryLengthMatchToChars) {
  std::vector<std::int64_t> values;
  for (std::int64_t power = 1;; power *= 10) {
    for (const std::int64_t value : {power - 1, power, power + 1, power * 2 - 1}) {
      values.push_back(value);
      values.push_back(-value);
    }
    if (power > std::numeric_limits<std::int64_t>::max() / 10) break;
  }
  std::mt19937_64 random(20261222);
  for (int i = 0; i < 10000; ++i) values.push_back(static_cast<std::int64_t>(random() >> (i % 64)));
  char16_t text[NumberCharsCapacity];
  for (const std::int64_t value : values) {
    char expected[24];
    const char* const end = std::to_chars(expected, expected + sizeof expected, value).ptr;
    const int length = IntegerToJsonChars(value, text);
    ASSERT_EQ(Narrow(std::u16string(text, static_cast<std::size_t>(length))), std::string(static_cast<const char*>(expected), end)) << value;
  }
}

// The build makes a de_DE locale (tools/make-locales.sh); its decimal separator is a
// comma, which must not reach the text.
TEST(NumberText, SameInCommaDecimalLocale) {
  const testing_support::TScopedThreadLocale german("de_DE.UTF-8");
  if (!german.Active()) GTEST_SKIP() << german.Missing();
  ASSERT_STREQ(localeconv()->decimal_point, ",");
  EXPECT_EQ(DoubleToJsonText(0.1), u"0.1");
  EXPECT_EQ(DoubleToJsonText(-1.25E-100), u"-1.25E-100");
  EXPECT_EQ(CurrencyToJsonText({125000}), u"12.5");
}

}  // namespace
}  // namespace trellis
