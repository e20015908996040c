// trellis::Json access: members and elements read with [] and At (which throw naming
// the step and where it was looked for), the slots that non-const [] hands out and
// what stores through them, PushBack and Erase.
#include <charconv>
#include <limits>
#include <string>

#include "trellis/Json.h"
#include "trellis/face/detail/Face.h"
#include "trellis/model/JsonValue.h"

namespace trellis {
namespace {

using face::Describe;
using face::KindName;
using face::PlaceName;
using face::TWideName;
using face::ValueOf;

// An accepted index is at most 2147483645, so ElementSlot can narrow it to int32 and the count
// after filling, 2147483646, still fits.
constexpr std::size_t MaxElements = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 1;

// An empty `where` means the value the caller started from, so the message is "no member b" there
// and "no member b in a" further down.
std::string InPlace(std::string_view where) { return where.empty() ? std::string() : " in " + std::string(where); }

// "<where> is a number, not an object".
[[noreturn]] void ThrowNotA(const Json& value, std::string_view where, const char* wanted) {
  throw JsonError(PlaceName(where) + " is " + KindName(value.Kind()) + ", not " + wanted);
}

// One step of a read: member `name` of `from`, found at `where`.
Json StepMember(const Json& from, std::string_view name, std::string_view where) {
  // ValueOf can give null, so that test has to come before ValueKind is called.
  TJsonValue* value = ValueOf(from);
  if (!value || value->ValueKind() != skObject) ThrowNotA(from, where, "an object");
  const TWideName wide(name);
  const TJsonAvlEntry* entry = value->ToTable()->FindEntry(wide.View(), fmExact);
  if (!entry) throw JsonError("no member " + std::string(name) + InPlace(where));
  return Json(TJsonRef(entry->MemberValue));
}

Json StepElement(const Json& from, std::size_t index, std::string_view where) {
  TJsonValue* value = ValueOf(from);
  if (!value || value->ValueKind() != skArray) ThrowNotA(from, where, "an array");
  const TJsonArray& list = *value->ToArray();
  // Compared at full width before the cast below: an index of 4294967296 would otherwise narrow to
  // 0 and read the first element.
  if (index >= static_cast<std::size_t>(list.ElementCount())) {
    throw JsonError("no element " + std::to_string(index) + InPlace(where) + " (" +
                    std::to_string(list.ElementCount()) + " elements)");
  }
  return Json(list.GetElement(static_cast<std::int32_t>(index)));
}

}  // namespace

// The non-throwing counterpart of StepMember. A member whose value is null still gives a filled
// optional, so Contains is true for it and Value converts it instead of returning the fallback.
std::optional<Json> Json::Find(std::string_view name) const {
  if (Kind() != JsonKind::Object) return std::nullopt;
  const TWideName wide(name);
  const TJsonAvlEntry* entry = ValueOf(Held)->ToTable()->FindEntry(wide.View(), fmExact);
  if (!entry) return std::nullopt;
  return Json(TJsonRef(entry->MemberValue));
}

std::optional<Json> Json::Find(std::size_t index) const {
  if (Kind() != JsonKind::Array) return std::nullopt;
  const TJsonArray& list = *ValueOf(Held)->ToArray();
  if (index >= static_cast<std::size_t>(list.ElementCount())) return std::nullopt;
  return Json(list.GetElement(static_cast<std::int32_t>(index)));
}

bool Json::Contains(std::string_view name) const { return Find(name).has_value(); }

Json Json::operator[](std::string_view name) const { return StepMember(*this, name, {}); }
Json Json::operator[](std::size_t index) const { return StepElement(*this, index, {}); }
Json Json::At(std::size_t index) const { return StepElement(*this, index, {}); }

// Walks one step per turn, with `at` as the position reached and `where` as the part already
// walked, for the error text. In "list[2].name" the first turn reads "list" and stops at 4, the
// second parses 2 and moves to 7, and the third skips the dot and reads "name" from 8 to the end.
Json Json::At(std::string_view path) const {
  Json current = *this;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::string_view where = path.substr(0, at);
    if (path[at] == '[') {
      const std::size_t close = path.find(']', at);
      std::size_t index = 0;
      const char* first = path.data() + at + 1;
      const char* last = path.data() + (close == std::string_view::npos ? path.size() : close);
      const auto [end, failure] = std::from_chars(first, last, index);
      // The four tests refuse a missing "]", an empty "[]", trailing characters as in "[2x]", and
      // text that is no number or overflows size_t. A sign is refused too, since from_chars takes
      // none for an unsigned type.
      if (close == std::string_view::npos || first == last || end != last || failure != std::errc()) {
        throw JsonError("bad index in path " + std::string(path) + " after " + PlaceName(where));
      }
      current = StepElement(current, index, where);
      at = close + 1;
      continue;
    }
    if (at > 0 && path[at] == '.') ++at;
    // The last name has no separator after it; the min turns npos into the path's length, which
    // ends the loop.
    const std::size_t stop = std::min(path.find_first_of(".[", at), path.size());
    current = StepMember(current, path.substr(at, stop - at), where);
    at = stop;
  }
  return current;
}

