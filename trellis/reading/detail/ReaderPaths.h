// The reader's path rules: the steps of a path evaluated against a root, as the run
// of detail/ReaderRun.h reads them (the start of a path, names and their steps,
// indexes and call arguments), and the record of what a put or an ensure made on its
// way, taken back when the path does not read. Private to the reader; internal
// linkage in each file that includes it. Only the dialect's runs over units evaluate
// paths, and only the file that instantiates them (Parser.cpp) includes this one: the
// other runs never have a root, and do not compile the path rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/reading/detail/ReaderRun.h"
#include "trellis/reading/detail/ReaderScan.h"

namespace trellis {

namespace {

// A container that a put or an ensure made on its way to the path's final step: a
// member added to an object, or an element stored at an absent slot of an array,
// which may have grown to reach it.
struct TMadeOnTheWay {
  TJsonRef Container;
  TJsonRef Made;
  std::u16string Name;         // a member
  bool NameExisted = false;    // the member was there, holding absent
  std::int32_t Position = -1;  // an element; -1 for a member
  std::int32_t OldCount = 0;   // the element count before
};

// The root a path is evaluated against (absent when the run reads a document), what
// the path's final step does, and what the run made on its way.
template <>
struct TPathState<true> {
  TPathState(const TJsonRef& root, TJsonPathOptions options, const TJsonRef& putValue,
             TJsonValueKind createKind) noexcept
      : Root(root),
        RootKind(root ? TJsonValue::Of(root)->ValueKind() : skNull),
        Create((options & poCreatePath) != 0),
        Put((options & poPutValue) != 0),
        Delete((options & poDelete) != 0),
        PutValue(putValue),
        CreateKind(createKind) {}
  const TJsonRef& Root;
  const TJsonValueKind RootKind;
  const bool Create;
  const bool Put;
  const bool Delete;
  const TJsonRef& PutValue;
  const TJsonValueKind CreateKind;
  bool Landed = false;                      // see NoteLanding
  bool StoppedOnTree = false;               // see FailOnTree
  std::vector<TMadeOnTheWay> MadeOnTheWay;  // filled only with poCreatePath, in order
};

inline bool IsKindOf(const TJsonRef& value, TJsonValueKind kind) noexcept {
  return value && TJsonValue::Of(value)->ValueKind() == kind;
}

// ---- the start and the end of a path ------------------------------------------------

// A path that starts with "(" on a method root calls the root, with the argument
// list closed by ")" as for any other call.
template <bool Standard, typename Unit, bool Events>
inline void TReaderRun<Standard, Unit, Events>::OpenRootCall(TJsonTokenerLevel& level) noexcept {
  if (Tok.LevelIndex == 0 && Path.RootKind == skMethod) {
    level.Current = Path.Root;
    level.State = psPathCall;
  }
}

// The word that starts with `c` at P where a value starts, with a root: every word
// is a path name, also 0 or 123 at the start of a path on an object root, and a word
// that starts like a literal (nullable); on an array root an integer may name a
// position instead. Whether the word starts the path, with `goesOn` set as the rule
// answers; any other is read as the scalar it spells (a quoted text, a literal, a
// number).
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline bool TReaderRun<Standard, Unit, Events>::PathStart(TJsonTokenerLevel& level, char16_t c,
                                                                                 bool& goesOn) {
  const bool name = IsNumberStart(c) ? c != u'-' && Tok.LevelIndex == 0 && Path.RootKind == skObject
                                     : !IsQuote<Standard>(c) && LiteralAt().empty();
  if (name) {
    goesOn = true;
    StartToken();
    // A name that starts with a whole literal takes the character after it, a "."
    // too: null.x is one name.
    const std::u16string_view literal = SpelledLiteral(P, End);
    if (!literal.empty()) {
      Tok.TokenBuffer.WriteChars(P, static_cast<std::int32_t>(literal.size() + 1));
      P += literal.size() + 1;
    }
    level.State = psWord;
    return true;
  }
  // A path on an array root that starts with an integer starts at that position; so
  // does an integer inside a literal that starts the path ([0, 2] holds elements 0
  // and 2), not one inside an index or arguments (0[1]).
  if (Path.RootKind == skArray && IsNumberStart(c) && InFirstElement()) {
    std::int32_t position = 0;
    if (const char16_t* const tokenEnd = IntegerTokenEnd(P, End, position)) {
      P = tokenEnd;
      goesOn = StartAtPosition(level, position);
      return true;
    }
  }
  return false;
}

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
  level.Current = Path.Root;
  level.PendingPosition = position;
  level.State = psWord;
  return Peek() != u'/' || EndElementAt(level, u'/');
}

// Where the path's value is complete: the path has been read to its end, which the
// run then has consumed, or it fails with text left over.
template <bool Standard, typename Unit, bool Events>
inline void TReaderRun<Standard, Unit, Events>::ConsumePathEnd() noexcept {
  if (!Path.Root || AtTerminator()) return;
  const char16_t* const pathEnd = PathEnd(P, End);
  if (pathEnd) {
    P = pathEnd;
  } else {
    Fail(pePathLeftover);
  }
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
  level.Container = found ? std::move(level.Current) : Path.Root;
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
    table.PutMember(std::u16string(name), Path.PutValue);
    value = Path.PutValue;
  } else if (DeleteHere()) {
    table.DeleteMember(name, value);
  } else if (!name.empty() && (level.Current || !CreateHere())) {
    value = std::move(level.Current);  // the member found above
  } else {
    if (!level.Current && CreateHere()) AddMember(table, level.Container, name, NewValueOfKind(Path.CreateKind));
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
          elements.AppendElement(Path.PutValue);
          level.Current = Path.PutValue;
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
        elements.PutElement(position, Path.PutValue);
        level.Current = Path.PutValue;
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

// ---- the final step of the path -----------------------------------------------------

// The final step of the path itself, never one inside an index, an argument or a
// new array or object that the path spells out.
template <bool Standard, typename Unit, bool Events>
inline bool TReaderRun<Standard, Unit, Events>::PutHere() const noexcept {
  return Path.Put && Tok.LevelIndex == 0;
}
template <bool Standard, typename Unit, bool Events>
inline bool TReaderRun<Standard, Unit, Events>::DeleteHere() const noexcept {
  return Path.Delete && Tok.LevelIndex == 0;
}
// Containers and final members are made on the path's own steps only: a name read
// inside an index, an argument or a literal is looked up, never created.
template <bool Standard, typename Unit, bool Events>
inline bool TReaderRun<Standard, Unit, Events>::CreateHere() const noexcept {
  return Path.Create && Tok.LevelIndex == 0;
}

// The final step of a member or element reached the tree: a put stored its value,
// an ensure found or made a value there. Only runs that create look at it.
template <bool Standard, typename Unit, bool Events>
inline void TReaderRun<Standard, Unit, Events>::NoteLanding(const TJsonRef& value) noexcept {
  if (Path.Create && Tok.LevelIndex == 0 && (Path.Put || value)) Path.Landed = true;
}
// A put or an ensure whose value did not land answers absent.
template <bool Standard, typename Unit, bool Events>
inline bool TReaderRun<Standard, Unit, Events>::ResultLanded() const noexcept {
  return !Path.Create || Path.Landed;
}

// ---- the ways a path stops ----------------------------------------------------------

template <bool Standard, typename Unit, bool Events>
inline TPathStepEnd TReaderRun<Standard, Unit, Events>::StopWith(TJsonParseError error) noexcept {
  Fail(error);
  return stStop;
}
// A path step that its text allows but the tree does not: the value met has another
// kind, an index value names no position, a call reaches no method.
template <bool Standard, typename Unit, bool Events>
inline bool TReaderRun<Standard, Unit, Events>::FailOnTree(TJsonParseError error) noexcept {
  Path.StoppedOnTree = true;
  return Fail(error);
}
template <bool Standard, typename Unit, bool Events>
inline TPathStepEnd TReaderRun<Standard, Unit, Events>::StopOnTree(TJsonParseError error) noexcept {
  FailOnTree(error);
  return stStop;
}
// The end of a step taken: the character that ended it is read again by the next
// rule or consumed, unless the run stops.
template <bool Standard, typename Unit, bool Events>
inline bool TReaderRun<Standard, Unit, Events>::Apply(TPathStepEnd step) noexcept {
  return step == stReread || (step == stConsume && Consume());
}

// ---- what a put or an ensure made on its way ----------------------------------------

// The member is recorded before it is added, so that a failing add leaves nothing to take back.
template <bool Standard, typename Unit, bool Events>
void TReaderRun<Standard, Unit, Events>::AddMember(TJsonTableString& table, const TJsonRef& container,
                                                   std::u16string_view name, const TJsonRef& made) {
  Path.MadeOnTheWay.push_back({container, made, std::u16string(name), table.FindEntry(name, fmExact) != nullptr});
  table.PutMember(std::u16string(name), made);
}

// A position the list cannot hold throws std::length_error, with nothing stored.
template <bool Standard, typename Unit, bool Events>
void TReaderRun<Standard, Unit, Events>::AddElement(TJsonArray& elements, const TJsonRef& container,
                                                    std::int32_t position, const TJsonRef& made) {
  Path.MadeOnTheWay.push_back({container, made, {}, false, position, elements.ElementCount()});
  elements.PutElement(position, made);
}

// The containers a put or an ensure made on its way stay, also when a later step
// fails or throws, but for a path whose text does not read to its end (a bracket left
// open, text after the end): such a path changes nothing. A position that no list can
// hold (peTooLong) is a step the tree does not allow. Newest first, each container
// loses what the run made in it, where it still holds that: a method called on the
// way may have changed the tree since.
template <bool Standard, typename Unit, bool Events>
void TReaderRun<Standard, Unit, Events>::TakeBackUnread() noexcept {
  if (Path.MadeOnTheWay.empty() || Tok.ErrorCode == peNone || Tok.ErrorCode == peTooLong || Path.StoppedOnTree) return;
  for (auto made = Path.MadeOnTheWay.rbegin(); made != Path.MadeOnTheWay.rend(); ++made) {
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
  Path.MadeOnTheWay.clear();
}

}  // namespace
}  // namespace trellis
