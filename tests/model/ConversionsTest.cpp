// Conversions of every kind to boolean, integer, double, currency and text: the
// integer and decimal readings of strings, rounding ties to even, and the defined
// results at and beyond the ends of the 64-bit range.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"

namespace trellis {
namespace {

// Max64 and Min64 serve as inputs and also as the expected results where a number leaves the
// 64-bit range. Decimal integer texts are the exception: one past either end reads as 0.
constexpr std::int64_t Max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t Min64 = std::numeric_limits<std::int64_t>::min();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Gives a method value a non-null target. The tests convert that value without running the stub,
// so an empty body is enough.
void MethodStub(const TJsonRef&, const TJsonRef&, TJsonRef&) {}

// An expected 0 covers both a text that reads as zero and one that is refused, so such a row
// cannot tell the two apart.
struct IntegerTextCase {
  std::u16string text;
  std::int64_t expected;
};

// The reading is all or nothing: one unit out of place gives 0, not the digits before it. The
// negative decimal range reaches one further than the positive one, so 9223372036854775808 is
// accepted only with its minus sign. Hexadecimal is limited by its 64 bits instead:
// $8000000000000000 is already Min64.
TEST(Conversions, IntegerReadingOfStrings) {
  const IntegerTextCase cases[] = {
      {u"  42", 42},
      {u"42 ", 0},       // nothing may follow the digits
      {u"\t42", 0},      // only 0x20 counts as a leading space
      {u"+5", 5},
      {u"- 5", 0},
      {u"-", 0},
      {u"", 0},
      {u"007", 7},
      {u"0", 0},
      {u"0x1F", 31},
      {u"0X1f", 31},
      {u"x1F", 31},
      {u"X1F", 31},
      {u"$ff", 255},
      {u"-0x10", -16},
      {u"0x", 0},
      {u"$", 0},
      {u"0x1G", 0},
      {u"1.0", 0},
      {u"1e3", 0},
      {u"12a", 0},
      {u"FFFFFFFFFFFFFFFF", 0},        // hexadecimal needs its prefix
      {u"$FFFFFFFFFFFFFFFF", -1},      // the 64 bits read as signed
      {u"$8000000000000000", Min64},
      {u"-$8000000000000000", Min64},  // negation wraps like two's complement
      {u"$10000000000000000", 0},      // 65 bits
      {u"$00000000000000000001", 1},   // leading zero digits are not bits
      {u"9223372036854775807", Max64},
      {u"9223372036854775808", 0},
      {u"-9223372036854775808", Min64},
      {u"-9223372036854775809", 0},
      {u"99999999999999999999999", 0},
      {std::u16string(u"12\0", 3), 0},  // an inner zero unit is a character like any other
      {u"\u0661", 0},                     // non-ASCII digits are not digits
  };
  // The message narrows each UTF-16 unit to one char, so a failing non-ASCII row prints
  // misleadingly: U+0661 shows as the letter a, 0x61.
  for (const auto& c : cases) EXPECT_EQ(NewString(c.text)->ToInteger(), c.expected) << std::string(c.text.begin(), c.text.end());
}

struct DecimalTextCase {
  std::u16string text;
  double expected;
};

// Only the final value decides about overflow, not the mantissa or the exponent alone. A 1 with
// 5000 zeros is beyond a double, yet e-5000 brings it back to 1, and a zero mantissa stays 0 under
// a huge exponent. Unlike integer texts, too large a number gives an infinity, while malformed
// text still gives 0.
TEST(Conversions, DecimalReadingOfStrings) {
  const DecimalTextCase cases[] = {
      {u"1e3", 1000.0},
      {u".5", 0.5},
      {u"5.", 5.0},
      {u".", 0.0},
      {u"e5", 0.0},
      {u"1e", 0.0},
      {u"1e+", 0.0},
      {u"1,5", 0.0},
      {u" 2.5", 2.5},
      {u"2.5 ", 0.0},
      {u"0x10", 0.0},
      {u"1.2.3", 0.0},
      {u"", 0.0},
      {u"-", 0.0},
      {u"+", 0.0},
      {u"-1.5", -1.5},
      {u"+1.5E-2", 0.015},
      {u"1.23456", 1.23456},
      {u"12345678901234567890", 12345678901234567890.0},
      {u"0.1", 0.1},
      {u"1e308", 1e308},
      {u"4.9e-324", 4.9e-324},
      {u"1e309", Inf},
      {u"-1e400", -Inf},
      {u"1e-400", 0.0},
      {u"0e99999999999999999999", 0.0},
      {u"1e99999999999999999999", Inf},
      {u"1e-99999999999999999999", 0.0},
      {u"1" + std::u16string(5000, u'0') + u"e-5000", 1.0},  // a mantissa past the extended range
      {u"0." + std::u16string(400, u'0') + u"1e401", 1.0},
  };
  for (const auto& c : cases) {
    // The comparison is exact, with no tolerance. The message stops at 40 units so that the row
    // with 5000 zeros stays readable.
    EXPECT_EQ(NewString(c.text)->ToDouble(), c.expected) << std::string(c.text.begin(), c.text.begin() + std::min<std::size_t>(c.text.size(), 40));
  }
  // Minus zero compares equal to 0.0, so a row in the table could not prove that the sign
  // survives.
  EXPECT_TRUE(std::signbit(NewString(u"-0")->ToDouble()));
}

// Both results come from the same double but round separately: 2.5 gives the integer 2, while its
// count of ten-thousandths, 25000, needs no rounding.
struct RoundingCase {
  double value;
  std::int64_t integer;
  std::int64_t currencyCount;
};

// For currency the tie is judged after scaling by 10000: 0.09375 becomes 937.5 and goes to the
// even 938, just as 312.5 goes to 312. The two ranges differ as well: 9.2e18 fits as an integer,
// but its count would be 9.2e22 and saturates. NaN has no nearest value and gives 0.
TEST(Conversions, DoublesRoundHalfToEven) {
  const RoundingCase cases[] = {
      {2.5, 2, 25000},
      {3.5, 4, 35000},
      {-2.5, -2, -25000},
      {0.5, 0, 5000},
      {-0.5, 0, -5000},
      {1.4999999999999998, 1, 15000},
      {1.23456, 1, 12346},
      {0.03125, 0, 312},   // 312.5 ten-thousandths exactly: ties go to even
      {0.09375, 0, 938},
      {0.00005, 0, 1},     // a little above 0.5 ten-thousandths in binary
      {0.00015, 0, 1},     // a little below 1.5 ten-thousandths in binary
      {-1.23455, -1, -12346},
      {9.2e18, 9200000000000000000, Max64},
      {-9.2e18, -9200000000000000000, Min64},
      {9223372036854775807.0, Max64, Max64},  // 2^63 saturates
      {-9223372036854775808.0, Min64, Min64},
      {1e300, Max64, Max64},
      {-1e300, Min64, Min64},
      {Inf, Max64, Max64},
      {-Inf, Min64, Min64},
      {NaN, 0, 0},
  };
  for (const auto& c : cases) {
    const TJsonRef value = NewDouble(c.value);
    EXPECT_EQ(value->ToInteger(), c.integer) << c.value;
    EXPECT_EQ(value->ToCurrency().Count, c.currencyCount) << c.value;
  }
}

struct CurrencyCase {
  std::int64_t count;
  std::int64_t integer;
  double real;
};

// Ties go to even here too: 15000 is 1.5 and 25000 is 2.5, and both give 2. One count past the
// half is no longer a tie, so -5001 gives -1.
TEST(Conversions, CurrencyToIntegerAndDouble) {
  const CurrencyCase cases[] = {
      {25000, 2, 2.5},
      {15000, 2, 1.5},
      {35000, 4, 3.5},
      {-25000, -2, -2.5},
      {-15000, -2, -1.5},
      {14999, 1, 1.4999},
      {-5001, -1, -0.5001},
      {1, 0, 0.0001},
      {Max64, 922337203685478, 922337203685477.5807},
      {Min64, -922337203685478, -922337203685477.5808},
  };
  for (const auto& c : cases) {
    // The braces hold the raw count, not the amount: 25000 stands for 2.5.
    const TJsonRef value = NewCurrency({c.count});
    EXPECT_EQ(value->ToInteger(), c.integer) << c.count;
    EXPECT_EQ(value->ToDouble(), c.real) << c.count;
    // The count must come back exactly, even at Max64, which a detour through double could not
    // preserve.
    EXPECT_EQ(value->ToCurrency().Count, c.count);
  }
}

// Every amount reads as the double nearest its decimal value, also past 2^53
// ten-thousandths, where the count itself is no longer an exact double: the texts
// are read with from_chars, which rounds correctly.
TEST(Conversions, CurrencyToDoubleIsTheNearestDouble) {
  // Builds the decimal text with integer arithmetic alone, so the only rounding in the expected
  // value is the one from_chars makes.
  const auto decimal = [](std::int64_t count) {
    // Negating Min64 as a signed number would overflow; the unsigned subtraction wraps and yields
    // its magnitude, 2^63.
    const std::uint64_t magnitude = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    std::string fraction = std::to_string(magnitude % 10000);
    // Pads the remainder to four digits: count 1 leaves "1", which becomes "0001" and so 0.0001,
    // not 0.1.
    fraction.insert(0, 4 - fraction.size(), '0');
    // The sign is taken from the count because the whole part can be zero: -1 must read -0.0001.
    return (count < 0 ? "-" : "") + std::to_string(magnitude / 10000) + "." + fraction;
  };
  std::vector<std::int64_t> counts = {9020000000000001, -9020000000000001, (std::int64_t{1} << 53) + 1,
                                      -(std::int64_t{1} << 53) - 3, Max64, Min64, Max64 - 1, 1, -1, 12345};
  // The fixed seed makes each run test the same amounts, and unsigned arithmetic lets the
  // generator wrap without undefined behaviour.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 20000; ++i) {  // amounts of every size, most of them past 2^53
    state = state * 6364136223846793005u + 1442695040888963407u;
    // Shifts of 0 to 11 vary the size. Only a shift of 0 can leave the top bit set and so give a
    // negative amount; a shift of 11 leaves at most 53 bits.
    counts.push_back(static_cast<std::int64_t>(state >> (i % 12)));
  }
  for (const std::int64_t count : counts) {
    const std::string text = decimal(count);
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    // Stops at the first mismatch, so a broken conversion does not report thousands of amounts.
    ASSERT_EQ(NewCurrency({count})->ToDouble(), expected) << text;
  }
  // Checks one amount without from_chars. Turning the count into a double first would round it to
  // 9020000000000000 and lose the fraction, giving 902000000000 exactly.
  EXPECT_EQ(NewCurrency({9020000000000001})->ToDouble(), 902000000000.00012);
}

// Max64 / 10000 is 922337203685477, the largest integer whose count still fits; one more would
// need 9223372036854780000 and saturates. Strings follow the decimal reading, so 1e30 saturates
// too, while a trailing letter gives 0.
TEST(Conversions, IntegersAndStringsToCurrency) {
  EXPECT_EQ(NewInteger(3)->ToCurrency().Count, 30000);
  EXPECT_EQ(NewInteger(-3)->ToCurrency().Count, -30000);
  EXPECT_EQ(NewInteger(Max64 / 10000)->ToCurrency().Count, Max64 / 10000 * 10000);
  EXPECT_EQ(NewInteger(Max64 / 10000 + 1)->ToCurrency().Count, Max64);
  EXPECT_EQ(NewInteger(Min64)->ToCurrency().Count, Min64);
  EXPECT_EQ(NewString(u"1.23456")->ToCurrency().Count, 12346);
  EXPECT_EQ(NewString(u"-2.5")->ToCurrency().Count, -25000);
  EXPECT_EQ(NewString(u"1e30")->ToCurrency().Count, Max64);
  EXPECT_EQ(NewString(u"1.5x")->ToCurrency().Count, 0);
  EXPECT_EQ(NewBoolean(true)->ToCurrency().Count, 10000);
  EXPECT_EQ(NewInteger(Max64)->ToDouble(), 9223372036854775808.0);
}

// Truth is not taken from the integer reading: 0.1 and a count of 1 both round to 0 yet are true.
// Strings go by length, not content, and objects, arrays and methods are true even when empty or
// without a target.
TEST(Conversions, BooleanOfEveryKind) {
  struct Case {
    TJsonRef value;
    bool expected;
  };
  const Case cases[] = {
      {NewNull(), false},
      {NewBoolean(true), true},
      {NewBoolean(false), false},
      {NewDouble(0.0), false},
      {NewDouble(-0.0), false},
      {NewDouble(NaN), false},
      {NewDouble(0.1), true},
      {NewCurrency({0}), false},
      {NewCurrency({1}), true},
      {NewInteger(0), false},
      {NewInteger(-1), true},
      {NewString(u"false"), true},
      {NewString(u""), false},
      {NewString(std::u16string(1, u'\0')), true},
      {NewObject(), true},
      {NewArray(), true},
      {NewMethod(nullptr), true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].value->ToBoolean(), cases[i].expected) << i;
}

TEST(Conversions, NonNumericKindsGiveZero) {
  for (const TJsonRef& value : {NewNull(), NewObject(), NewArray(), NewMethod(&MethodStub)}) {
    EXPECT_EQ(value->ToInteger(), 0);
    EXPECT_EQ(value->ToDouble(), 0.0);
    EXPECT_EQ(value->ToCurrency().Count, 0);
  }
  EXPECT_EQ(NewBoolean(true)->ToInteger(), 1);
  EXPECT_EQ(NewBoolean(true)->ToDouble(), 1.0);
  EXPECT_EQ(NewInteger(9007199254740993)->ToDouble(), 9007199254740992.0);  // nearest double, ties to even
}

TEST(Conversions, TextOfEveryKind) {
  struct Case {
    TJsonRef value;
    std::u16string expected;
  };
  const TJsonRef object = NewObject();
  object->ToTable()->PutMember(u"a", NewInteger(1));
  const TJsonRef array = NewArray();
  array->ToArray()->AppendElement(NewString(u"x"));
  // An element without a value keeps its place and is written as null in the array's text below.
  array->ToArray()->AppendElement(nullptr);
  const Case cases[] = {
      {NewNull(), u"null"},
      {NewBoolean(true), u"true"},
      {NewBoolean(false), u"false"},
      {NewInteger(-42), u"-42"},
      {NewDouble(1.5), u"1.5"},
      {NewCurrency({125000}), u"12.5"},
      {NewString(u"say \"hi\"\n"), u"say \"hi\"\n"},  // a string is its own text, unescaped
      {NewMethod(&MethodStub), u""},
      {object, u"{\"a\":1}"},
      {array, u"[\"x\",null]"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].value->ToText(), cases[i].expected) << i;
}

// The text of a scalar is the serializer's, though it is made without one: the
// number forms at their edges, and a visiting scalar, which the serializer writes as null.
TEST(Conversions, ScalarTextsAreTheSerializersTexts) {
  std::vector<TJsonRef> values = {
      NewDouble(0.1),    NewDouble(-0.0),    NewDouble(1e300),     NewDouble(5e-324),
      NewDouble(Inf),    NewDouble(-Inf),    NewDouble(NaN),       NewDouble(123456789012345678.0),
      NewDouble(1e-3),   NewDouble(9.99e15), NewCurrency({Min64}), NewCurrency({Max64}),
      NewCurrency({-1}), NewInteger(Min64),  NewInteger(Max64),    NewInteger(0),
      NewNull(),         NewBoolean(false)};
  const TJsonRef visiting = NewDouble(2.5);
  // The mark has to stay set until the loop and the check after it have read the value.
  visiting->SetVisiting(true);
  values.push_back(visiting);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(values[i]->ToText(), values[i]->ToJsonText(false, false)) << i;
  }
  // Agreement alone would also hold if both texts were 2.5, so the null is checked literally.
  EXPECT_EQ(visiting->ToText(), u"null");
  visiting->SetVisiting(false);
}

TEST(Conversions, JsonTextEscapesAndVisitingValuesReadAsNull) {
  // Unlike ToText, which returns a string as it is, ToJsonText adds the quotes and escapes. With
  // the second argument true, non-ASCII units are escaped as well.
  EXPECT_EQ(NewString(u"a\"b")->ToJsonText(false, false), u"\"a\\\"b\"");
  EXPECT_EQ(NewString(u"\u00E9")->ToJsonText(false, true), u"\"\\u00e9\"");
  const TJsonRef value = NewInteger(5);
  value->SetVisiting(true);
  EXPECT_EQ(value->ToText(), u"null");
  value->SetVisiting(false);
}

// The numeric readings run first, so the later text check would show if one of them had dropped
// the leading space or replaced the string by a number.
TEST(Conversions, ConversionsLeaveTheValueUnchanged) {
  const TJsonRef value = NewString(u" 12");
  EXPECT_EQ(value->ToInteger(), 12);
  EXPECT_EQ(value->ToDouble(), 12.0);
  EXPECT_EQ(value->ToText(), u" 12");
  EXPECT_EQ(value->GetKind(), skString);
}

}  // namespace
}  // namespace trellis
