// The reader's path rules: the steps of a path evaluated against a root, as the run
// of detail/ReaderRun.h reads them (the start of a path, names and their steps,
// indexes and call arguments), and the record of what a put or an ensure made on its
// way, taken back when the path does not read. Private to the reader; internal
// linkage in each file that includes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/reading/detail/ReaderRun.h"
#include "trellis/reading/detail/ReaderScan.h"

namespace trellis {

namespace {

inline bool IsKindOf(const TJsonRef& value, TJsonValueKind kind) noexcept {
  return value && TJsonValue::Of(value)->ValueKind() == kind;
}

// ---- the start of a path ------------------------------------------------------------

// Whether the current level reads the first element of a path or a value inside a
// literal that starts it: every level below holds an array or object literal.
template <bool Standard, typename Unit, bool Events>
bool TReaderRun<Standard, Unit, Events>::InFirstElement() const noexcept {
  for (std::int32_t index = Tok.LevelIndex - 1; index >= 0; --index) {
    const TJsonParseState state = LevelAt(index).State;
    if (state != psElementStore && state != psMemberStore) return false;
  }
  return true;
}

// A path on an array root that starts with an integer names the element at that
// position, as "[position]" names it in an array member: the position waits in the
// level, the root is the array it is taken from, and the path goes on from the
// element (1.name, 0[2], 3(x)) or ends there. A comment right after the position ends
// the element as a blank does (1/**/ is 1).
template <bool Standard, typename Unit, bool Events>
bool TReaderRun<Standard, Unit, Events>::StartAtPosition(TJsonTokenerLevel& level, std::int32_t position) {
  if (position < 0) return Fail(peBadIndex);
  StartToken();  // the name of a literal's member may still be in it
  level.Current = Root;
  level.PendingPosition = position;
  level.State = psWord;
  return Peek() != u'/' || EndElementAt(level, u'/');
}

// ---- names and steps ----------------------------------------------------------------

// A path name: the run of characters up to the next reserved one joins the token
// buffer, and the reserved character ends the path element.
template <bool Standard, typename Unit, bool Events>
bool TReaderRun<Standard, Unit, Events>::PathName(TJsonTokenerLevel& level) {
  const char16_t* const run = P;
  const char16_t* stop = P;
  while (stop < End && (*stop >= 0x100 || !IsReserved(*stop))) ++stop;
  P = stop;
  if (stop != run) Tok.TokenBuffer.WriteChars(run, RunLength(run, stop));
  return EndElementAt(level, Peek());
}

// The character `c` at P ends the path element. The path's final step acts only on a
// path read to its end.
template <bool Standard, typename Unit, bool Events>
bool TReaderRun<Standard, Unit, Events>::EndElementAt(TJsonTokenerLevel& level, char16_t c) {
  if (c != 0 && !IsPathStep(c) && Tok.LevelIndex == 0 && !PathEnd(P, End)) return Fail(pePathLeftover);
  return Apply(EndPathElement(level, c));
}

// A reserved character ends the path element named in the token buffer. The value
// found so far becomes the container and stays the current value, but for a named
// member step, which replaces the current value at once: the reference moves into the
// container rather than being counted twice.
template <bool Standard, typename Unit, bool Events>
TPathStepEnd TReaderRun<Standard, Unit, Events>::EndPathElement(TJsonTokenerLevel& level, char16_t c) {
  level.Owner = std::move(level.Container);
  const bool found = static_cast<bool>(level.Current);
  level.Container = found ? std::move(level.Current) : Root;
  TJsonValue* container = TJsonValue::Of(level.Container);
  const TJsonValueKind kind = container->ValueKind();
  const std::u16string_view name = kind == skObject ? Tok.TokenBuffer.ViewToFirstZero() : std::u16string_view();
  // An empty name looks nothing up: the value reached so far stays, and at the start
  // of a path, before a ".", that is the root (.a.b is a.b, as a..b is).
  if (name.empty() && (found || c == u'.')) level.Current = level.Container;
  switch (kind) {
    case skObject: return ObjectStep(level, *container->ToTable(), name, c);
    case skArray: return ArrayStep(level, *container->ToArray(), c);
    case skMethod: return MethodStep(level, c);
    default: return stConsume;  // a scalar has no elements: the run ends unfinished
  }
}

template <bool Standard, typename Unit, bool Events>
TPathStepEnd TReaderRun<Standard, Unit, Events>::ObjectStep(TJsonTokenerLevel& level, TJsonTableString& table,
                                                            std::u16string_view name, char16_t c) {
  if (!name.empty()) level.Current = table.GetMember(name);
  switch (c) {
    case u'.': level.State = psPathMember; return stConsume;
    case u'[': level.State = psPathArray; return stConsume;
    case u'(': level.State = psPathCall; return stConsume;
    default: break;
  }
  TJsonRef value;
  if (PutHere()) {
    table.PutMember(std::u16string(name), PutValue);
    value = PutValue;
  } else if (DeleteHere()) {
    table.DeleteMember(name, value);
  } else if (!name.empty() && (level.Current || !CreateHere())) {
    value = std::move(level.Current);  // the member found above
  } else {
    if (!level.Current && CreateHere()) AddMember(table, level.Container, name, NewValueOfKind(CreateKind));
    value = table.GetMember(name);
  }
  level.Current = std::move(value);
  NoteLanding(level.Current);
  level.State = psValueDone;
  return stReread;
}

// Steps in an array: the "[]" form (no index) names the last element or appends,
// an index names the element at that position.
template <bool Standard, typename Unit, bool Events>
TPathStepEnd TReaderRun<Standard, Unit, Events>::ArrayStep(TJsonTokenerLevel& level, TJsonArray& elements, char16_t c) {
  // A name is never looked up in an array: not on an array root (name), nor right
  // after an index (a[1]x).
  if (Tok.TokenBuffer.Length() != 0) return StopWith(pePathNotObject);
  if (!level.Pending && level.PendingPosition < 0) {
    const bool put = PutHere();
    switch (c) {
      case u'(':
        level.Current = put ? TJsonRef() : elements.GetElement(elements.ElementCount() - 1);
        level.State = psPathCall;
        return stConsume;
      case u'.':
      case u'[':
        if (put) {
          level.Current = c == u'.' ? NewObject() : NewArray();
          AddElement(elements, level.Container, elements.ElementCount(), level.Current);
        } else {
          level.Current = elements.GetElement(elements.ElementCount() - 1);
          if (c == u'.' && !IsKindOf(level.Current, skObject)) return StopOnTree(pePathNotObject);
        }
        if (c == u'[') level.State = psPathArray;
        Tok.TokenBuffer.Discard();  // the next name starts afresh
        return stConsume;
      default:
        if (put) {
          elements.AppendElement(PutValue);
          level.Current = PutValue;
        } else {
          level.Current = elements.GetElement(elements.ElementCount() - 1);
        }
        NoteLanding(level.Current);
        level.State = psValueDone;
        return stReread;
    }
  }

  std::int32_t position = std::exchange(level.PendingPosition, -1);
  if (position < 0) {
    // Positions are signed 32-bit: an index above 2147483647 is a bad index, never wrapped.
    const TJsonRef index = std::move(level.Pending);
    TJsonValue* indexValue = TJsonValue::Of(index);
    if (indexValue->ValueKind() != skInteger) return StopOnTree(peBadIndex);
    const std::int64_t wide = indexValue->ToInteger();
    if (wide < 0 || wide > INT32_MAX) return StopOnTree(peBadIndex);
    position = static_cast<std::int32_t>(wide);
  }
  level.Current = elements.GetElement(position);
  switch (c) {
    case u'(': level.State = psPathCall; return stConsume;
    case u'.':
      if (!level.Current) {
        if (!CreateHere()) return StopOnTree(pePathNotObject);
        level.Current = NewObject();
        AddElement(elements, level.Container, position, level.Current);
      } else if (!IsKindOf(level.Current, skObject)) {
        return StopOnTree(pePathNotObject);  // names are looked up in objects only, never called
      }
      Tok.TokenBuffer.Discard();
      return stConsume;
    case u'[':
      // A missing element before "[" is created at the indexed position, as the "."
      // form does with its object (a[5][0] puts the new array at position 5).
      if (!level.Current) {
        if (!CreateHere()) return StopOnTree(pePathNotArray);
        level.Current = NewArray();
        AddElement(elements, level.Container, position, level.Current);
      }
      level.State = psPathArray;
      return stConsume;
    default:
      if (PutHere()) {
        elements.PutElement(position, PutValue);
        level.Current = PutValue;
      } else if (DeleteHere()) {
        level.Current = nullptr;
        elements.DeleteElement(position, level.Current);
      }
      NoteLanding(level.Current);
      level.State = psValueDone;
      return stReread;
  }
}

// The element after a call's ")" ends: the method in Container is called with its
// owner and the argument list, unless the path would put a value through the call.
template <bool Standard, typename Unit, bool Events>
TPathStepEnd TReaderRun<Standard, Unit, Events>::MethodStep(TJsonTokenerLevel& level, char16_t c) {
  const bool chained = c == u'.' || c == u'[' || c == u'(';
  if (!chained && PutHere()) return StopOnTree(pePathNotMethod);
  const TJsonMethodProc method = TJsonValue::Of(level.Container)->ToMethod();
  const TJsonRef parameters = std::move(level.Pending);
  level.Current = nullptr;
  if (method) method(level.Owner, parameters, level.Current);
  switch (c) {
    case u'.':
      // Names are looked up in the call's result, which must be an object: never in
      // the root when the call leaves nothing.
      if (!IsKindOf(level.Current, skObject)) return StopOnTree(pePathNotObject);
      Tok.TokenBuffer.Discard();
      return stConsume;
    case u'[': level.State = psPathArray; return stConsume;
    case u'(': level.State = psPathCall; return stConsume;
    default: level.State = psValueDone; return stReread;
  }
}

// After the "." (an object, `kind`) or the "[" (an array) that followed a name: the
// member found must be of that kind; with poCreatePath a missing one is made in the
// object it is missing from. The path goes on in `next` with a fresh name.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline bool TReaderRun<Standard, Unit, Events>::EnterMember(TJsonTokenerLevel& level,
                                                                                   TJsonValueKind kind,
                                                                                   TJsonParseState next,
                                                                                   TJsonParseError wrongKind) {
  TJsonTableString* table = level.Container ? TJsonValue::Of(level.Container)->ToTable() : nullptr;
  if (!level.Current && CreateHere() && table) {
    level.Current = NewValueOfKind(kind);
    AddMember(*table, level.Container, Tok.TokenBuffer.ViewToFirstZero(), level.Current);
  } else if (!IsKindOf(level.Current, kind)) {
    return FailOnTree(wrongKind);
  }
  Tok.TokenBuffer.Discard();
  level.State = next;
  return true;
}

template <bool Standard, typename Unit, bool Events>
bool TReaderRun<Standard, Unit, Events>::PathCall(TJsonTokenerLevel& level) {
  TJsonValue* method = level.Current ? TJsonValue::Of(level.Current) : nullptr;
  if (!method || method->ValueKind() != skMethod || !method->ToMethod()) return FailOnTree(pePathNotMethod);
  Tok.TokenBuffer.Discard();
  level.Pending = NewArray();
  level.State = psArgStart;
  return true;
}

// ---- indexes and arguments ----------------------------------------------------------

// The index between "[" and "]": "]" at once is the "[]" form; an integer token that
// "]" closes at once is a position, kept in PendingPosition without a level (the
// element step takes it as it takes an integer index value); anything else is a value
// read at a new level.
template <bool Standard, typename Unit, bool Events>
bool TReaderRun<Standard, Unit, Events>::IndexStart(TJsonTokenerLevel& level) {
  if (Peek() == u']') {
    level.State = psWord;
    ++P;
    return true;
  }
  if (Tok.LevelIndex < MaxLevels - 1) {
    std::int32_t position = -1;
    const char16_t* const tokenEnd = IntegerTokenEnd(P, End, position);
    if (tokenEnd && tokenEnd < End && *tokenEnd == u']' && position >= 0) {
      if (level.Pending) level.Pending.Reset();  // as the index value read by a level would replace it
      level.PendingPosition = position;
      P = tokenEnd + 1;
      if (Tok.TokenBuffer.Length() != 0) Tok.TokenBuffer.Discard();
      Await(level, psWord);
      return true;
    }
  }
  return Open(psIndexEnd);
}

template <bool Standard, typename Unit, bool Events>
bool TReaderRun<Standard, Unit, Events>::IndexEnd(TJsonTokenerLevel& level) {
  level.Pending = std::move(FinishedValue);
  Tok.TokenBuffer.Discard();
  Await(level, psWord);
  if (Peek() != u']') return Fail(pePathNotArray);
  // An index that reads nothing (a missing member) names no element.
  if (!level.Pending) return FailOnTree(peBadIndex);
  ++P;
  return true;
}

template <bool Standard, typename Unit, bool Events>
bool TReaderRun<Standard, Unit, Events>::ArgStart(TJsonTokenerLevel& level) {
  if (Peek() == u')') {
    level.State = psWord;
    ++P;
    return true;
  }
  return Open(psArgStore);
}

template <bool Standard, typename Unit, bool Events>
bool TReaderRun<Standard, Unit, Events>::ArgStore(TJsonTokenerLevel& level) {
  TJsonArray& arguments = *TJsonValue::Of(level.Pending)->ToArray();
  arguments.AppendElement(std::move(FinishedValue));
  Tok.TokenBuffer.Discard();
  const char16_t c = Peek();
  if (c == u')') {
    if (arguments.ElementCount() == 1) level.Pending = arguments.GetElement(0);
    Await(level, psWord);
    ++P;
    return true;
  }
  if (c != u',') return Fail(pePathNotMethod);
  Await(level, psArgStart);
  ++P;
  return true;
}

// ---- what a put or an ensure made on its way ----------------------------------------

// The member is recorded before it is added, so that a failing add leaves nothing to take back.
template <bool Standard, typename Unit, bool Events>
void TReaderRun<Standard, Unit, Events>::AddMember(TJsonTableString& table, const TJsonRef& container,
                                                   std::u16string_view name, const TJsonRef& made) {
  MadeOnTheWay.push_back({container, made, std::u16string(name), table.FindEntry(name, fmExact) != nullptr});
  table.PutMember(std::u16string(name), made);
}

// A position the list cannot hold throws std::length_error, with nothing stored.
template <bool Standard, typename Unit, bool Events>
void TReaderRun<Standard, Unit, Events>::AddElement(TJsonArray& elements, const TJsonRef& container,
                                                    std::int32_t position, const TJsonRef& made) {
  MadeOnTheWay.push_back({container, made, {}, false, position, elements.ElementCount()});
  elements.PutElement(position, made);
}

// Newest first, each container loses what the run made in it, where it still holds
// that: a method called on the way may have changed the tree since.
template <bool Standard, typename Unit, bool Events>
void TReaderRun<Standard, Unit, Events>::TakeBackMade() noexcept {
  for (auto made = MadeOnTheWay.rbegin(); made != MadeOnTheWay.rend(); ++made) {
    TJsonValue* container = TJsonValue::Of(made->Container);
    if (made->Position < 0) {
      TJsonTableString& table = *container->ToTable();
      TJsonAvlEntry* const entry = table.FindEntry(made->Name, fmExact);
      if (!entry || entry->MemberValue != made->Made.Get()) continue;
      TJsonRef removed;
      if (made->NameExisted) {
        entry->SetEntryValue(TJsonRef());
      } else {
        table.DeleteMember(made->Name, removed);
      }
      continue;
    }
    TJsonArray& elements = *container->ToArray();
    if (elements.ElementAt(made->Position) == made->Made.Get()) elements.PutElement(made->Position, TJsonRef());
    // The slots the list grew by hold nothing now, unless something else filled them.
    TJsonRef removed;
    while (elements.ElementCount() > made->OldCount && !elements.ElementAt(elements.ElementCount() - 1))
      elements.DeleteElement(elements.ElementCount() - 1, removed);
  }
  MadeOnTheWay.clear();
}

}  // namespace
}  // namespace trellis
