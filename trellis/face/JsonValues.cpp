// trellis::Json: making values from C++ values, the passage to and from the engine,
// kinds and sizes. Also the face's shared helpers (face/detail/Face.h).
#include <algorithm>
#include <string>

#include "trellis/Json.h"
#include "trellis/Utf8Access.h"
#include "trellis/face/detail/Face.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/Utf8.h"
#include "trellis/writing/StandardJson.h"

namespace trellis {

namespace face {

TWideName::TWideName(std::string_view name) {
  // One pass widens and gathers the high bits; a byte from 0x80 up means UTF-8 to decode.
  unsigned high = 0;
  if (name.size() <= InlineUnits) {
    for (std::size_t at = 0; at < name.size(); ++at) {
      const auto byte = static_cast<unsigned char>(name[at]);
      high |= byte;
      Inline[at] = byte;
    }
  }
  if (name.size() <= InlineUnits && high < 0x80) {
    Text = std::u16string_view(Inline, name.size());
  } else {
    Converted = Utf8ToUtf16(name);
    Text = Converted;
  }
}

const char* KindName(JsonKind kind) noexcept {
  switch (kind) {
    case JsonKind::Null: return "null";
    case JsonKind::Boolean: return "a boolean";
    case JsonKind::Double:
    case JsonKind::Currency:
    case JsonKind::Integer: return "a number";
    case JsonKind::Object: return "an object";
    case JsonKind::Array: return "an array";
    case JsonKind::String: return "a string";
    case JsonKind::Method: return "a method";
  }
  return "a value";
}

// In standard JSON, numbers with all their digits; a value standard JSON cannot hold
// (an infinity, a tree too deep) in the dialect's text, which every value has (an
// infinity is INF), so that naming a value never fails.
std::string Describe(const Json& value) {
  constexpr std::size_t Shown = 40;
  const TJsonRef held = value.Ref();
  TJsonWriteResult written;
  std::string text = ToJsonTextUtf8(*held, TJsonWriteOptions{.Indent = 0}, written);
  if (!written) text = ToJsonTextUtf8(*held, false, false);
  if (text.size() > Shown) {
    // Cut before a UTF-8 continuation byte, never inside a character.
    std::size_t cut = Shown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "...";
  }
  return text;
}

std::string PlaceName(std::string_view path) { return path.empty() ? "the value" : std::string(path); }

std::string Quoted(std::string_view name) { return '"' + std::string(name) + '"'; }

void ThrowNotA(const Json& value, std::string_view where, const char* wanted) {
  const std::string subject = where.empty() ? Describe(value) : std::string(where);
  throw JsonError(JsonErrorCode::WrongKind, subject + " is " + KindName(value.Kind()) + ", not " + wanted);
}

}  // namespace face

Json::Json(bool value) : Held(NewBoolean(value)) {}
Json::Json(double value) : Held(NewDouble(value)) {}
Json::Json(const char* text) : Json(std::string_view(text ? text : "")) {}
Json::Json(std::string_view text) : Held(NewString(Utf8ToUtf16(text))) {}
Json::Json(std::u16string_view text) : Held(NewString(text)) {}

TJsonRef Json::MakeInteger(std::int64_t value) { return NewInteger(value); }

void Json::RefuseUnsigned(std::uint64_t value) {
  throw JsonError(JsonErrorCode::OutOfRange, std::to_string(value) +
                                                 " is out of range for a JSON integer (at most 9223372036854775807); "
                                                 "convert it to double to keep it as the nearest double");
}

Json Json::Object(std::initializer_list<std::pair<std::string_view, JsonArg>> members) {
  Json object(NewObject());
  for (const auto& [name, value] : members) object.PutMember(name, value.Value);
  return object;
}

Json Json::Array(std::initializer_list<JsonArg> elements) {
  Json array(NewArray());
  TJsonArray& list = *face::ValueOf(array.Held)->ToArray();  // new, so this handle's own
  for (const JsonArg& element : elements) list.AppendElement(element.Value.Stored());
  return array;
}

TJsonRef Json::Ref() const { return Stored(); }

TJsonRef Json::Stored() const { return Held ? Held : NewNull(); }

Json Json::Clone() const { return Held ? Json(Held->DeepCopy()) : Json(); }

JsonKind Json::Kind() const noexcept {
  return Held ? static_cast<JsonKind>(face::ValueOf(Held)->ValueKind()) : JsonKind::Null;
}

bool Json::IsNumber() const noexcept {
  const JsonKind kind = Kind();
  return kind == JsonKind::Double || kind == JsonKind::Currency || kind == JsonKind::Integer;
}

std::size_t Json::Size() const noexcept {
  switch (Kind()) {
    case JsonKind::Null: return 0;
    case JsonKind::Object: return static_cast<std::size_t>(face::ValueOf(Held)->ToTable()->EntryCount());
    case JsonKind::Array: return static_cast<std::size_t>(face::ValueOf(Held)->ToArray()->ElementCount());
    default: return 1;
  }
}

}  // namespace trellis
