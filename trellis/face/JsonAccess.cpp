// trellis::Json access: members and elements read with [], At and Find (the reads
// throw naming the step and where it was looked for), taking containers over before
// a change (copy-on-write, face/detail/Face.h), the slots that non-const [] hands
// out and what stores through them, PushBack and Erase.
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "trellis/Json.h"
#include "trellis/face/detail/Face.h"
#include "trellis/model/JsonValue.h"
#include "trellis/reading/detail/PathSteps.h"

namespace trellis {
namespace {

using face::Describe;
using face::KindName;
using face::PlaceName;
using face::Quoted;
using face::ThrowNotA;
using face::TWideName;
using face::ValueOf;

// An empty place adds nothing, so a failed step at the root reads "no element 7 (3 elements)", and
// one further down "no element 7 in a.b (3 elements)".
std::string InPlace(std::string_view where) { return where.empty() ? std::string() : " in " + std::string(where); }

// One step of a read: member `name` of `from`, found at `where`.
Json StepMember(const Json& from, std::string_view name, std::string_view where) {
  TJsonValue* value = ValueOf(from);
  if (!value || value->ValueKind() != skObject) ThrowNotA(from, PlaceName(where), "an object");
  const TWideName wide(name);
  // The lookup takes the name in UTF-16 together with its hash, so both have to come from the same
  // TWideName.
  const TJsonAvlEntry* entry = value->ToTable()->FindExact(wide.View(), wide.Hash());
  if (!entry) throw JsonError(JsonErrorCode::NoMember, "no member " + Quoted(name) + InPlace(where));
  // The result shares the member's value instead of copying it. The extra reference is what later
  // makes a write elsewhere copy first.
  return Json(TJsonRef(entry->MemberValue));
}

// The index is 64 bits wide on every platform, so that a path names the same element,
// or the same missing one, whatever the width of std::size_t.
Json StepElement(const Json& from, std::uint64_t index, std::string_view where) {
  TJsonValue* value = ValueOf(from);
  if (!value || value->ValueKind() != skArray) ThrowNotA(from, PlaceName(where), "an array");
  const TJsonArray& list = *value->ToArray();
  // Compared in 64 bits before the cast below narrows the index: 4294967296 cut to 32 bits first
  // would name element 0.
  if (index >= static_cast<std::uint64_t>(list.ElementCount())) {
    throw JsonError(JsonErrorCode::NoElement, "no element " + std::to_string(index) + InPlace(where) + " (" +
                                                  std::to_string(list.ElementCount()) + " elements)");
  }
  return Json(TJsonRef(list.ElementAt(static_cast<std::int32_t>(index))));
}

// A shallow copy of a container: a new one holding the same members or elements, in
// the same order.
TJsonRef ShallowCopy(TJsonValue& container) {
  // Anything that is not an array is taken for an object, so callers pass containers alone;
  // Replacement has checked the kind by then. The children are shared, not copied, so each gains a
  // reference and is copied in its turn when a write reaches it.
  if (const TJsonArray* list = container.ToArray()) {
    TJsonRef copy = NewArray();
    TJsonArray& into = *copy->ToArray();
    const std::int32_t count = list->ElementCount();
    // EnsureCapacity takes the highest slot to be used, not a count, hence the minus one and the
    // guard for an empty array.
    if (count > 0) into.EnsureCapacity(count - 1);
    for (std::int32_t at = 0; at < count; ++at) into.AppendElement(TJsonRef(list->ElementAt(at)));
    return copy;
  }
  TJsonRef copy = NewObject();
  TJsonTableString& into = *copy->ToTable();
  std::vector<const TJsonAvlEntry*> entries;  // put in input order, which the copy keeps
  container.ToTable()->AppendInInputOrder(entries);
  for (const TJsonAvlEntry* entry : entries)
    into.PutMember(entry->Name(), entry->HashCode, TJsonRef(entry->MemberValue));
  return copy;
}

// What a holder of `current` stores to own it as a container of `kind`: absent when
// it owns it already (see Own in Face.h).
TJsonRef Replacement(IJsonValue* current, TJsonValueKind kind, bool fromNull, const IJsonValue* discounted) {
  // The kind skNull stands for "either container". An absent value and a JSON null are treated
  // alike: a new container when fromNull allows it, otherwise an error. With skNull there is no
  // kind to create, so a null throws even then.
  TJsonValue* value = current ? TJsonValue::Of(current) : nullptr;
  const TJsonValueKind found = value ? value->ValueKind() : skNull;
  if (found == skNull) {
    if (!fromNull || kind == skNull) ThrowNotA(Json(TJsonRef(current)), {}, kind == skArray ? "an array" : "an object");
    return NewValueOfKind(kind);
  }
  if ((kind == skNull && found != skObject && found != skArray) || (kind != skNull && found != kind)) {
    ThrowNotA(Json(TJsonRef(current)), {},
              kind == skArray ? "an array" : (kind == skObject ? "an object" : "an object or an array"));
  }
  // A slot keeps its own reference to the value it names, beside the one in the tree. With that
  // one discounted, a count of 2 means nobody else holds the value and it can change in place; at
  // 3 another holder would see the change, so it is copied.
  const std::int32_t own = current == discounted ? 2 : 1;
  return value->SettledRefCount() > own ? ShallowCopy(*value) : TJsonRef();
}

}  // namespace

namespace face {

TJsonValue& Own(TJsonRef& held, TJsonValueKind kind, bool fromNull, const IJsonValue* discounted) {
  // Replacement throws before anything is assigned, so a value of the wrong kind leaves the holder
  // as it was.
  if (TJsonRef replaced = Replacement(held.Get(), kind, fromNull, discounted)) held = std::move(replaced);
  return *ValueOf(held);
}

// The caller must own the object already, because its table is changed in place here.
TJsonValue& OwnMember(TJsonValue& object, std::u16string_view name, std::uint32_t hash, TJsonValueKind kind,
                      bool fromNull, const IJsonValue* discounted) {
  TJsonTableString& table = *object.ToTable();
  TJsonAvlEntry* entry = table.FindExact(name, hash);
  IJsonValue* current = entry ? entry->MemberValue : nullptr;
  TJsonRef replaced = Replacement(current, kind, fromNull, discounted);
  // No replacement implies that current is not null: a missing or null member has either thrown or
  // produced a new container.
  if (!replaced) return *TJsonValue::Of(current);
  // Bound before the move below empties the reference; the table then keeps the value alive.
  TJsonValue& owned = *ValueOf(replaced);
  if (entry) {
    entry->SetEntryValue(replaced);
  } else {
    table.PutMember(name, hash, std::move(replaced));
  }
  return owned;
}

TJsonValue& OwnElement(TJsonValue& array, std::size_t index, TJsonValueKind kind, bool fromNull,
                       const IJsonValue* discounted) {
  const TJsonArray& list = *array.ToArray();
  // An index past the end counts as null, so with fromNull it gets a new container, and
  // PutElementAt fills the gap before it.
  IJsonValue* current = index < static_cast<std::size_t>(list.ElementCount())
                            ? list.ElementAt(static_cast<std::int32_t>(index))
                            : nullptr;
  TJsonRef replaced = Replacement(current, kind, fromNull, discounted);
  if (!replaced) return *TJsonValue::Of(current);
  TJsonValue& owned = *ValueOf(replaced);
  PutElementAt(array, index, std::move(replaced));
  return owned;
}

// Stores at any index below the limit. In an array of 2, index 1 replaces, index 2 appends, and
// index 5 first appends nulls at 2, 3 and 4. The limit is checked before the index is narrowed to
// 32 bits.
void PutElementAt(TJsonValue& array, std::size_t index, TJsonRef value) {
  if (index >= MaxElements) {
    throw JsonError(JsonErrorCode::OutOfRange, "no element " + std::to_string(index) + ": past what an array holds");
  }
  TJsonArray& list = *array.ToArray();
  const auto slot = static_cast<std::int32_t>(index);
  // Room for every slot first, and the nulls taken back when one cannot be made, so
  // that a store that fails leaves the array as it was.
  list.EnsureCapacity(slot);
  const std::int32_t count = list.ElementCount();
  try {
    while (list.ElementCount() < slot) list.AppendElement(NewNull());
  } catch (...) {
    TJsonRef removed;
    while (list.ElementCount() > count) list.DeleteElement(list.ElementCount() - 1, removed);
    throw;
  }
  list.PutElement(slot, value);
}

}  // namespace face

// Unlike the reading [], a value of another kind gives an empty result here instead of an error.
std::optional<Json> Json::Find(std::string_view name) const {
  if (Kind() != JsonKind::Object) return std::nullopt;
  const TWideName wide(name);
  const TJsonAvlEntry* entry = ValueOf(Held)->ToTable()->FindExact(wide.View(), wide.Hash());
  if (!entry) return std::nullopt;
  return Json(TJsonRef(entry->MemberValue));
}

std::optional<Json> Json::Find(std::size_t index) const {
  if (Kind() != JsonKind::Array) return std::nullopt;
  const TJsonArray& list = *ValueOf(Held)->ToArray();
  if (index >= static_cast<std::size_t>(list.ElementCount())) return std::nullopt;
  return Json(TJsonRef(list.ElementAt(static_cast<std::int32_t>(index))));
}

// A member whose value is null is still contained.
bool Json::Contains(std::string_view name) const { return Find(name).has_value(); }

Json Json::operator[](std::string_view name) const& { return StepMember(*this, name, {}); }
Json Json::operator[](std::size_t index) const& { return StepElement(*this, index, {}); }
Json Json::At(std::size_t index) const { return StepElement(*this, index, {}); }

// Names end only at "." and "[", and a "." leads a step everywhere but at the start.
Json Json::At(std::string_view path) const {
  // An empty path takes no step and returns the value itself.
  Json current = *this;
  detail::TPathScanner<char> scan(path);
  while (!scan.AtEnd()) {
    // The part of the path already walked, for error messages: at the last step of "a.b[2]" it is
    // "a.b".
    const std::string_view where = path.substr(0, scan.Offset());
    if (scan.Take('[')) {
      std::uint64_t index;
      if (!scan.Position<std::numeric_limits<std::uint64_t>::max()>(index) || !scan.Take(']')) {
        throw JsonError(JsonErrorCode::BadPath,
                        "bad index in path " + std::string(path) + " after " + PlaceName(where));
      }
      current = StepElement(current, index, where);
      continue;
    }
    // The dot is optional after "]", so "a[0]b" reads as "a[0].b". At the start it is not skipped:
    // ".a" looks for a member with an empty name, then for "a" in it.
    if (!where.empty()) scan.Take('.');
    current = StepMember(current, scan.Name([](char unit) { return unit != '.' && unit != '['; }), where);
  }
  return current;
}

// Making a slot changes nothing in the tree; containers are created or copied when something is
// stored through it.
JsonSlot Json::operator[](std::string_view name) & { return JsonSlot(*this, nullptr, name); }
JsonSlot Json::operator[](std::size_t index) & { return JsonSlot(*this, nullptr, index); }

void Json::PushBack(const Json& value) & {
  TJsonRef stored = value.Stored();  // first, so that a value appended to itself is the value before
  TJsonValue& list = face::Own(Held, skArray, true);
  // The index is the count after Own, one past the last element, which PutElementAt appends.
  face::PutElementAt(list, static_cast<std::size_t>(list.ToArray()->ElementCount()), std::move(stored));
}

void Json::PutMember(std::string_view name, const Json& value) {
  TJsonRef stored = value.Stored();
  const TWideName wide(name);
  face::Own(Held, skObject, true).ToTable()->PutMember(wide.View(), wide.Hash(), std::move(stored));
}

bool Json::Erase(std::string_view name) & {
  if (!IsObject()) ThrowNotA(*this, {}, "an object");
  // Asked before Own, so that erasing a name that is not there does not copy a shared object.
  if (!Contains(name)) return false;
  const TWideName wide(name);
  TJsonRef removed;
  face::Own(Held, skObject, false).ToTable()->DeleteMember(wide.View(), removed);
  return true;
}

void Json::Erase(std::size_t index) & {
  // Doing this before Own also keeps a failed erase from copying a shared array, and bounds the
  // index for the cast below.
  StepElement(*this, index, {});  // throws for anything but an element that is there
  TJsonRef removed;
  face::Own(Held, skArray, false).ToArray()->DeleteElement(static_cast<std::int32_t>(index), removed);
}

// A null parent is accepted because a store turns it into an object. Held takes its own reference
// to the present member, the one that Owned later discounts.
JsonSlot::JsonSlot(Json& root, JsonSlot* up, std::string_view name) : Root(&root), Up(up), Name(name) {
  const Json& parent = up ? static_cast<const Json&>(*up) : root;
  if (!parent.IsNull() && !parent.IsObject()) ThrowNotA(parent, {}, "an object");
  if (std::optional<Json> member = parent.Find(name)) Held = std::move(member->Held);
}

JsonSlot::JsonSlot(Json& root, JsonSlot* up, std::size_t index) : Root(&root), Up(up), Index(index), IsElement(true) {
  const Json& parent = up ? static_cast<const Json&>(*up) : root;
  if (!parent.IsNull() && !parent.IsArray()) ThrowNotA(parent, {}, "an array");
  // Checked here as well as in PutElementAt, so that the error comes before a store has created or
  // copied any container on the way.
  if (index >= face::MaxElements) {
    throw JsonError(JsonErrorCode::OutOfRange, "no element " + std::to_string(index) + ": past what an array holds");
  }
  if (std::optional<Json> element = parent.Find(index)) Held = std::move(element->Held);
}

// Owns the chain from the root down: for root["a"]["b"] = 1 the root is owned first, then "a",
// then "b" is put into it. The order matters, since copying a shared parent adds a reference to
// each child. A child held by the old parent, the new one and its slot counts 3, and so is copied
// too.
IJsonValue& JsonSlot::Container() {
  const TJsonValueKind kind = IsElement ? skArray : skObject;
  return Up ? Up->Owned(kind, true) : face::Own(Root->Held, kind, true);
}

IJsonValue& JsonSlot::Owned(TJsonValueKind kind, bool fromNull) {
  TJsonValue& parent = *TJsonValue::Of(&Container());
  TJsonValue* mine = nullptr;
  if (IsElement) {
    mine = &face::OwnElement(parent, Index, kind, fromNull, Held.Get());
  } else {
    const TWideName wide(Name);
    mine = &face::OwnMember(parent, wide.View(), wide.Hash(), kind, fromNull, Held.Get());
  }
  // After a copy or a creation the slot must follow the container now in the tree; otherwise it
  // would go on reading the old one, and the next discount would not match.
  if (Held.Get() != mine) Held = TJsonRef(mine);
  return *mine;
}

// The tree and the slot end up sharing the value, so reading the slot afterwards gives what was
// stored.
void JsonSlot::Store(TJsonRef value) {
  TJsonValue& parent = *TJsonValue::Of(&Container());
  if (IsElement) {
    face::PutElementAt(parent, Index, value);
  } else {
    const TWideName wide(Name);
    parent.ToTable()->PutMember(wide.View(), wide.Hash(), value);
  }
  Held = std::move(value);
}

// Stored runs before Store touches the tree, so root["a"] = root puts in the root as it was and
// makes no cycle.
void JsonSlot::operator=(const Json& value) && { Store(value.Stored()); }

// The new slot points at this one, a temporary that lives to the end of the full expression, so a
// chain has to be used within the expression that builds it.
JsonSlot JsonSlot::operator[](std::string_view name) && { return JsonSlot(*Root, this, name); }
JsonSlot JsonSlot::operator[](std::size_t index) && { return JsonSlot(*Root, this, index); }

void JsonSlot::PushBack(const Json& value) && {
  TJsonRef stored = value.Stored();
  // Owned makes an array of a null or missing value, and so creates the missing containers above
  // it as well.
  TJsonValue& list = *TJsonValue::Of(&Owned(skArray, true));
  face::PutElementAt(list, static_cast<std::size_t>(list.ToArray()->ElementCount()), std::move(stored));
}

bool JsonSlot::Erase(std::string_view name) && {
  if (!IsObject()) ThrowNotA(*this, {}, "an object");
  if (!Contains(name)) return false;
  const TWideName wide(name);
  TJsonRef removed;
  // No creation from null is asked for: the value is known to be an object here.
  Owned(skObject, false).ToTable()->DeleteMember(wide.View(), removed);
  return true;
}

void JsonSlot::Erase(std::size_t index) && {
  StepElement(*this, index, {});
  TJsonRef removed;
  Owned(skArray, false).ToArray()->DeleteElement(static_cast<std::int32_t>(index), removed);
}

void JsonSlot::Patch(const Json& operations) && {
  // The operations run on a separate Json that shares the value, and the result is stored at the
  // end. If one throws, Store is not reached and the tree keeps its old value.
  Json patched = *this;
  patched.Patch(operations);
  Store(patched.Stored());
}

void JsonSlot::MergePatch(const Json& patch) && {
  // Worked on apart and stored whole, as in Patch, so a merge that throws leaves the tree
  // unchanged.
  Json merged = *this;
  merged.MergePatch(patch);
  Store(merged.Stored());
}

}  // namespace trellis
