// trellis::Json iteration: the elements of an array by index, the members of an
// object in member order through the engine's enumerator (values alone, or names
// and values for Items()).
#include "trellis/Json.h"
#include "trellis/face/detail/Face.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberIter.h"
#include "trellis/model/Utf8.h"

namespace trellis {

JsonIterator::JsonIterator(const TJsonRef& subject) : Subject(subject) {
  if (ValueIsKind(subject, skObject)) {
    Members = std::make_shared<TJsonEnumerator>(subject);
    MembersLeft = Members->MoveNext();
  }
}

Json JsonIterator::operator*() const {
  if (Members) return Json(Members->CurrentValue());
  return Json(face::ValueOf(Subject)->ToArray()->GetElement(Index));
}

JsonIterator& JsonIterator::operator++() {
  if (Members) {
    MembersLeft = Members->MoveNext();
  } else {
    ++Index;
  }
  return *this;
}

bool JsonIterator::operator==(std::default_sentinel_t) const noexcept {
  if (Members) return !MembersLeft;
  return !ValueIsKind(Subject, skArray) || Index >= face::ValueOf(Subject)->ToArray()->ElementCount();
}

JsonItemRange::TIterator JsonItemRange::begin() const {
  return TIterator(JsonIterator(ValueIsKind(Subject, skObject) ? Subject : TJsonRef()));
}

JsonItem JsonItemRange::TIterator::operator*() const {
  return JsonItem{Utf16ToUtf8(Walk.Members->CurrentName()), *Walk};
}

}  // namespace trellis
