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
// The lossless form of a finite double (the standard output's): its shortest digits
// that read back to the same double, in the shorter of fixed and scientific notation
// (fixed on a tie), with ".0" after a fixed text without decimals, which would
// otherwise read as an integer: "0.1", "1.5", "1.0", "-0.0", "3.14159", "1e300",
// "5e-324". The engine's standard mode reads each back as a double; its dialect reads
// one of at most four decimals as currency.
int LosslessDoubleToJsonChars(double value, char16_t* out) noexcept;
// The standard output's currency text: the dialect's exact one, a whole amount with
// ".0" so that it reads back as a currency amount ("12.0", "12.5").
int LosslessCurrencyToJsonChars(TJsonCurrency value, char16_t* out) noexcept;

}  // namespace trellis
