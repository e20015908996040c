// The serializer's number texts written into caller-provided buffers, so that no
// number needs a heap string. NumberText.h wraps them for callers that want a string.
// Every text is plain ASCII and the same in every locale.
#pragma once

#include <cstdint>

#include "trellis/model/ValueTypes.h"

namespace trellis {

// Room for the longest text of each form ("-1.23456789012346E-308", the smallest
// currency amount, the smallest 64-bit integer), with margin.
inline constexpr int NumberCharsCapacity = 32;

// Each writes the text into `out` (at least NumberCharsCapacity units) and answers its
// length. Units of `out` past the text may be overwritten as scratch.
int DoubleToJsonChars(double value, char16_t* out) noexcept;
int CurrencyToJsonChars(TJsonCurrency value, char16_t* out) noexcept;
int IntegerToJsonChars(std::int64_t value, char16_t* out) noexcept;

}  // namespace trellis
