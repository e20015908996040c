// Helpers shared by the sources of trellis::Json: the handle's reference, taking
// containers over before a change (copy-on-write), UTF-8 names widened for the
// engine's member tables without a heap allocation for short ASCII names, and the
// wording of the face's error messages. Internal to the face.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "trellis/Json.h"
#include "trellis/model/JsonValue.h"
#include "trellis/writing/StandardJson.h"

namespace trellis::face {

// A UTF-8 member name as UTF-16: short ASCII names are widened into the object
// itself, anything else goes through the exact conversion.
class TWideName {
 public:
  explicit TWideName(std::string_view name);
  TWideName(const TWideName&) = delete;
  TWideName& operator=(const TWideName&) = delete;
  std::u16string_view View() const noexcept { return Text; }
  std::uint32_t Hash() const noexcept { return TJsonAvlEntry::NameHash(Text); }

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

// Copy-on-write. A container is a holder's own when no other reference holds it,
// and every container above it, up to the handle, is its holder's own as well;
// only then may it change. Each Own* call takes one container over for the caller,
// who holds its parent (already its own) or the handle:
// - a container that another reference shares is replaced, in its parent, by a
//   shallow copy (its members or elements shared with the original);
// - null, or a missing member or element, becomes a new empty container of `kind`
//   when `fromNull` (a missing element past the end is reached by appending nulls);
// - any other value throws JsonError (WrongKind) naming it.
// `kind` skNull asks for whichever container is there (and makes none). `discounted`
// is a value the caller itself holds one extra reference to, which does not count as
// sharing (a slot's view of its own value). Each answers the container, now owned.
TJsonValue& Own(TJsonRef& held, TJsonValueKind kind, bool fromNull, const IJsonValue* discounted = nullptr);
TJsonValue& OwnMember(TJsonValue& object, std::u16string_view name, std::uint32_t hash, TJsonValueKind kind,
                      bool fromNull, const IJsonValue* discounted = nullptr);
TJsonValue& OwnElement(TJsonValue& array, std::size_t index, TJsonValueKind kind, bool fromNull,
                       const IJsonValue* discounted = nullptr);
// Puts `value` at `index` of an owned array, appending nulls up to it.
void PutElementAt(TJsonValue& array, std::size_t index, TJsonRef value);

// The most elements an array of the face holds.
inline constexpr std::size_t MaxElements = 2147483646;
// How deep Dump goes, the engine writer's limit of containers; Diff goes as deep.
inline constexpr std::size_t DumpDepth = MaxWriteDepth;

// "null", "a boolean", "a number", "a string", "an array", "an object", "a method".
const char* KindName(JsonKind kind) noexcept;
// The value's compact JSON text for messages (numbers with all their digits), cut
// after 40 bytes with "...".
std::string Describe(const Json& value);
// "the value" for the empty path, else the path as given.
std::string PlaceName(std::string_view path);
// A name in double quotes, as messages show names: "in".
std::string Quoted(std::string_view name);
// Throws JsonError (WrongKind): "<where> is a number, not an object".
[[noreturn]] void ThrowNotA(const Json& value, std::string_view where, const char* wanted);

}  // namespace trellis::face
