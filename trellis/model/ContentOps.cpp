// The operations on a value's content as a whole: ClearContent empties it, Compact
// drops absent entries from containers, DeepCopy builds an independent copy.
//
// All three walk a tree with an explicit stack instead of recursion, so a tree of any
// depth leaves the call stack flat. ClearContent and Compact honour the visiting
// flag (a value already being walked is left alone) and clear every flag they set on
// every way out, exceptions included. DeepCopy sets the flag on each container while
// it copies what lies below it: a member or element that leads back to a container
// on the copy's own path (a tree that contains itself) is copied as absent. A
// container flagged by some other walk (a merge that is storing this copy) is copied
// in full. A copy therefore never contains itself and is always freed by its last
// reference, also when a merge makes it and later drops it.
#include <cstdint>
#include <utility>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"

namespace trellis {
namespace {

// Clears the visiting flag of one value when it goes out of scope.
class TVisitGuard {
 public:
  explicit TVisitGuard(IJsonValue& value) : Value(value) { Value.SetVisiting(true); }
  ~TVisitGuard() { Value.SetVisiting(false); }
  TVisitGuard(const TVisitGuard&) = delete;
  TVisitGuard& operator=(const TVisitGuard&) = delete;

 private:
  IJsonValue& Value;
};

// Clears the visiting flags of a list of values when it goes out of scope.
class TVisitedList {
 public:
  TVisitedList() = default;
  ~TVisitedList() {
    for (IJsonValue* value : Values) value->SetVisiting(false);
  }
  TVisitedList(const TVisitedList&) = delete;
  TVisitedList& operator=(const TVisitedList&) = delete;

  // Marks `value` as visited; the list grows first, so a failed allocation sets no flag.
  void Mark(IJsonValue& value) {
    Values.push_back(&value);
    value.SetVisiting(true);
  }

 private:
  std::vector<IJsonValue*> Values;
};

// The first entry of a table in member order: the leftmost one.
const TJsonAvlEntry* FirstEntry(const TJsonTableString& table) {
  const TJsonAvlEntry* entry = table.RootEntry();
  while (entry && entry->LessChild) entry = entry->LessChild;
  return entry;
}

}  // namespace

// Empties this value. With `all`, every value reachable from it is emptied too: each
// container hands its entries to the explicit stack before it lets go of them, and
// the stack's references keep them alive until they have been emptied in turn. An
// emptied container holds nothing, so meeting it again (a tree that contains itself)
// does nothing more and the walk ends.
void TJsonValue::ClearContent(bool all) {
  std::vector<TJsonRef> pending;
  const auto clearOne = [all, &pending](TJsonValue& value) {
    if (value.Visiting) return;
    TVisitGuard guard(value);
    switch (value.Kind) {
      case skNull: break;
      case skBoolean: value.Payload.BooleanValue = false; break;
      case skDouble:
      case skCurrency:
      case skInteger: value.Payload.IntegerValue = 0; break;
      case skObject: {
        TJsonTableString& table = *value.Payload.Table;
        if (all) {
          TJsonAvlIterator cursor = table.NewCursor();
          for (cursor.Rewind(); const TJsonAvlEntry* entry = cursor.CurrentEntry(); cursor.Advance()) {
            if (entry->MemberValue) pending.emplace_back(entry->MemberValue);
          }
        }
        table.RemoveAllEntries(false);
        break;
      }
      case skArray: {
        TJsonArray& elements = *value.Payload.Elements;
        if (all) {
          for (std::int32_t index = 0; index < elements.ElementCount(); ++index) {
            if (IJsonValue* element = elements.ElementAt(index)) pending.emplace_back(element);
          }
        }
        elements.RemoveAllElements(false);
        break;
      }
      case skString: value.Payload.Text->clear(); break;
      case skMethod: value.Payload.Method = nullptr; break;
    }
  };

  clearOne(*this);
  while (!pending.empty()) {
    const TJsonRef next = std::move(pending.back());
    pending.pop_back();
    clearOne(*Of(next));
  }
}

// Drops absent entries from this value's container and, with `all`, from every
// container reachable from it. Every value walked keeps its visiting flag until the
// walk ends, so each is compacted once and a tree that contains itself ends. Compacting
// only removes absent entries, so every value met stays alive during the walk.
void TJsonValue::Compact(bool all) {
  if (Visiting) return;
  TVisitedList visited;
  std::vector<TJsonValue*> pending{this};
  while (!pending.empty()) {
    TJsonValue& value = *pending.back();
    pending.pop_back();
    if (value.Visiting) continue;
    visited.Mark(value);
    if (value.Kind == skObject) {
      TJsonTableString& table = *value.Payload.Table;
      table.CompactMembers(false);
      if (!all) continue;
      TJsonAvlIterator cursor = table.NewCursor();
      for (cursor.Rewind(); const TJsonAvlEntry* entry = cursor.CurrentEntry(); cursor.Advance()) {
        if (entry->MemberValue) pending.push_back(Of(entry->MemberValue));
      }
    } else if (value.Kind == skArray) {
      TJsonArray& elements = *value.Payload.Elements;
      elements.CompactElements(false);
      if (!all) continue;
      for (std::int32_t index = 0; index < elements.ElementCount(); ++index) {
        if (IJsonValue* element = elements.ElementAt(index)) pending.push_back(Of(element));
      }
    }
  }
}

// Copies this value and everything below it. JSON null copies as absent, so a null
// member or element is absent in the copy; the source is only read. Each frame of the
// explicit stack is one container being copied, with its position: the last member
// copied (the next is found by name, which needs no per-frame cursor) or the next index.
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
  const auto isContainer = [](const TJsonValue& value) { return value.Kind == skObject || value.Kind == skArray; };

