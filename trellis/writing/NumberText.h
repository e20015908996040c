// The serializer's number texts, the same in every locale: doubles with 15
// significant digits ("INF", "-INF", "NAN"; negative zero as 0), currency amounts in
// fixed notation with at most four decimals.
#pragma once

#include <string>

#include "trellis/model/ValueTypes.h"

namespace trellis {

std::u16string DoubleToJsonText(double value);
std::u16string CurrencyToJsonText(TJsonCurrency value);

}  // namespace trellis
