// JSON Merge Patch (RFC 7396) for trellis::Json, applied in place: the patch's
// objects are walked with the engine's tree walk (an explicit stack, so depth costs
// no call stack), each beside the target object it merges into, which the document
// takes over first (copy-on-write). Values are stored shared with the patch, which
// value semantics makes safe. A patch object met again inside itself (an engine tree
// that contains itself) counts as null there, which removes the member.
#include <utility>

#include "trellis/Json.h"
#include "trellis/face/detail/Face.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/detail/TreeWalk.h"

namespace trellis {

void Json::MergePatch(const Json& patch) & {
  const Json source = patch;  // held, so that a patch that is this value is read as it was
  if (!source.IsObject()) {
    *this = source;
    return;
  }
  if (!IsObject()) Held = NewObject();
  TJsonValue& target = face::Own(Held, skObject, false);
  TTreeWalk<TJsonValue*> walk;  // each frame: a patch object, with the target object it merges into
  walk.Enter(*face::ValueOf(source), &target);
  TWalkChild child;
  while (!walk.Empty()) {
    if (!walk.Next(child)) {
      walk.Leave();
      continue;
    }
    TJsonValue& into = *walk.Top().Extra;
    const std::u16string_view name = child.Entry->Name();
    TJsonValue* value = child.Value ? TJsonValue::Of(child.Value) : nullptr;
    const TJsonValueKind kind = value ? value->ValueKind() : skNull;
    if (kind == skNull || (kind == skObject && walk.OnPath(value))) {
      TJsonRef removed;
      if (into.ToTable()->FindExact(name, child.Entry->HashCode)) into.ToTable()->DeleteMember(name, removed);
    } else if (kind != skObject) {
      into.ToTable()->PutMember(name, child.Entry->HashCode, TJsonRef(value));
    } else {
      IJsonValue* existing = into.ToTable()->MemberValueAt(name, child.Entry->HashCode);
      if (!existing || TJsonValue::Of(existing)->ValueKind() != skObject) {
        into.ToTable()->PutMember(name, child.Entry->HashCode, NewObject());
      }
      walk.Enter(*value, &face::OwnMember(into, name, child.Entry->HashCode, skObject, false));
    }
  }
}

}  // namespace trellis
