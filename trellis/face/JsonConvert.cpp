// trellis::Json conversions behind As<T>: booleans, range-checked integers, doubles
// and strings, the length check of fixed-size containers and the texts of
// enumerations. A value of another kind, a number with a fraction asked for as an
// integer, or one outside the type's range throws a JsonError naming the value and
// what was asked; the errors themselves and the paths they carry are here too.
#include <cmath>
#include <string>

#include "trellis/Json.h"
#include "trellis/face/detail/Face.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/Utf8.h"
#include "trellis/model/detail/Powers.h"

namespace trellis {
namespace {

using detail::CurrencyScale;

[[noreturn]] void ThrowOutOfRange(const Json& value, const char* type) {
  throw JsonError(JsonErrorCode::OutOfRange, face::Describe(value) + " is out of range for " + type);
}

}  // namespace

JsonError::JsonError(JsonErrorCode code, const std::string& detail, const std::string& path)
    : std::runtime_error(path.empty() ? detail : path + ": " + detail),
      ErrorCode(code),
      ErrorPath(path),
      ErrorDetail(detail) {}

namespace detail {

std::string JoinPath(std::string_view step, const std::string& path) {
  if (path.empty()) return std::string(step);
  return std::string(step) + (path.front() == '[' ? "" : ".") + path;
}

// Appended piece by piece: g++ 12 at -O3 misreads "[" + std::to_string(index) as an
// overlapping copy (-Wrestrict).
std::string ElementStep(std::size_t index) {
  std::string step = "[";
  step += std::to_string(index);
  step += ']';
  return step;
}

std::string EnumNames(const char* const* names, std::size_t count) {
  std::string list;
  for (std::size_t at = 0; at < count; ++at) list += (at ? ", " : "") + face::Quoted(names[at]);
  return list;
}

void ThrowUnknownEnum(const Json& json, const char* type, const std::string& names) {
  throw JsonError(JsonErrorCode::WrongKind, face::Describe(json) + " is not a " + type + " (one of " + names + ")");
}

void ThrowUnnamedEnum(long long value, const char* type) {
  throw JsonError(JsonErrorCode::OutOfRange, std::string(type) + " " + std::to_string(value) + " has no text");
}

}  // namespace detail

void Json::WrongKind(const char* what) const {
  throw JsonError(JsonErrorCode::WrongKind, face::Describe(*this) + " is not " + what);
}

void Json::RequireElements(std::size_t size) const {
  if (IsArray() && Size() == size) return;
  WrongKind(("an array of " + std::to_string(size) + (size == 1 ? " element" : " elements")).c_str());
}

bool Json::ToBool() const {
  if (!IsBool()) WrongKind("a boolean");
  return face::ValueOf(*this)->ToBoolean();
}

std::int64_t Json::ToSigned(std::int64_t min, std::int64_t max, const char* type) const {
  TJsonValue* value = face::ValueOf(*this);
  switch (Kind()) {
    case JsonKind::Integer: {
      const std::int64_t integer = value->ToInteger();
      if (integer < min || integer > max) ThrowOutOfRange(*this, type);
      return integer;
    }
    case JsonKind::Currency: {
      const std::int64_t count = value->ToCurrency().Count;
      if (count % CurrencyScale != 0) WrongKind("a whole number");
      const std::int64_t integer = count / CurrencyScale;
      if (integer < min || integer > max) ThrowOutOfRange(*this, type);
      return integer;
    }
    case JsonKind::Double: {
      const double real = value->ToDouble();
      if (!std::isfinite(real) || std::trunc(real) != real) WrongKind("a whole number");
      // max + 1 is a power of two, exact as a double also where max itself is not.
      if (real < static_cast<double>(min) || real >= static_cast<double>(max) + 1.0) ThrowOutOfRange(*this, type);
      return static_cast<std::int64_t>(real);
    }
    default: WrongKind("a number");
  }
}

std::uint64_t Json::ToUnsigned(std::uint64_t max, const char* type) const {
  TJsonValue* value = face::ValueOf(*this);
  switch (Kind()) {
    case JsonKind::Integer:
    case JsonKind::Currency: {
      const std::int64_t integer = ToSigned(0, INT64_MAX, type);
      if (static_cast<std::uint64_t>(integer) > max) ThrowOutOfRange(*this, type);
      return static_cast<std::uint64_t>(integer);
    }
    case JsonKind::Double: {
      const double real = value->ToDouble();
      if (!std::isfinite(real) || std::trunc(real) != real) WrongKind("a whole number");
      if (real < 0 || real >= static_cast<double>(max) + 1.0) ThrowOutOfRange(*this, type);
      return static_cast<std::uint64_t>(real);
    }
    default: WrongKind("a number");
  }
}

double Json::ToReal() const {
  TJsonValue* value = face::ValueOf(*this);
  switch (Kind()) {
    case JsonKind::Integer: return static_cast<double>(value->ToInteger());
    case JsonKind::Currency:
    case JsonKind::Double: return value->ToDouble();
    default: WrongKind("a number");
  }
}

std::string Json::ToUtf8() const { return Utf16ToUtf8(ToUtf16()); }

std::u16string Json::ToUtf16() const {
  if (!IsString()) WrongKind("a string");
  return face::ValueOf(*this)->ToText();
}

}  // namespace trellis
