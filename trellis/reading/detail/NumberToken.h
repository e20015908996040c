// Conversion of a finished number token of the reader into a number, and into a
// value. Internal to the reader; nothing here owns anything beyond the values it
// returns.
#pragma once

#include <cstdint>
#include <string_view>

#include "trellis/model/JsonValueIntf.h"
#include "trellis/model/detail/Arena.h"

namespace trellis {

// A number read from a token: skInteger with Integer, skCurrency with Integer in
// ten-thousandths, skDouble with Double; skNull when the characters make no number.
struct TNumberToken {
  TJsonValueKind Kind = skNull;
  std::int64_t Integer = 0;
  double Double = 0;
  // The characters have standard JSON's form: digits before any point, without a
  // leading zero, and after a point.
  bool StandardForm = false;
};

// Reads the number at the front of [begin, end) in one pass, as far as the characters
// fit the form
//   "-"? digits ("." digits?)? (("E" | "e") ("+" | "-")? digits)?
// or the same with the digits before the point left out ("-.5"), leading zeros
// allowed, and sets `stop` past them; no number when they do not make one ("-",
// "1e"). The caller decides whether the token goes on after `stop`.
// The number is an integer without point or exponent, a currency with a point, no
// exponent and at most four fraction digits, a double otherwise. An integer or
// currency outside the 64-bit range is read as a double, the nearest one; a double
// beyond the double range is an infinity or a zero. The value's block comes from
// `source`, the reading run's.
TJsonRef ReadNumber(detail::TBlockSource source, const char16_t* begin, const char16_t* end, const char16_t*& stop);
TJsonRef ReadNumber(detail::TBlockSource source, const char8_t* begin, const char8_t* end, const char8_t*& stop);
// The same over UTF-16 units or UTF-8 bytes, as a number, and a number with a point
// and no exponent is a double as well: the standard mode's numbers are integers and
// doubles only.
template <typename Unit>
TNumberToken ScanNumberWithoutCurrency(const Unit* begin, const Unit* end, const Unit*& stop);
// The value of a number read, its block from `source`: absent for no number.
TJsonRef NumberValue(detail::TBlockSource source, const TNumberToken& number);

}  // namespace trellis