  TJsonRef root = copyShallow(*this);
  if (!isContainer(*this)) return root;

  struct TFrame {
    TJsonValue* Source;
    TJsonValue* Copy;  // held by its parent copy, or by `root`
    const TJsonAvlEntry* LastEntry = nullptr;
    std::int32_t NextIndex = 0;
    bool OwnsFlag = false;  // false when some other walk had set the source's flag already
  };
  // Clears the flags of the containers still being copied, on every way out.
  struct TFrameStack {
    std::vector<TFrame> Frames;
    TFrameStack() = default;
    TFrameStack(const TFrameStack&) = delete;
    TFrameStack& operator=(const TFrameStack&) = delete;
    ~TFrameStack() {
      for (const TFrame& frame : Frames) {
        if (frame.OwnsFlag) frame.Source->Visiting = false;
      }
    }
    void Enter(TJsonValue& source, TJsonValue& copy) {
      Frames.push_back({&source, &copy});
      if (!source.Visiting) {
        source.Visiting = true;
        Frames.back().OwnsFlag = true;
      }
    }
    void Leave() {
      if (Frames.back().OwnsFlag) Frames.back().Source->Visiting = false;
      Frames.pop_back();
    }
    // Whether `source` is on the copy's own path; only flagged containers can be.
    bool Holds(const TJsonValue& source) const {
      if (!source.Visiting) return false;
      for (const TFrame& frame : Frames) {
        if (frame.Source == &source) return true;
      }
      return false;
    }
  };
  TFrameStack stack;
  std::vector<TFrame>& frames = stack.Frames;
  stack.Enter(*this, *Of(root));

  while (!frames.empty()) {
    TFrame& frame = frames.back();
    IJsonValue* child = nullptr;
    const TJsonAvlEntry* childEntry = nullptr;  // the member being copied, for an object
    if (frame.Source->Kind == skObject) {
      const TJsonTableString& table = *frame.Source->Payload.Table;
      const TJsonAvlEntry* entry =
          frame.LastEntry ? table.FindEntry(frame.LastEntry->MemberName, fmFollowing) : FirstEntry(table);
      if (!entry) {
        stack.Leave();
        continue;
      }
      frame.LastEntry = entry;
      child = entry->MemberValue;
      childEntry = entry;
    } else {
      const TJsonArray& elements = *frame.Source->Payload.Elements;
      if (frame.NextIndex >= elements.ElementCount()) {
        stack.Leave();
        continue;
      }
      child = elements.ElementAt(frame.NextIndex++);
    }

    TJsonValue* source = child ? Of(child) : nullptr;
    TJsonValue* parentCopy = frame.Copy;
    const bool backReference = source && isContainer(*source) && stack.Holds(*source);
    TJsonRef copy = source && !backReference ? copyShallow(*source) : TJsonRef();
    TJsonValue* childCopy = Of(copy);
    const bool descend = childCopy && isContainer(*source);
    if (childEntry) {
      parentCopy->Payload.Table->PutMember(childEntry->MemberName, childEntry->HashCode, std::move(copy));
    } else {
      parentCopy->Payload.Elements->AppendElement(std::move(copy));
    }
    if (descend) stack.Enter(*source, *childCopy);
  }
  return root;
}

}  // namespace trellis