// With `self`, the new container must go through Store so that the parent receives it too. For a
// null j, j["a"]["b"] = 1 first makes j an object holding a null "a"; the second [] then stores a
// new object under "a", and only after that is "b" added to it.
void Json::Promote(JsonKind kind, JsonSlot* self) {
  if (Kind() == kind) return;
  const char* wanted = kind == JsonKind::Object ? "an object" : "an array";
  if (!IsNull()) throw JsonError(Describe(*this) + " is " + KindName(Kind()) + ", not " + wanted);
  TJsonRef made = kind == JsonKind::Object ? NewObject() : NewArray();
  if (self) {
    self->Store(std::move(made));
  } else {
    Held = std::move(made);
  }
}

JsonSlot Json::operator[](std::string_view name) { return MemberSlot(name, nullptr); }
JsonSlot Json::operator[](std::size_t index) { return ElementSlot(index, nullptr); }
void Json::PushBack(const Json& value) { Append(value, nullptr); }

JsonSlot Json::MemberSlot(std::string_view name, JsonSlot* self) {
  Promote(JsonKind::Object, self);
  TJsonTableString& table = *ValueOf(Held)->ToTable();
  const TWideName wide(name);
  const TJsonAvlEntry* entry = table.FindEntry(wide.View(), fmExact);
  TJsonRef value;
  // An entry without a value is treated like a missing one, so the slot has an engine value that
  // the table holds as well.
  if (entry && entry->MemberValue) {
    value = TJsonRef(entry->MemberValue);
  } else {
    value = NewNull();
    table.PutMember(wide.View(), TJsonAvlEntry::NameHash(wide.View()), value);
  }
  // Held is read after Promote, which may have replaced it; -1 marks the slot as a member.
  return JsonSlot(std::move(value), Held, name, -1);
}

JsonSlot Json::ElementSlot(std::size_t index, JsonSlot* self) {
  // Tested before Promote, so a refused index leaves a null value null.
  if (index >= MaxElements) throw JsonError("no element " + std::to_string(index) + ": past what an array holds");
  Promote(JsonKind::Array, self);
  TJsonArray& list = *ValueOf(Held)->ToArray();
  const auto slot = static_cast<std::int32_t>(index);
  TJsonRef value = list.GetElement(slot);
  // Reached for an index past the end. With one element and index 3, the loop appends nulls at 1
  // and 2, then PutElement is called with a slot equal to the count and has to extend the array by
  // one.
  if (!value) {
    value = NewNull();
    while (list.ElementCount() < slot) list.AppendElement(NewNull());
    list.PutElement(slot, value);
  }
  return JsonSlot(std::move(value), Held, {}, slot);
}

void Json::Append(const Json& value, JsonSlot* self) {
  Promote(JsonKind::Array, self);
  ValueOf(Held)->ToArray()->AppendElement(value.Stored());
}

// Does not promote: Held must already be an object, as in the map constructor, which starts from
// Object().
void Json::PutMember(std::string_view name, const Json& value) {
  const TWideName wide(name);
  ValueOf(Held)->ToTable()->PutMember(wide.View(), TJsonAvlEntry::NameHash(wide.View()), value.Stored());
}

bool Json::Erase(std::string_view name) {
  if (!IsObject()) ThrowNotA(*this, {}, "an object");
  TJsonTableString& table = *ValueOf(Held)->ToTable();
  const TWideName wide(name);
  if (!table.FindEntry(wide.View(), fmExact)) return false;
  TJsonRef removed;
  table.DeleteMember(wide.View(), removed);
  return true;
}

void Json::Erase(std::size_t index) {
  // The check also proves that the index is below an int32 count, which the cast below depends on.
  StepElement(*this, index, {});  // throws for anything but an element that is there
  TJsonRef removed;
  ValueOf(Held)->ToArray()->DeleteElement(static_cast<std::int32_t>(index), removed);
}

JsonSlot& JsonSlot::operator=(const Json& value) {
  // Ref gives a new null value for a null handle, so assigning Json() stores a null and does not
  // remove the member.
  Store(value.Ref());
  return *this;
}

// Writes to the container held since the slot was made. If that container has since been replaced
// in its own parent, the write reaches only the old one.
void JsonSlot::Store(TJsonRef value) {
  if (Index < 0) {
    const TWideName wide(Name);
    ValueOf(Container)->ToTable()->PutMember(wide.View(), TJsonAvlEntry::NameHash(wide.View()), value);
  } else {
    ValueOf(Container)->ToArray()->PutElement(Index, value);
  }
  // Moved last, because the container calls above still need `value`; from here the slot reads
  // what it has just stored.
  Held = std::move(value);
}

}  // namespace trellis
