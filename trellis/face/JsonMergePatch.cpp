// JSON Merge Patch (RFC 7396) for trellis::Json, applied in place with an explicit
// stack (depth costs no call stack): each frame is a patch object, walked in its
// input order so that new members come in the patch's order, beside the target
// object it merges into, which the document takes over first (copy-on-write). Values
// are stored shared with the patch, which value semantics makes safe. A patch object
// met again inside itself (an engine tree that contains itself) counts as null
// there, which removes the member.
#include <utility>
#include <vector>

#include "trellis/Json.h"
#include "trellis/face/detail/Face.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/detail/TreeWalk.h"

namespace trellis {
namespace {

struct TMergeFrame {
  const TJsonValue* Patch;
  TJsonValue* Target;  // owned by the document
  std::vector<const TJsonAvlEntry*> Members;
  std::size_t Next = 0;
};

}  // namespace

void Json::MergePatch(const Json& patch) & {
  const Json source = patch;  // held, so that a patch that is this value is read as it was
  if (!source.IsObject()) {
    *this = source;
    return;
  }
  if (!IsObject()) Held = NewObject();
  std::vector<TMergeFrame> stack;
  TFlatKeySet<const TJsonValue*> open;  // the patch objects on the stack
  const auto enter = [&](TJsonValue& object, TJsonValue& target) {
    TMergeFrame& frame = stack.emplace_back(TMergeFrame{&object, &target, {}, 0});
    object.ToTable()->AppendInInputOrder(frame.Members);
    open.Insert(&object);
  };
  enter(*face::ValueOf(source), face::Own(Held, skObject, false));
  while (!stack.empty()) {
    TMergeFrame& frame = stack.back();
    if (frame.Next == frame.Members.size()) {
      open.Erase(frame.Patch);
      stack.pop_back();
      continue;
    }
    const TJsonAvlEntry& member = *frame.Members[frame.Next++];
    TJsonTableString& into = *frame.Target->ToTable();
    const std::u16string_view name = member.Name();
    TJsonValue* value = member.MemberValue ? TJsonValue::Of(member.MemberValue) : nullptr;
    const TJsonValueKind kind = value ? value->ValueKind() : skNull;
    if (kind == skNull || (kind == skObject && open.Contains(value))) {
      TJsonRef removed;
      if (into.FindExact(name, member.HashCode)) into.DeleteMember(name, removed);
    } else if (kind != skObject) {
      into.PutMember(name, member.HashCode, TJsonRef(value));
    } else {
      IJsonValue* existing = into.MemberValueAt(name, member.HashCode);
      if (!existing || TJsonValue::Of(existing)->ValueKind() != skObject)
        into.PutMember(name, member.HashCode, NewObject());
      enter(*value, face::OwnMember(*frame.Target, name, member.HashCode, skObject, false));
    }
  }
}

}  // namespace trellis
