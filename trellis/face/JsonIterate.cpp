// trellis::Json iteration: the elements of an array by index, the member values of
// an object in input order (the table's entries in that order, gathered once when
// the iteration begins), and the names with the values for Items(). An iterator holds its container, so the container
// it walks never changes under it (a change through a Json gives that Json a copy).
#include <memory>
#include <vector>

#include "trellis/Json.h"
#include "trellis/face/detail/Face.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/Utf8.h"

namespace trellis {

JsonIterator::JsonIterator(const TJsonRef& subject, bool atEnd) {
  TJsonValue* value = face::ValueOf(subject);
  if (!value || (value->ValueKind() != skObject && value->ValueKind() != skArray)) return;
  Subject = subject;
  if (TJsonTableString* table = value->ToTable()) {
    Count = table->EntryCount();
    if (!atEnd) {
      auto order = std::make_shared<std::vector<const TJsonAvlEntry*>>();
      table->AppendInInputOrder(*order);
      Order = std::move(order);
    }
  } else {
    Count = value->ToArray()->ElementCount();
  }
  Position = atEnd ? Count : 0;
  Load();
}

void JsonIterator::Load() {
  if (Position >= Count) {
    Current = Json();
  } else if (Order) {
    Current = Json(TJsonRef((*Order)[static_cast<std::size_t>(Position)]->MemberValue));
  } else {
    Current = Json(TJsonRef(face::ValueOf(Subject)->ToArray()->ElementAt(Position)));
  }
}

const TJsonAvlEntry* JsonIterator::Entry() const noexcept {
  return Order && Position < Count ? (*Order)[static_cast<std::size_t>(Position)] : nullptr;
}

const Json& JsonIterator::operator*() const noexcept { return Current; }
const Json* JsonIterator::operator->() const noexcept { return &Current; }

JsonIterator& JsonIterator::operator++() {
  ++Position;
  Load();
  return *this;
}

JsonIterator Json::begin() const { return JsonIterator(Held, false); }
JsonIterator Json::end() const { return JsonIterator(Held, true); }
JsonItemRange Json::Items() const { return JsonItemRange(Held); }

JsonItemIterator::JsonItemIterator(JsonIterator walk) : Walk(std::move(walk)) { Load(); }

void JsonItemIterator::Load() {
  const TJsonAvlEntry* entry = Walk.Entry();
  Current.Name = entry ? Utf16ToUtf8(entry->Name()) : std::string();
  Current.Value = *Walk;
}

const JsonItem& JsonItemIterator::operator*() const noexcept { return Current; }
const JsonItem* JsonItemIterator::operator->() const noexcept { return &Current; }

JsonItemIterator& JsonItemIterator::operator++() {
  ++Walk;
  Load();
  return *this;
}

JsonItemIterator JsonItemRange::begin() const {
  return JsonItemIterator(JsonIterator(ValueIsKind(Subject, skObject) ? Subject : TJsonRef(), false));
}

JsonItemIterator JsonItemRange::end() const {
  return JsonItemIterator(JsonIterator(ValueIsKind(Subject, skObject) ? Subject : TJsonRef(), true));
}

}  // namespace trellis
