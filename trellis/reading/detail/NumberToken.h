// Conversion of a finished number token of the reader into a value. Internal to
// the reader; nothing here owns anything beyond the values it returns.
#pragma once

#include <cstdint>
#include <string_view>

#include "trellis/model/JsonValueIntf.h"

namespace trellis {

// A token of number characters is well formed when it reads as
//   "-"? digits ("." digits?)? (("E" | "e") ("+" | "-")? digits)?
// or with the digits before the point left out ("-.5"). Leading zeros are fine.
bool IsWellFormedNumber(std::u16string_view token) noexcept;

// Reads the number at the front of [begin, end) in one pass, as far as the characters
// fit the form above, and sets `stop` past them; absent when they do not make a
// number ("-", "1e"). The caller decides whether the token goes on after `stop`.
// The value is an integer without point or exponent, a currency with a point, no
// exponent and at most four fraction digits, a double otherwise. An integer or
// currency outside the 64-bit range is read as a double, the nearest one; a double
// beyond the double range is an infinity or a zero.
TJsonRef ReadNumber(const char16_t* begin, const char16_t* end, const char16_t*& stop);

// A well-formed integer token as an element position: false when it is negative or
// above 2147483647 (never wrapped).
bool NumberTokenPosition(std::u16string_view token, std::int32_t& position) noexcept;

}  // namespace trellis
