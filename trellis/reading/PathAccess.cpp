// Keyed access through paths: every operation here runs the reader once over the
// path with this value as the root and fixed options, then converts the result; a
// read through a plain path walks it here instead, to the value the reader finds.
// A path that does not resolve gives absent (or the kind's zero value), and a write
// through it changes nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "trellis/model/JsonValue.h"
#include "trellis/reading/detail/PlainPath.h"

namespace trellis {

namespace {

// Looks a plain path's steps up in a tree (detail/PlainPath.h). A "." or "[" after a
// value that is not an object or an array, or is absent, ends the walk with nothing,
// where the reader stops.
struct TTreeSteps {
  static constexpr std::uint32_t HashStep(std::uint32_t hash, char16_t unit) noexcept {
    return TJsonAvlEntry::HashStep(hash, unit);
  }
  static IJsonValue* Member(TJsonValue* object, std::u16string_view name, std::uint32_t hash) noexcept {
    return object->ToTable()->MemberValueAt(name, hash);
  }
  static IJsonValue* Element(TJsonValue* array, std::int32_t position) noexcept {
    return array->ToArray()->ElementAt(position);
  }
  static TJsonValue* Into(IJsonValue* value, bool named) noexcept {
    if (!value || TJsonValue::Of(value)->ValueKind() != (named ? skObject : skArray)) return nullptr;
    return TJsonValue::Of(value);
  }
};

// True with the value the reader finds at a plain path in `found`, borrowed (null when
// the path leads nowhere); false, with nothing read, for any other path, which the
// reader reads.
bool WalkPlainPath(TJsonValue& root, std::u16string_view path, IJsonValue*& found) noexcept {
  const TJsonValueKind kind = root.ValueKind();
  if (kind != skObject && kind != skArray) return false;
  TTreeSteps steps;
  return detail::WalkPlainSteps(path, kind == skObject, steps, &root, found);
}

// The reader with this value as root, lenient and partial (the reading operations).
TJsonRef ReadAt(TJsonValue& root, std::u16string_view path, TJsonPathOptions options, const TJsonRef& putValue,
                TJsonValueKind createKind) {
  return TJsonValue::ParseText(path, false, true, TJsonRef(&root), options, putValue, createKind);
}

// The strict, whole-path put behind PutAt and the typed puts; the result is unused.
void PutThrough(TJsonValue& root, std::u16string_view path, const TJsonRef& value) {
  TJsonValue::ParseText(path, true, false, TJsonRef(&root), poCreatePath | poPutValue, value, skNull);
}

}  // namespace

TJsonRef TJsonValue::EnsurePath(std::u16string_view path, TJsonValueKind kind) {
  return ReadAt(*this, path, poCreatePath, TJsonRef(), kind);
}

// Copies `text`, replacing each opening...closing span by the text at the path it
// encloses; an opening character without its closing one drops the rest of the text.
std::u16string TJsonValue::ExpandPlaceholders(std::u16string_view text, char16_t opening, char16_t closing) {
  // The text ends at its end or at its first zero unit.
  const std::size_t zero = text.find(u'\0');
  if (zero != std::u16string_view::npos) text = text.substr(0, zero);
  std::u16string result;
  std::size_t mark = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != opening) continue;
    result.append(text.substr(mark, at - mark));
    const std::size_t close = text.find(closing, at + 1);
    if (close == std::u16string_view::npos) return result;
    result.append(GetTextAt(text.substr(at + 1, close - at - 1)));
    mark = close + 1;
    at = close;
  }
  result.append(text.substr(mark));
  return result;
}

TJsonRef TJsonValue::GetAt(std::u16string_view path) {
  IJsonValue* found;
  if (WalkPlainPath(*this, path, found)) return TJsonRef(found);
  return ReadAt(*this, path, poNone, TJsonRef(), skNull);
}

void TJsonValue::PutAt(std::u16string_view path, const TJsonRef& value) { PutThrough(*this, path, value); }

bool TJsonValue::GetBooleanAt(std::u16string_view path) {
  const TJsonRef value = GetAt(path);
  return value ? value->ToBoolean() : false;
}

void TJsonValue::PutBooleanAt(std::u16string_view path, bool value) { PutThrough(*this, path, NewBoolean(value)); }

std::int64_t TJsonValue::GetIntegerAt(std::u16string_view path) {
  const TJsonRef value = GetAt(path);
  return value ? value->ToInteger() : 0;
}

void TJsonValue::PutIntegerAt(std::u16string_view path, std::int64_t value) {
  PutThrough(*this, path, NewInteger(value));
}

double TJsonValue::GetDoubleAt(std::u16string_view path) {
  const TJsonRef value = GetAt(path);
  return value ? value->ToDouble() : 0.0;
}

void TJsonValue::PutCurrencyAt(std::u16string_view path, TJsonCurrency value) {
  PutThrough(*this, path, NewCurrency(value));
}

TJsonCurrency TJsonValue::GetCurrencyAt(std::u16string_view path) {
  const TJsonRef value = GetAt(path);
  return value ? value->ToCurrency() : TJsonCurrency{};
}

void TJsonValue::PutDoubleAt(std::u16string_view path, double value) { PutThrough(*this, path, NewDouble(value)); }

std::u16string TJsonValue::GetTextAt(std::u16string_view path) {
  const TJsonRef value = GetAt(path);
  return value ? value->ToText() : std::u16string();
}

void TJsonValue::PutTextAt(std::u16string_view path, std::u16string_view text) {
  PutThrough(*this, path, NewString(text));
}

// The element list is borrowed from a value that the tree keeps alive. A path that
// builds a new array ([a, b]) gives null: nothing would hold that array once the
// result is dropped, and the list would be gone before the caller could use it.
TJsonArray* TJsonValue::GetArrayAt(std::u16string_view path) {
  const TJsonRef value = GetAt(path);
  if (!value || TJsonValue::Of(value)->RefCount() < 2) return nullptr;
  return value->ToArray();
}

TJsonRef TJsonValue::GetOrNullAt(std::u16string_view path) {
  TJsonRef value = GetAt(path);
  return value ? value : NewNull();
}

void TJsonValue::PutOrNullAt(std::u16string_view path, const TJsonRef& value) {
  ReadAt(*this, path, poCreatePath | poPutValue, value ? value : NewNull(), skNull);
}

TJsonRef TJsonValue::DeleteAt(std::u16string_view path) { return ReadAt(*this, path, poDelete, TJsonRef(), skNull); }

}  // namespace trellis
