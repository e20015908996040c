// Small builders for test trees: an object from (name, value) pairs and an array
// from values, in the order given. The results hold their own references.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"

namespace trellis::testing_support {

inline TJsonRef ObjectWith(std::initializer_list<std::pair<std::u16string, TJsonRef>> members) {
  TJsonRef object = NewObject();
  for (const auto& [name, value] : members) object->ToTable()->PutMember(name, value);
  return object;
}

inline TJsonRef ArrayWith(std::initializer_list<TJsonRef> elements) {
  TJsonRef array = NewArray();
  for (const TJsonRef& element : elements) array->ToArray()->AppendElement(element);
  return array;
}

}  // namespace trellis::testing_support
