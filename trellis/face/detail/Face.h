// Helpers shared by the sources of trellis::Json: UTF-8 names widened for the
// engine's member tables without a heap allocation for short ASCII names, and the
// wording of the face's error messages. Internal to the face.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "trellis/Json.h"
#include "trellis/model/JsonValue.h"

namespace trellis::face {

// A UTF-8 member name as UTF-16: short ASCII names are widened into the object
// itself, anything else goes through the exact conversion.
class TWideName {
 public:
  explicit TWideName(std::string_view name);
  TWideName(const TWideName&) = delete;
  TWideName& operator=(const TWideName&) = delete;
  std::u16string_view View() const noexcept { return Text; }

 private:
  static constexpr std::size_t InlineUnits = 64;
  char16_t Inline[InlineUnits];
  std::u16string Converted;
  std::u16string_view Text;
};

// The engine value behind a handle, or null for a null handle (a borrowed pointer).
inline TJsonValue* ValueOf(const TJsonRef& held) noexcept { return TJsonValue::Of(held); }

// The face's sources reach the reference a handle holds (absent for null) without
// the count that Ref() takes.
struct TFaceAccess {
  static const TJsonRef& Held(const Json& value) noexcept { return value.Held; }
  static TJsonRef& Held(Json& value) noexcept { return value.Held; }
};
inline TJsonValue* ValueOf(const Json& value) noexcept { return TJsonValue::Of(TFaceAccess::Held(value)); }

// "null", "a boolean", "a number", "a string", "an array", "an object", "a method".
const char* KindName(JsonKind kind) noexcept;
// The value's compact JSON text for messages, cut after 40 bytes with "...".
std::string Describe(const Json& value);
// "the value" for the empty path, else the path as given.
std::string PlaceName(std::string_view path);

}  // namespace trellis::face
