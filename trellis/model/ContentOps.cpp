// The operations on a value's content as a whole: ClearContent empties it, Compact
// drops absent entries from containers, DeepCopy builds an independent copy.
//
// All three are built on the tree walk (TreeWalk.h), so a tree of any depth leaves
// the call stack flat and nothing is marked in the values. A value that a caller has
// flagged as visiting is left alone by ClearContent and Compact. A copy cuts only its
// own back-references: a member or element that leads back to a container on the
// copy's own path (a tree that contains itself) is copied as absent, everything else
// in full. A copy therefore never contains itself and is always freed by its last
// reference, also when a merge makes it and later drops it.
#include <cstdint>
#include <utility>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/detail/TreeWalk.h"

namespace trellis {

// Empties this value. With `all`, every value reachable from it is emptied too, each
// container after everything below it (as a recursive clear would): the walk only
// borrows the entries it goes through, and a container lets go of them once its walk
// is over. A container met again while it is on the walk (a tree that contains
// itself) is not entered again; one met again later is empty by then, so the walk
// ends and goes through each value's content once.
void TJsonValue::ClearContent(bool all) {
  const auto clearOwn = [](TJsonValue& value) {
    switch (value.Kind) {
      case skNull: break;
      case skBoolean: value.Payload.BooleanValue = false; break;
      case skDouble:
      case skCurrency:
      case skInteger: value.Payload.IntegerValue = 0; break;
      case skObject: value.Payload.Table->RemoveAllEntries(false); break;
      case skArray: value.Payload.Elements->RemoveAllElements(false); break;
      case skString: value.Payload.Text->clear(); break;
      case skMethod: value.Payload.Method = nullptr; break;
    }
  };

  if (Visiting) return;
  if (!all || !IsContainerKind(Kind)) {
    clearOwn(*this);
    return;
  }
  TTreeWalk<> walk;
  walk.Enter(*this);
  TWalkChild child;
  while (!walk.Empty()) {
    if (!walk.Next(child)) {
      TJsonValue& done = *walk.Top().Container;
      walk.Leave();
      clearOwn(done);
      continue;
    }
    if (!child.Value) continue;
    TJsonValue& value = *Of(child.Value);
    if (value.Visiting) continue;
    if (!IsContainerKind(value.Kind)) {
      clearOwn(value);
    } else if (!walk.OnPath(&value)) {
      walk.Enter(value);
    }
  }
}

// Drops absent entries from this value's container and, with `all`, from every
// container reachable from it. Each container is compacted once, before its entries
// are walked, and remembered in a set of the walk's own, so a tree that contains
// itself ends and a container reached along several ways is walked once. Compacting
// only removes absent entries, so every value met stays alive during the walk.
void TJsonValue::Compact(bool all) {
  const auto compactOwn = [](TJsonValue& value) {
    if (value.Kind == skObject) {
      value.Payload.Table->CompactMembers(false);
    } else if (value.Kind == skArray) {
      value.Payload.Elements->CompactElements(false);
    }
  };

  if (Visiting) return;
  compactOwn(*this);
  if (!all || !IsContainerKind(Kind)) return;
  TFlatKeySet<const TJsonValue*> compacted;
  compacted.Insert(this);
  TTreeWalk<> walk;
  walk.Enter(*this);
  TWalkChild child;
  while (!walk.Empty()) {
    if (!walk.Next(child)) {
      walk.Leave();
      continue;
    }
    if (!child.Value) continue;
    TJsonValue& value = *Of(child.Value);
    if (value.Visiting || !IsContainerKind(value.Kind) || !compacted.Insert(&value)) continue;
    compactOwn(value);
    walk.Enter(value);
  }
}

// Copies this value and everything below it. JSON null copies as absent, so a null
// member or element is absent in the copy; the source is only read. Each frame of
// the walk is one source container, with the copy it is being copied into. Members
// keep their places, so a copy walks in input order as its original does.
TJsonRef TJsonValue::DeepCopy() {
  // A new value with this value's scalar content, or an empty container of its kind.
  const auto copyShallow = [](const TJsonValue& source) -> TJsonRef {
    switch (source.Kind) {
      case skNull: return {};
      case skBoolean: return NewBoolean(source.Payload.BooleanValue);
      case skDouble: return NewDouble(source.Payload.DoubleValue);
      case skCurrency: return NewCurrency({source.Payload.CurrencyValue});
      case skInteger: return NewInteger(source.Payload.IntegerValue);
      case skString: return NewString(*source.Payload.Text);
      case skMethod: return NewMethod(source.Payload.Method);
      case skObject:
      case skArray: break;
    }
    return NewValueOfKind(source.Kind);
  };

  TJsonRef root = copyShallow(*this);
  if (!IsContainerKind(Kind)) return root;
  TTreeWalk<TJsonValue*> walk;  // each frame's data: the copy, held by its parent copy or by `root`
  walk.Enter(*this, Of(root));
  TWalkChild child;
  while (!walk.Empty()) {
    if (!walk.Next(child)) {
      walk.Leave();
      continue;
    }
    TJsonValue* source = child.Value ? Of(child.Value) : nullptr;
    const bool container = source && IsContainerKind(source->Kind);
    TJsonRef copy = source && !(container && walk.OnPath(source)) ? copyShallow(*source) : TJsonRef();
    TJsonValue* childCopy = Of(copy);
    TJsonValue& parentCopy = *walk.Top().Extra;
    if (child.Entry) {
      parentCopy.Payload.Table->PutCopiedMember(child.Entry->Name(), child.Entry->HashCode, std::move(copy),
                                                child.Entry->Place);
    } else {
      parentCopy.Payload.Elements->AppendElement(std::move(copy));
    }
    if (container && childCopy) walk.Enter(*source, childCopy);
  }
  return root;
}

}  // namespace trellis
