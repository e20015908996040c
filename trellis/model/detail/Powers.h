// Powers of ten and five for the number reader, the number writer and the
// conversions between kinds, each table built once at compile time, with the decimal
// constants tied to them: the digits that always fit 64 bits, the currency scale and
// the clamp of exponent digits. Internal to the engine; nothing here owns anything.
#pragma once

#include <array>
#include <cstdint>

namespace trellis::detail {

// base^k for k = 0..Count - 1, in 64 bits.
template <std::uint64_t Base, std::size_t Count>
constexpr std::array<std::uint64_t, Count> PowersOf() {
  std::array<std::uint64_t, Count> powers{};
  powers[0] = 1;
  for (std::size_t k = 1; k < Count; ++k) powers[k] = powers[k - 1] * Base;
  return powers;
}

// Any 19 decimal digits fit 64 bits unsigned: 10^19 - 1 < 2^64.
inline constexpr int DigitsThatFit64 = 19;

// 10^k for k = 0..19: every power of ten below 2^64.
inline constexpr auto PowersOfTen = PowersOf<10, DigitsThatFit64 + 1>();

// The largest k with 5^k below 2^64.
inline constexpr int MaxPowerOfFive = 27;

// 5^k for k = 0..MaxPowerOfFive.
inline constexpr auto PowersOfFive = PowersOf<5, MaxPowerOfFive + 1>();

// 10^k for k = 0..MaxPowerOfFive in a floating type, each the value of that type
// nearest to it: 5^k is converted once, then doubled k times, which is exact.
template <class TFloat>
inline constexpr auto FloatPowersOfTen = [] {
  std::array<TFloat, MaxPowerOfFive + 1> powers{};
  for (std::size_t k = 0; k < powers.size(); ++k) {
    TFloat power = static_cast<TFloat>(PowersOfFive[k]);
    for (std::size_t doubling = 0; doubling < k; ++doubling) power *= 2;
    powers[k] = power;
  }
  return powers;
}();

// The largest k for which 10^k is exact in a double: 5^22 still fits its 53 bits.
inline constexpr int MaxExactDoublePowerOfTen = 22;

// A currency amount is a count of ten-thousandths: four decimals.
inline constexpr int CurrencyDigits = 4;
inline constexpr std::int64_t CurrencyScale = static_cast<std::int64_t>(PowersOfTen[CurrencyDigits]);

// The readers of decimal text stop adding exponent digits once the exponent reaches
// this: far beyond any text length, so the clamp never changes a result (every
// exponent that far out gives zero or infinity), and ten times it still fits 64 bits.
inline constexpr std::int64_t ExponentClamp = 1'000'000'000'000'000;

}  // namespace trellis::detail
