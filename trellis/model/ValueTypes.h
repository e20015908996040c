// The small fixed types that every part of the engine shares: value kinds, path
// options, comparison results, violation kinds, the currency amount and the two
// procedure types that callers plug in. Nothing here owns anything.
#pragma once

#include <cstdint>
#include <string>

namespace trellis {

class TJsonRef;

// What a value holds. The numbers are fixed: several operations switch on them.
enum TJsonValueKind : std::uint8_t {
  skNull = 0,
  skBoolean = 1,
  skDouble = 2,
  skCurrency = 3,
  skInteger = 4,
  skObject = 5,
  skArray = 6,
  skString = 7,
  skMethod = 8,
};

// Bits that decide what a path operation does with the element at the end of the path.
enum TJsonPathOptions : std::uint8_t {
  poNone = 0,
  poCreatePath = 1,
  poPutValue = 2,
  poDelete = 4,
  poCallMethod = 8,
};
constexpr TJsonPathOptions operator|(TJsonPathOptions a, TJsonPathOptions b) noexcept {
  return static_cast<TJsonPathOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// The order of two scalar values.
enum TJsonComparison : std::uint8_t {
  cmLess = 0,
  cmEqual = 1,
  cmGreater = 2,
  cmIncomparable = 3,
};

// The kind of one schema violation, as the validation callback receives it.
enum TJsonSchemaError : std::uint8_t {
  seInvalidRule = 0,
  seRequiredMissing = 1,
  seWrongKind = 2,
  seMemberMissing = 3,
  seMemberUnexpected = 4,
  seDuplicate = 5,
  seNotInEnum = 6,
  seBadLength = 7,
  seOutOfRange = 8,
};

// A fixed-point amount: a signed 64-bit count of ten-thousandths, so 1.5 is {15000}.
struct TJsonCurrency {
  std::int64_t Count = 0;
  friend constexpr bool operator==(TJsonCurrency, TJsonCurrency) = default;
};

// An interface identifier in the usual 16-byte layout.
struct TJsonGuid {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
  friend constexpr bool operator==(const TJsonGuid&, const TJsonGuid&) = default;
};

// {7C2E5F1A-3B9D-4E86-A1F4-5D0C8B27E913}: the identifier of IJsonValue.
inline constexpr TJsonGuid IID_IJsonValue = {
    0x7C2E5F1A, 0x3B9D, 0x4E86, {0xA1, 0xF4, 0x5D, 0x0C, 0x8B, 0x27, 0xE9, 0x13}};
inline constexpr std::int32_t S_JSON_OK = 0;
inline constexpr std::int32_t E_JSON_NOINTERFACE = static_cast<std::int32_t>(0x80004002u);

// A procedure stored in a method value. `owner` is the container the method was
// found in (may be absent), `params` the call's arguments (may be absent); what the
// procedure leaves in `result` (empty on entry) is the value of the call.
using TJsonMethodProc = void (*)(const TJsonRef& owner, const TJsonRef& params, TJsonRef& result);

// Called once per schema violation, in the order the checks run. `CallbackData` is
// what the caller handed to Validate, passed back unchanged.
using TJsonSchemaCallback = void (*)(void* CallbackData, TJsonSchemaError error, const std::u16string& path);

// A connected socket: a POSIX descriptor, or a Windows Sockets handle.
using TJsonSocket = std::intptr_t;

}  // namespace trellis
