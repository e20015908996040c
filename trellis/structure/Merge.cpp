// MergeFrom and MergeFromText: overlay another value onto this one of the same kind.
// Scalars take the other's content; objects and arrays take over the other's members
// and elements, merging those whose kinds agree and storing the rest (the other's own
// instances at the first level when values are shared, deep copies otherwise). A
// merge never removes a member or an element.
//
// Nested merges run on an explicit stack, in the same order a recursive merge would
// take, so trees of any depth leave the call stack flat. A nested pair that is
// already being merged further up (the trees contain themselves) is left as it
// stands, so merges of trees with cycles end. To find such pairs cheaply, both sides
// of every open pair carry the visiting flag (cleared on every way out); only when
// both sides of a new pair are flagged are the open pairs searched.
#include <cstdint>
#include <utility>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"

namespace trellis {

void TJsonValue::MergeFrom(const TJsonRef& other, bool shareValues) {
  if (!ValueIsKind(other, Kind)) return;
  switch (Kind) {
    case skNull: return;
    case skBoolean: Payload.BooleanValue = other->ToBoolean(); return;
    case skDouble: Payload.DoubleValue = other->ToDouble(); return;
    case skCurrency: Payload.CurrencyValue = other->ToCurrency().Count; return;
    case skInteger: Payload.IntegerValue = other->ToInteger(); return;
    case skString: *Payload.Text = other->ToText(); return;
    case skMethod: Payload.Method = other->ToMethod(); return;
    case skObject:
    case skArray: break;
  }

  // One container pair being merged. The references keep both alive whatever the
  // stores release (the first target is this value, which its caller keeps alive);
  // entries are never removed by a merge, so LastEntry stays valid.
  struct TFrame {
    IJsonValue* Target;
    TJsonRef TargetHold;
    TJsonRef Source;
    bool Share;
    const TJsonAvlEntry* LastEntry = nullptr;
    std::int32_t NextIndex = 0;
    std::int32_t SourceCount = 0;  // read once, when the pair is entered
    bool OwnsTargetFlag = false;
    bool OwnsSourceFlag = false;
  };
  struct TFrameStack {
    std::vector<TFrame> Frames;
    TFrameStack() = default;
    TFrameStack(const TFrameStack&) = delete;
    TFrameStack& operator=(const TFrameStack&) = delete;
    ~TFrameStack() {
      while (!Frames.empty()) Leave();
    }
    void Enter(IJsonValue& target, TJsonRef targetHold, TJsonRef source, bool share) {
      Frames.push_back({&target, std::move(targetHold), std::move(source), share});
      TFrame& frame = Frames.back();
      if (TJsonArray* elements = frame.Source->ToArray()) frame.SourceCount = elements->ElementCount();
      if (!frame.Target->GetVisiting()) {
        frame.Target->SetVisiting(true);
        frame.OwnsTargetFlag = true;
      }
      if (!frame.Source->GetVisiting()) {
        frame.Source->SetVisiting(true);
        frame.OwnsSourceFlag = true;
      }
    }
    bool IsOpen(const IJsonValue& target, const IJsonValue& source) const {
      for (auto frame = Frames.rbegin(); frame != Frames.rend(); ++frame) {
        if (frame->Target == &target && frame->Source.Get() == &source) return true;
      }
      return false;
    }
    void Leave() {
      TFrame& frame = Frames.back();
      if (frame.OwnsSourceFlag) frame.Source->SetVisiting(false);
      if (frame.OwnsTargetFlag) frame.Target->SetVisiting(false);
      Frames.pop_back();
    }
  };

  TFrameStack stack;
  stack.Enter(*this, TJsonRef(), other, shareValues);
  while (!stack.Frames.empty()) {
    TFrame& frame = stack.Frames.back();
    const bool share = frame.Share;
    TJsonRef existing;
    TJsonRef incoming;
    const TJsonAvlEntry* entry = nullptr;
    std::int32_t index = 0;
    if (frame.Target->GetKind() == skObject) {
      const TJsonTableString& sourceTable = *frame.Source->ToTable();
      if (frame.LastEntry) {
        entry = sourceTable.FindEntry(frame.LastEntry->MemberName, fmFollowing);
      } else {
        entry = sourceTable.RootEntry();
        while (entry && entry->LessChild) entry = entry->LessChild;
      }
      if (!entry) {
        stack.Leave();
        continue;
      }
      frame.LastEntry = entry;
      incoming = entry->GetEntryValue();
      existing = frame.Target->ToTable()->GetMember(entry->MemberName);
    } else {
      if (frame.NextIndex >= frame.SourceCount) {
        stack.Leave();
        continue;
      }
      index = frame.NextIndex++;
      incoming = frame.Source->ToArray()->GetElement(index);
      existing = frame.Target->ToArray()->GetElement(index);
    }

    if (existing && incoming && existing->GetKind() == incoming->GetKind()) {
      // Below the first level values are always copied, never shared.
      const TJsonValueKind kind = existing->GetKind();
      if (kind != skObject && kind != skArray) {
        existing->MergeFrom(incoming, false);
      } else if (!existing->GetVisiting() || !incoming->GetVisiting() || !stack.IsOpen(*existing, *incoming)) {
        IJsonValue& target = *existing;
        stack.Enter(target, std::move(existing), std::move(incoming), false);
      }
      continue;
    }
    TJsonRef stored = share || !incoming ? std::move(incoming) : incoming->DeepCopy();
    if (entry) {
      frame.Target->ToTable()->PutMember(entry->MemberName, entry->HashCode, std::move(stored));
    } else {
      frame.Target->ToArray()->PutElement(index, stored);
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
