// MergeFrom and MergeFromText: overlay another value onto this one of the same kind.
// Scalars take the other's content; objects and arrays take over the other's members
// and elements, merging those whose kinds agree and storing the rest (the other's own
// instances at the first level when values are shared, deep copies otherwise). A
// merge never removes a member or an element.
//
// Nested merges run on the tree walk (TreeWalk.h) through the other tree, in the
// order a recursive merge would take, so trees of any depth leave the call stack
// flat. Each frame is one pair of containers being merged, and the pair is the key
// on the walk's path: a nested pair that is already being merged further up (the
// trees contain themselves) is left as it stands, so merges of trees with cycles
// end. The walk steps through members by name, since a merge whose target is or
// holds its source adds members to a table it is walking.
#include <cstdint>
#include <utility>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/detail/TreeWalk.h"

namespace trellis {

void TJsonValue::MergeFrom(const TJsonRef& other, bool shareValues) {
  if (!ValueIsKind(other, Kind)) return;
  switch (Kind) {
    case skNull: return;
    case skBoolean: Payload.BooleanValue = other->ToBoolean(); return;
    case skDouble: Payload.DoubleValue = other->ToDouble(); return;
    case skCurrency: Payload.CurrencyValue = other->ToCurrency().Count; return;
    case skInteger: Payload.IntegerValue = other->ToInteger(); return;
    case skString:
      NoteArenaChange();  // the new text is a heap or pool buffer, which the arena must free by the walk
      *Payload.Text = other->ToText();
      return;
    case skMethod: Payload.Method = other->ToMethod(); return;
    case skObject:
    case skArray: break;
  }

  // The target a source container is merged into. The references keep both alive
  // whatever the stores release (the first target is this value, which its caller
  // keeps alive).
  struct TMergeTarget {
    TJsonValue* Target = nullptr;
    TJsonRef TargetHold;
    TJsonRef SourceHold;
    bool Share = false;
  };
  using TPair = std::pair<const TJsonValue*, const TJsonValue*>;  // (target, source)
  TTreeWalk<TMergeTarget, TMemberStep::ByName, TPair, TPointerPairHash> walk;
  TJsonValue& source = *Of(other);
  walk.Enter(source, TPair{this, &source}, TMergeTarget{this, TJsonRef(), other, shareValues});
  TWalkChild child;
  while (!walk.Empty()) {
    if (!walk.Next(child)) {
      walk.Leave();
      continue;
    }
    const TMergeTarget& pair = walk.Top().Extra;
    TJsonValue& target = *pair.Target;
    TJsonRef incoming(child.Value);
    TJsonRef existing = child.Entry ? target.Payload.Table->GetMember(child.Entry->Name())
                                    : target.Payload.Elements->GetElement(child.Index);
    if (existing && incoming && existing->GetKind() == incoming->GetKind()) {
      // Below the first level values are always copied, never shared.
      TJsonValue& into = *Of(existing);
      TJsonValue& from = *Of(incoming);
      if (!IsContainerKind(into.Kind)) {
        into.MergeFrom(incoming, false);
      } else if (const TPair nested{&into, &from}; !walk.OnPath(nested)) {
        walk.Enter(from, nested, TMergeTarget{&into, std::move(existing), std::move(incoming), false});
      }
      continue;
    }
    TJsonRef stored = pair.Share || !incoming ? std::move(incoming) : incoming->DeepCopy();
    if (child.Entry) {
      target.Payload.Table->PutMember(child.Entry->Name(), child.Entry->HashCode, std::move(stored));
    } else {
      target.Payload.Elements->PutElement(child.Index, stored);
    }
  }
}

// The text is read leniently and only up to its first complete value, then merged
// with its values shared; text that does not read changes nothing.
void TJsonValue::MergeFromText(std::u16string_view text) {
  const TJsonRef other = ParseText(text, false, true, TJsonRef(), poNone, TJsonRef(), skNull);
  MergeFrom(other, true);
}

}  // namespace trellis
