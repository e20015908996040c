// The number texts the serializer writes, as strings for the engine's users (the
// serializer itself writes them through NumberChars.h, without a string): doubles
// with 15 significant digits ("INF", "-INF", "NAN"; negative zero as 0), currency
// amounts in fixed notation with at most four decimals, the same in every locale.
#pragma once

#include <string>

#include "trellis/model/ValueTypes.h"

namespace trellis {

std::u16string DoubleToJsonText(double value);
std::u16string CurrencyToJsonText(TJsonCurrency value);

}  // namespace trellis
