// TJsonEventTree: the value tree of a document read as events (EventParser.h).
#include <utility>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/EventParser.h"

namespace trellis {

// Builds the tree top down: each scalar becomes a node that Add places in the innermost open
// container, the back of Open, or in Root when none is open. Start attaches a new container while
// it is still empty, then opens it for the events that follow.
bool TJsonEventTree::Null() { return Add(NewNull()); }
bool TJsonEventTree::Boolean(bool value) { return Add(NewBoolean(value)); }
bool TJsonEventTree::Integer(std::int64_t value) { return Add(NewInteger(value)); }
bool TJsonEventTree::Double(double value) { return Add(NewDouble(value)); }
bool TJsonEventTree::String(std::string_view text) { return Add(NewString(Utf8ToUtf16(text))); }
bool TJsonEventTree::Key(std::string_view name) {
  if (Open.empty()) return false;
  // Kept per open container, so a nested object's names leave the outer pending name alone.
  Open.back().Name = Utf8ToUtf16(name);
  return true;
}
bool TJsonEventTree::StartObject() { return Start(NewObject()); }
bool TJsonEventTree::StartArray() { return Start(NewArray()); }
bool TJsonEventTree::EndObject() { return EndArray(); }
bool TJsonEventTree::EndArray() {
  if (Open.empty()) return false;
  // Drops only this reference; Start has already attached the container to its parent or Root.
  Open.pop_back();
  return true;
}

// The value goes into the open container, or is the root.
bool TJsonEventTree::Add(TJsonRef value) {
  if (Open.empty()) {
    Root = std::move(value);
    return true;
  }
  TJsonValue& container = *TJsonValue::Of(Open.back().Container);
  if (container.ValueKind() == skArray) {
    container.ToArray()->AppendElement(std::move(value));
  } else {
    container.ToTable()->PutMember(std::move(Open.back().Name), std::move(value));
  }
  return true;
}

bool TJsonEventTree::Start(TJsonRef container) {
  TJsonRef held = container;
  // Must precede the push, or the container would be added to itself. For {"a":[1]}, the array
  // goes under "a", then is opened and receives 1.
  Add(std::move(container));
  Open.push_back({std::move(held), {}});
  return true;
}

}  // namespace trellis
