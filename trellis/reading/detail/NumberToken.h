// Conversion of a finished number token of the reader into a value. Internal to
// the reader; nothing here owns anything beyond the values it returns.
#pragma once

#include <string_view>

#include "trellis/model/JsonValueIntf.h"
#include "trellis/model/detail/Arena.h"

namespace trellis {

// Reads the number at the front of [begin, end) in one pass, as far as the characters
// fit the form
//   "-"? digits ("." digits?)? (("E" | "e") ("+" | "-")? digits)?
// or the same with the digits before the point left out ("-.5"), leading zeros
// allowed, and sets `stop` past them; absent when they do not make a number ("-",
// "1e"). The caller decides whether the token goes on after `stop`.
// The value is an integer without point or exponent, a currency with a point, no
// exponent and at most four fraction digits, a double otherwise. An integer or
// currency outside the 64-bit range is read as a double, the nearest one; a double
// beyond the double range is an infinity or a zero. The value's block comes from
// `source`, the reading run's.
TJsonRef ReadNumber(TBlockSource source, const char16_t* begin, const char16_t* end, const char16_t*& stop);
// The same, but a number with a point and no exponent is a double as well: the
// standard mode's numbers are integers and doubles only.
TJsonRef ReadNumberWithoutCurrency(TBlockSource source, const char16_t* begin, const char16_t* end,
                                   const char16_t*& stop);

}  // namespace trellis
