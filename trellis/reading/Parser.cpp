// The reader: one character-driven state machine over the tokenizer's level stack
// that parses documents and, given a root, evaluates paths against it (member and
// element steps, creation, put, delete and method calls). One pass, no recursion:
// each character is consumed, re-read in another state or level, or ends the run.
// The one look-ahead: before a path's final step acts, the rest of the path must be
// blank.
//
// Ownership: the run holds FinishedValue, the value of the level that just closed,
// and the containers a put or an ensure made on its way, until its value lands;
// everything else lives in the tokenizer's levels or in the tree being built or walked.
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/reading/Reader.h"
#include "trellis/reading/detail/NumberToken.h"
#include "trellis/reading/detail/Tokenizer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trellis {

namespace {

enum TCharClass : std::uint8_t {
  ccBlank = 1,             // skipped between tokens
  ccReserved = 2,          // ends a path name; cannot start an unquoted member name
  ccWordContinuation = 4,  // continues a word after a complete literal
  ccNumber = 8,            // may stand in a number token
  ccDigit = 16,
};

struct TCharClasses {
  std::uint8_t Of[256] = {};
  constexpr TCharClasses() {
    for (char16_t c : std::u16string_view(u"\b\t\n\f\r ")) Of[c] |= ccBlank;
    Of[0] |= ccReserved;
    for (char16_t c : std::u16string_view(u"\b\t\n\f\r \"(),.:[]{}")) Of[c] |= ccReserved;
    Of[u'.'] |= ccWordContinuation;
    Of[u'_'] |= ccWordContinuation;
    for (int c = u'A'; c <= u'Z'; ++c) Of[c] |= ccWordContinuation;
    for (int c = u'a'; c <= u'z'; ++c) Of[c] |= ccWordContinuation;
    for (char16_t c : std::u16string_view(u"+-.Ee")) Of[c] |= ccNumber;
    for (int c = u'0'; c <= u'9'; ++c) Of[c] |= ccNumber | ccDigit;
  }
};
constexpr TCharClasses CharClasses;

inline bool HasClass(char16_t c, std::uint8_t mask) noexcept { return c < 256 && (CharClasses.Of[c] & mask) != 0; }
inline bool IsBlank(char16_t c) noexcept { return c <= u' ' && (CharClasses.Of[c] & ccBlank) != 0; }
inline bool IsReserved(char16_t c) noexcept { return HasClass(c, ccReserved); }

inline int HexValue(char16_t c) noexcept {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

inline bool IsKindOf(const TJsonRef& value, TJsonValueKind kind) noexcept {
  return value && TJsonValue::Of(value)->ValueKind() == kind;
}

// The end of a run of plain characters in a quoted text that starts at `p`, whose
// first character is plain: the next quote, backslash or zero unit, or `end`. With
// SSE2, eight units are compared at once; one at a time, units above the backslash
// are never special, so most take one comparison.
inline const char16_t* ScanQuotedRun(const char16_t* p, const char16_t* end, char16_t quote) noexcept {
  ++p;
#if defined(__SSE2__)
  const __m128i quotes = _mm_set1_epi16(static_cast<short>(quote));
  const __m128i backslashes = _mm_set1_epi16(static_cast<short>(u'\\'));
  const __m128i zeros = _mm_setzero_si128();
  while (end - p >= 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, quotes), _mm_cmpeq_epi16(units, backslashes)),
                                         _mm_cmpeq_epi16(units, zeros));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return p + std::countr_zero(mask) / 2;
    p += 8;
  }
#endif
  while (p < end && (*p > u'\\' || (*p != quote && *p != u'\\' && *p != 0))) ++p;
  return p;
}

// The first non-blank character from `p` on, or `end`. Indentation is mostly runs of
// spaces, compared four units at a time.
inline const char16_t* SkipBlanks(const char16_t* p, const char16_t* end) noexcept {
  constexpr std::uint64_t FourSpaces = 0x0020002000200020u;
  while (end - p >= 4) {
    std::uint64_t units;
    std::memcpy(&units, p, sizeof units);
    if (units != FourSpaces) break;
    p += 4;
  }
  while (p < end && IsBlank(*p)) ++p;
  return p;
}

// The closing quote of the quoted text whose opening quote is at `quote`, when the
// text holds no backslash and no zero unit before it; null otherwise.
inline const char16_t* PlainQuotedEnd(const char16_t* quote, const char16_t* end) noexcept {
  const char16_t* const run = quote + 1;
  if (run == end || *run == u'\\' || *run == 0) return nullptr;
  const char16_t* const close = *run == *quote ? run : ScanQuotedRun(run, end, *quote);
  return close != end && *close == *quote ? close : nullptr;
}

// Skips the blanks from `p` on, leaving the next character in `c`. False when that
// one is "/": a comment may start there, which the level's psSkipBlank state reads.
inline bool SkipToToken(const char16_t*& p, const char16_t* end, char16_t& c) noexcept {
  if (p < end && IsBlank(*p)) p = SkipBlanks(p + 1, end);
  c = p < end ? *p : u'\0';
  return c != u'/';
}

// Consumes the character at `p` (never the terminator), then as SkipToToken.
inline bool StepToToken(const char16_t*& p, const char16_t* end, char16_t& c) noexcept {
  return SkipToToken(++p, end, c);
}

// True when nothing but blanks stands between `p` and the end of the text (its end
// or its first zero unit): the path has been read to its end.
inline bool PathEndsAt(const char16_t* p, const char16_t* end) noexcept {
  p = SkipBlanks(p, end);
  return p == end || *p == 0;
}

// The characters after a path element that take the path on to a further step.
inline bool IsPathStep(char16_t c) noexcept { return c == u'.' || c == u'[' || c == u'('; }

// The end of the integer token at `p` (an optional "-" and digits) when the end of
// the text or a reserved character follows it; null for any other token (1e5, 1-2).
inline const char16_t* IntegerTokenEnd(const char16_t* p, const char16_t* end) noexcept {
  const char16_t* q = p < end && *p == u'-' ? p + 1 : p;
  const char16_t* const digits = q;
  while (q < end && *q >= u'0' && *q <= u'9') ++q;
  if (q == digits) return nullptr;
  return q == end || IsReserved(*q) ? q : nullptr;
}

// The length of the run [run, p) as a count for the token buffer. A run longer than
// any text of the engine throws as the buffer itself does for a text it cannot hold:
// the reader then fails, and never keeps a shorter text.
inline std::int32_t RunLength(const char16_t* run, const char16_t* p) {
  if (p - run > INT32_MAX) throw std::length_error("text longer than 2^31-1 units");
  return static_cast<std::int32_t>(p - run);
}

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

enum TStep { stConsume, stReread, stStop };

class TReaderRun {
 public:
  TReaderRun(TJsonTokenizer& tokenizer, bool strict, const TJsonRef& root, TJsonPathOptions options,
             const TJsonRef& putValue, TJsonValueKind createKind)
      : Tok(tokenizer),
        Strict(strict),
        Root(root),
        RootKind(root ? TJsonValue::Of(root)->ValueKind() : skNull),
        Create((options & poCreatePath) != 0),
        Put((options & poPutValue) != 0),
        Delete((options & poDelete) != 0),
        PutValue(putValue),
        CreateKind(createKind) {}

  // A run whose value did not land takes back what it made on its way, also when a
  // method procedure or an allocation failure throws out of it.
  ~TReaderRun() {
    if (!MadeOnTheWay.empty() && !Landed) TakeBackMade();
  }

  TJsonRef Run(std::u16string_view text);

 private:
  void Await(TJsonTokenerLevel& level, TJsonParseState state) noexcept {
    level.ResumeState = state;
    level.State = psSkipBlank;
  }
  // The level's value is complete. Inside an array or an object it goes straight into
  // its container and the level closes, as psValueDone and the store states would do
  // one step at a time; otherwise the level awaits psValueDone.
  void Complete(TJsonTokenerLevel*& level) {
    if (Tok.LevelIndex > 0) {
      TJsonTokenerLevel& parent = Tok.Levels[Tok.LevelIndex - 1];
      if (parent.State == psElementStore) {
        TJsonValue::Of(parent.Current)->ToArray()->AppendElement(std::move(level->Current));
        Await(parent, psElementNext);
      } else if (parent.State == psMemberStore) {
        StoreMember(parent, std::move(level->Current));
        Await(parent, psMemberNext);
      } else {
        Await(*level, psValueDone);
        return;
      }
      // A document level holds no path references, and its value has just moved out.
      if (Root) {
        Tok.ClearLevel(Tok.LevelIndex);
      } else {
        level->State = psSkipBlank;
        level->ResumeState = psValueStart;
        level->MemberKey = {};
      }
      --Tok.LevelIndex;
      level = &parent;
      return;
    }
    Await(*level, psValueDone);
  }
  // The current level goes on in `state` once the new level above it is done.
  bool Open(TJsonParseState state);
  // A new token: the buffer empties. Only an escape can put a zero unit into it,
  // so texts that end at their first zero are cut only when one was escaped.
  void StartToken() noexcept {
    if (Tok.TokenBuffer.Length() != 0) Tok.TokenBuffer.Discard();  // an empty one is already the empty text
    TokenHasZero = false;
  }
  std::u16string_view TokenText() const noexcept {
    return TokenHasZero ? Tok.TokenBuffer.ViewToFirstZero() : Tok.TokenBuffer.View();
  }
  // The object the level builds takes `value` under the name just read, copied once.
  static void StoreMember(TJsonTokenerLevel& level, TJsonRef value) {
    TJsonValue::Of(level.Current)
        ->ToTable()
        ->PutMember(level.MemberKey, TJsonAvlEntry::NameHash(level.MemberKey), std::move(value));
    level.MemberKey = {};
  }
  // A name read through the token buffer outlives the token: the level keeps a copy.
  static void KeepKey(TJsonTokenerLevel& level, std::u16string_view name) {
    level.KeyCopy.assign(name);
    level.MemberKey = level.KeyCopy;
  }
  TStep Fail(TJsonParseError error) noexcept {
    Tok.ErrorCode = error;
    return stStop;
  }
  // The final step of the path itself, never one inside an index, an argument or a
  // new array or object that the path spells out.
  bool PutHere() const noexcept { return Put && Tok.LevelIndex == 0; }
  bool DeleteHere() const noexcept { return Delete && Tok.LevelIndex == 0; }
  // The final step of a member or element reached the tree: a put stored its value,
  // an ensure found or made a value there. Only runs that create look at it.
  void NoteLanding(const TJsonRef& value) noexcept {
    if (Create && Tok.LevelIndex == 0 && (Put || value)) Landed = true;
  }
  void AddMember(TJsonTableString& table, const TJsonRef& container, std::u16string_view name, const TJsonRef& made);
  void AddElement(TJsonArray& elements, const TJsonRef& container, std::int32_t position, const TJsonRef& made);
  void TakeBackMade() noexcept;

  TJsonRef ReadScalarInPlace(const char16_t*& p, const char16_t* end);
  bool ReadIndexInPlace(TJsonTokenerLevel& level, const char16_t*& p, const char16_t* end);
  TStep EndNumber(TJsonTokenerLevel& level, std::u16string_view token);
  TStep StartAtPosition(TJsonTokenerLevel& level, std::u16string_view token);
  TStep EndPathElement(TJsonTokenerLevel& level, char16_t c);
  TStep ObjectStep(TJsonTokenerLevel& level, TJsonTableString& table, std::u16string_view name, char16_t c);
  TStep ArrayStep(TJsonTokenerLevel& level, TJsonArray& elements, char16_t c);
  TStep MethodStep(TJsonTokenerLevel& level, char16_t c);
  TStep PathMember(TJsonTokenerLevel& level);
  TStep PathArray(TJsonTokenerLevel& level);

  TJsonTokenizer& Tok;
  const bool Strict;
  const TJsonRef& Root;
  const TJsonValueKind RootKind;
  const bool Create;
  const bool Put;
  const bool Delete;
  const TJsonRef& PutValue;
  const TJsonValueKind CreateKind;
  TJsonRef FinishedValue;        // the value of the level that closed last
  bool TokenHasZero = false;     // an escape put a zero unit into the current token
  bool Landed = false;           // see NoteLanding
  std::vector<TMadeOnTheWay> MadeOnTheWay;  // filled only with poCreatePath, in order
};

// The member is recorded before it is added, so that a failing add leaves nothing to take back.
void TReaderRun::AddMember(TJsonTableString& table, const TJsonRef& container, std::u16string_view name,
                           const TJsonRef& made) {
  MadeOnTheWay.push_back({container, made, std::u16string(name), table.FindEntry(name, fmExact) != nullptr});
  table.PutMember(std::u16string(name), made);
}

// A position the list cannot hold throws std::length_error, with nothing stored.
void TReaderRun::AddElement(TJsonArray& elements, const TJsonRef& container, std::int32_t position,
                            const TJsonRef& made) {
  MadeOnTheWay.push_back({container, made, {}, false, position, elements.ElementCount()});
  elements.PutElement(position, made);
}

// Newest first, each container loses what the run made in it, where it still holds
// that: a method called on the way may have changed the tree since.
void TReaderRun::TakeBackMade() noexcept {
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

bool TReaderRun::Open(TJsonParseState state) {
  if (Tok.LevelIndex >= TJsonTokenizer::MaxLevels - 1) {
    Tok.ErrorCode = peTooDeep;
    return false;
  }
  Tok.Levels[Tok.LevelIndex].State = state;
  ++Tok.LevelIndex;
  Tok.ClearLevel(Tok.LevelIndex);
  return true;
}

// In a document, an element or member value that is a number, a quoted text without
// escapes or a literal is read where it stands, as the level opened for it would read
// it, and `p` moves past it. Absent, with `p` unchanged, for anything else, and where
// no level could be opened for the value (the slow path reports peTooDeep).
TJsonRef TReaderRun::ReadScalarInPlace(const char16_t*& p, const char16_t* end) {
  if (Root || p == end || Tok.LevelIndex >= TJsonTokenizer::MaxLevels - 1) return {};
  const char16_t c = *p;
  if (c == u'-' || (c >= u'0' && c <= u'9')) {
    const char16_t* stop = p;
    TJsonRef value = ReadNumber(p, end, stop);
    if (!value || (stop != end && HasClass(*stop, ccNumber))) return {};
    p = stop;
    return value;
  }
  if (c == u'"' || c == u'\'') {
    const char16_t* const close = PlainQuotedEnd(p, end);
    if (!close) return {};
    TJsonRef text = NewString(std::u16string_view(p + 1, static_cast<std::size_t>(close - p - 1)));
    p = close + 1;
    return text;
  }
  std::u16string_view literal;
  if (c == u't') {
    literal = u"true";
  } else if (c == u'f') {
    literal = u"false";
  } else if (c == u'n') {
    literal = u"null";
  } else {
    return {};
  }
  const auto left = static_cast<std::size_t>(end - p);
  if (left < literal.size() || std::u16string_view(p, literal.size()) != literal) return {};
  if (left > literal.size()) {
    const char16_t next = p[literal.size()];
    if (next >= 0x100 || HasClass(next, ccWordContinuation)) return {};
  }
  p += literal.size();
  return c == u'n' ? NewNull() : NewBoolean(c == u't');
}

// In a path, an index of at most nine digits closed by "]" is read in place into the
// level's PendingPosition, as the level opened for it would read it, and `p` moves
// past the "]". False, with `p` unchanged, for anything else.
bool TReaderRun::ReadIndexInPlace(TJsonTokenerLevel& level, const char16_t*& p, const char16_t* end) {
  if (Tok.LevelIndex >= TJsonTokenizer::MaxLevels - 1) return false;
  std::int32_t position = 0;
  const char16_t* digit = p;
  for (; digit < end && *digit >= u'0' && *digit <= u'9' && digit - p < 9; ++digit)
    position = position * 10 + (*digit - u'0');
  if (digit == p || digit == end || *digit != u']') return false;
  if (level.Pending) level.Pending.Reset();  // as the index value read by a level would replace it
  level.PendingPosition = position;
  p = digit + 1;
  return true;
}

// A malformed number token (1-2, 1.2.3, --1, -, 1e, 1e5.5) is read as the bare word
// it is: its text as a string in lenient mode, peBadCharacter in strict mode, so it
// never turns into a number made of part of its digits.
TStep TReaderRun::EndNumber(TJsonTokenerLevel& level, std::u16string_view token) {
  const char16_t* const tokenEnd = token.data() + token.size();
  const char16_t* stop = tokenEnd;
  level.Current = ReadNumber(token.data(), tokenEnd, stop);
  if (!level.Current || stop != tokenEnd) {
    if (Strict) return Fail(peBadCharacter);
    level.Current = NewString(token);
  }
  Await(level, psValueDone);
  return stReread;
}

// A path on an array root that starts with an integer names the element at that
// position, as "[position]" names it in an array member: the position waits in the
// level, the root is the array it is taken from, and the path goes on from the
// element (1.name, 0[2], 3(x)) or ends there.
TStep TReaderRun::StartAtPosition(TJsonTokenerLevel& level, std::u16string_view token) {
  std::int32_t position = 0;
  if (!NumberTokenPosition(token, position)) return Fail(peBadIndex);
  level.Current = Root;
  level.PendingPosition = position;
  level.State = psWord;
  return stReread;
}

// A reserved character ends the path element named in the token buffer. The value
// found so far becomes the container and stays the current value, but for a named
// member step, which replaces the current value at once: the reference moves into the
// container rather than being counted twice.
TStep TReaderRun::EndPathElement(TJsonTokenerLevel& level, char16_t c) {
  level.Owner = std::move(level.Container);
  const bool found = static_cast<bool>(level.Current);
  level.Container = found ? std::move(level.Current) : Root;
  TJsonValue* container = TJsonValue::Of(level.Container);
  const TJsonValueKind kind = container->ValueKind();
  const std::u16string_view name = kind == skObject ? Tok.TokenBuffer.ViewToFirstZero() : std::u16string_view();
  if (found && name.empty()) level.Current = level.Container;
  switch (kind) {
    case skObject:
      return ObjectStep(level, *container->ToTable(), name, c);
    case skArray:
      return ArrayStep(level, *container->ToArray(), c);
    case skMethod:
      return MethodStep(level, c);
    default:
      return stConsume;  // a scalar has no elements: the run ends unfinished
  }
}

TStep TReaderRun::ObjectStep(TJsonTokenerLevel& level, TJsonTableString& table, std::u16string_view name,
                             char16_t c) {
  if (!name.empty()) level.Current = table.GetMember(name);
  switch (c) {
    case u'.':
      level.State = psPathMember;
      return stConsume;
    case u'[':
      level.State = psPathArray;
      return stConsume;
    case u'(':
      level.State = psPathCall;
      return stConsume;
    default:
      break;
  }
  TJsonRef value;
  if (PutHere()) {
    table.PutMember(std::u16string(name), PutValue);
    value = PutValue;
  } else if (DeleteHere()) {
    table.DeleteMember(name, value);
  } else if (!name.empty() && (level.Current || !Create)) {
    value = std::move(level.Current);  // the member found above
  } else {
    if (!level.Current && Create) AddMember(table, level.Container, name, NewValueOfKind(CreateKind));
    value = table.GetMember(name);
  }
  level.Current = std::move(value);
  NoteLanding(level.Current);
  level.State = psValueDone;
  return stReread;
}

// Steps in an array: the "[]" form (no index) names the last element or appends,
// an index names the element at that position.
TStep TReaderRun::ArrayStep(TJsonTokenerLevel& level, TJsonArray& elements, char16_t c) {
  // A name is never looked up in an array: not on an array root (name), nor right
  // after an index (a[1]x).
  if (Tok.TokenBuffer.Length() != 0) return Fail(pePathNotObject);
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
          if (c == u'.' && !IsKindOf(level.Current, skObject)) return Fail(pePathNotObject);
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
    if (indexValue->ValueKind() != skInteger) return Fail(peBadIndex);
    const std::int64_t wide = indexValue->ToInteger();
    if (wide < 0 || wide > INT32_MAX) return Fail(peBadIndex);
    position = static_cast<std::int32_t>(wide);
  }
  level.Current = elements.GetElement(position);
  switch (c) {
    case u'(':
      level.State = psPathCall;
      return stConsume;
    case u'.':
      if (!level.Current) {
        if (!Create) return Fail(pePathNotObject);
        level.Current = NewObject();
        AddElement(elements, level.Container, position, level.Current);
      } else if (!IsKindOf(level.Current, skObject)) {
        return Fail(pePathNotObject);  // names are looked up in objects only, never called
      }
      Tok.TokenBuffer.Discard();
      return stConsume;
    case u'[':
      // A missing element before "[" is created at the indexed position, as the "."
      // form does with its object (a[5][0] puts the new array at position 5).
      if (!level.Current) {
        if (!Create) return Fail(pePathNotArray);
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
TStep TReaderRun::MethodStep(TJsonTokenerLevel& level, char16_t c) {
  const bool chained = c == u'.' || c == u'[' || c == u'(';
  if (!chained && PutHere()) return Fail(pePathNotMethod);
  const TJsonMethodProc method = TJsonValue::Of(level.Container)->ToMethod();
  const TJsonRef parameters = std::move(level.Pending);
  level.Current = nullptr;
  if (method) method(level.Owner, parameters, level.Current);
  switch (c) {
    case u'.':
      // Names are looked up in the call's result, which must be an object: never in
      // the root when the call leaves nothing.
      if (!IsKindOf(level.Current, skObject)) return Fail(pePathNotObject);
      Tok.TokenBuffer.Discard();
      return stConsume;
    case u'[':
      level.State = psPathArray;
      return stConsume;
    case u'(':
      level.State = psPathCall;
      return stConsume;
    default:
      level.State = psValueDone;
      return stReread;
  }
}

TStep TReaderRun::PathMember(TJsonTokenerLevel& level) {
  TJsonTableString* table = level.Container ? TJsonValue::Of(level.Container)->ToTable() : nullptr;
  if (!level.Current && Create && table) {
    level.Current = NewObject();
    AddMember(*table, level.Container, Tok.TokenBuffer.ViewToFirstZero(), level.Current);
  } else if (!level.Current || TJsonValue::Of(level.Current)->ValueKind() != skObject) {
    return Fail(pePathNotObject);
  }
  Tok.TokenBuffer.Discard();
  level.State = psWord;
  return stReread;
}

TStep TReaderRun::PathArray(TJsonTokenerLevel& level) {
  TJsonTableString* table = level.Container ? TJsonValue::Of(level.Container)->ToTable() : nullptr;
  if (!level.Current && Create && table) {
    level.Current = NewArray();
    AddMember(*table, level.Container, Tok.TokenBuffer.ViewToFirstZero(), level.Current);
  } else if (!level.Current || TJsonValue::Of(level.Current)->ValueKind() != skArray) {
    return Fail(pePathNotArray);
  }
  Tok.TokenBuffer.Discard();
  level.State = psIndexStart;
  return stReread;
}

TJsonRef TReaderRun::Run(std::u16string_view text) {
  const char16_t* const begin = text.data();
  const char16_t* const end = begin + text.size();
  const char16_t* p = begin;
  TJsonWriterString& buffer = Tok.TokenBuffer;
  TJsonTokenerLevel* level = &Tok.Levels[Tok.LevelIndex];
  bool terminatorConsumed = false;
  char16_t c = 0;
  TStep step = stConsume;

  for (;;) {
    c = p < end ? *p : u'\0';
  reread:
    switch (level->State) {
      case psSkipBlank:
        if (IsBlank(c)) {
          p = SkipBlanks(p + 1, end);
          continue;
        }
        if (c == u'/') {
          buffer.Discard();  // comment text is not kept
          level->State = psSlash;
          goto consume;
        }
        level->State = level->ResumeState;
        goto reread;

      case psValueStart:
      valueStart:
        switch (c) {
          case u'"':
          case u'\'':
            Tok.Quote = c;
            StartToken();
            level->State = psQuotedText;
            goto consume;
          case u'-':
          case u'0': case u'1': case u'2': case u'3': case u'4':
          case u'5': case u'6': case u'7': case u'8': case u'9':
            StartToken();
            if (c != u'-' && Tok.LevelIndex == 0 && RootKind == skObject) {
              level->State = psWord;  // 0 or 123 names a member of an object root
              goto reread;
            }
            if (Tok.LevelIndex == 0 && RootKind == skArray) {
              if (const char16_t* const tokenEnd = IntegerTokenEnd(p, end)) {
                step = StartAtPosition(*level, std::u16string_view(p, static_cast<std::size_t>(tokenEnd - p)));
                p = tokenEnd;
                c = p < end ? *p : u'\0';
                goto step;
              }
            }
            level->State = psNumeral;
            goto numeral;
          case u'N': case u'n':
            StartToken();
            Tok.LiteralPos = 0;
            level->State = psLiteralNull;
            goto reread;
          case u'F': case u'T': case u'f': case u't':
            StartToken();
            Tok.LiteralPos = 0;
            level->State = psLiteralBool;
            goto reread;
          case u'[':
            level->Current = NewArray();
            Await(*level, psElementStart);
            goto consume;
          case u'{':
            level->Current = NewObject();
            Await(*level, psNameStart);
            goto consume;
          case u'(':
            // A path that starts with "(" on a method root calls the root, with the
            // argument list closed by ")" as for any other call.
            if (Tok.LevelIndex == 0 && RootKind == skMethod) {
              level->Current = Root;
              level->State = psPathCall;
            }
            goto consume;
          default:
            StartToken();
            level->State = psWord;
            goto reread;
        }

      case psValueDone:
        if (Tok.LevelIndex == 0) {
          if (Root && c != 0 && !PathEndsAt(p, end)) Tok.ErrorCode = pePathLeftover;
          goto stop;
        }
        FinishedValue = std::move(level->Current);
        Tok.ClearLevel(Tok.LevelIndex);
        level = &Tok.Levels[--Tok.LevelIndex];
        goto reread;

      case psLiteralNull:
      case psLiteralBool: {
        const char16_t* literal = u"null";
        std::int32_t length = 4;
        if (level->State == psLiteralBool) {
          const char16_t first = Tok.LiteralPos == 0 ? c : buffer.Data()[0];
          if (first != u't') {
            literal = u"false";
            length = 5;
          } else {
            literal = u"true";
          }
        }
        if (Tok.LiteralPos < length) {
          if (c != literal[Tok.LiteralPos]) {
            level->State = psWord;  // a word that starts like a literal
            goto reread;
          }
          buffer.Append(c);
          ++Tok.LiteralPos;
          goto consume;
        }
        if (c >= 0x100 || HasClass(c, ccWordContinuation)) {
          buffer.Append(c);
          ++Tok.LiteralPos;
          level->State = psWord;
          goto consume;
        }
        level->Current = length == 4 && literal[0] == u'n' ? NewNull() : NewBoolean(literal[0] == u't');
        Complete(level);
        goto reread;
      }

      case psSlash:
        if (c == u'*') {
          level->State = psBlockComment;
        } else if (c == u'/') {
          level->State = psLineComment;
        } else {
          Tok.ErrorCode = peBadComment;
          goto stop;
        }
        goto consume;

      case psBlockComment:
        if (c == u'*') {
          level->State = psBlockCommentStar;
          goto consume;
        }
        if (c == 0) goto consume;
        do ++p;
        while (p < end && *p != u'*' && *p != 0);
        continue;

      case psLineComment:
        if (c == u'\n') {
          level->State = psSkipBlank;
          goto consume;
        }
        if (c == 0) goto consume;
        do ++p;
        while (p < end && *p != u'\n' && *p != 0);
        continue;

      case psBlockCommentStar:
        // Any run of stars before the "/" closes the comment: /* a **/ ends there.
        if (c == u'/') {
          level->State = psSkipBlank;
        } else if (c != u'*') {
          level->State = psBlockComment;
        }
        goto consume;

      case psQuotedText:
        if (c == Tok.Quote) {
          level->Current = NewString(buffer.View());
          Complete(level);
          goto consume;
        }
        if (c == u'\\') {
          level->ResumeState = psQuotedText;
          level->State = psBackslash;
          goto consume;
        }
        if (c == 0) {
          buffer.Append(c);
          goto consume;
        }
        {
          const char16_t* const run = p;
          p = ScanQuotedRun(p, end, static_cast<char16_t>(Tok.Quote));
          // A text without escapes, closed by its quote, becomes the value straight
          // from the document; otherwise the run joins the token.
          if (p < end && *p == Tok.Quote && buffer.Length() == 0) {
            level->Current = NewString(std::u16string_view(run, static_cast<std::size_t>(p - run)));
            Complete(level);
            if (!StepToToken(p, end, c)) continue;
            level->State = level->ResumeState;
            goto reread;
          }
          buffer.WriteChars(run, RunLength(run, p));
        }
        continue;

      case psBackslash:
        switch (c) {
          case u'b': buffer.Append(u'\b'); break;
          case u'f': buffer.Append(u'\f'); break;
          case u'n': buffer.Append(u'\n'); break;
          case u'r': buffer.Append(u'\r'); break;
          case u't': buffer.Append(u'\t'); break;
          case u'u':
          case u'x':
            Tok.CodeUnit = 0;
            Tok.LiteralPos = 0;
            level->State = c == u'u' ? psHex4 : psHex2;
            goto consume;
          default: buffer.Append(c); break;
        }
        level->State = level->ResumeState;
        goto consume;

      case psHex4:
      case psHex2: {
        const int digit = HexValue(c);
        if (digit < 0) {
          Tok.ErrorCode = peBadCharacter;
          goto stop;
        }
        const std::int32_t digits = level->State == psHex4 ? 4 : 2;
        Tok.CodeUnit = static_cast<std::uint16_t>(Tok.CodeUnit + (digit << (4 * (digits - 1 - Tok.LiteralPos))));
        if (++Tok.LiteralPos == digits) {
          if (Tok.CodeUnit == 0) TokenHasZero = true;
          buffer.Append(static_cast<char16_t>(Tok.CodeUnit));
          level->State = level->ResumeState;
        }
        goto consume;
      }

      case psWord:
        if (Root) {
          if (c >= 0x100 || !IsReserved(c)) {
            // The name runs to the next reserved character.
            const char16_t* const run = p;
            do ++p;
            while (p < end && (*p >= 0x100 || !IsReserved(*p)));
            buffer.WriteChars(run, RunLength(run, p));
            continue;
          }
          // The path's final step acts only on a path read to its end.
          if (c != 0 && !IsPathStep(c) && Tok.LevelIndex == 0 && !PathEndsAt(p, end)) {
            Tok.ErrorCode = pePathLeftover;
            goto stop;
          }
          step = EndPathElement(*level, c);
          goto step;
        }
        if (c >= 0x100) {
          buffer.Append(c);
          goto consume;
        } else {
          bool wordEnd = c == 0;
          if (!wordEnd && Tok.LevelIndex > 0 && (c == u',' || c == u']' || c == u'}')) {
            const TJsonParseState parent = Tok.Levels[Tok.LevelIndex - 1].State;
            wordEnd = (parent == psElementStore && c != u'}') || (parent == psMemberStore && c != u']');
          }
          if (!wordEnd) {
            if (c == u'\\') {
              level->ResumeState = psWord;
              level->State = psBackslash;
            } else {
              buffer.Append(c);
            }
            goto consume;
          }
          if (Strict) {
            Tok.ErrorCode = peBadCharacter;
            goto stop;
          }
          buffer.TrimTrailingBlanks();
          level->Current = NewString(TokenText());
          Await(*level, psValueDone);
          goto reread;
        }

      case psNumeral:
      numeral: {
        // A number token is the run of number characters from here, read in place.
        // The common case reads it once: a number that ends where the run ends.
        const char16_t* const run = p;
        {
          const char16_t* stop = p;
          TJsonRef value = ReadNumber(p, end, stop);
          if (value && (stop == end || !HasClass(*stop, ccNumber))) {
            level->Current = std::move(value);
            Complete(level);
            p = stop;
            // Every level Complete leaves awaits its next state after blanks.
            if (!SkipToToken(p, end, c)) continue;
            level->State = level->ResumeState;
            goto reread;
          }
        }
        do ++p;
        while (p < end && HasClass(*p, ccNumber));
        c = p < end ? *p : u'\0';
        step = EndNumber(*level, std::u16string_view(run, static_cast<std::size_t>(p - run)));
        goto step;
      }

      // The separator states are reached with blanks and comments behind them, so the
      // new level of an element or member value starts at its first character; the
      // common steps between them go straight to the next state.
      case psElementStart:
      elementStart:
        if (c == u']') {
          Complete(level);
          goto consume;
        }
        if (TJsonRef scalar = ReadScalarInPlace(p, end)) {
          TJsonValue::Of(level->Current)->ToArray()->AppendElement(std::move(scalar));
          Await(*level, psElementNext);
          if (!SkipToToken(p, end, c)) continue;
          level->State = psElementNext;
          goto reread;
        }
        if (c == u'[' && !Root && Tok.LevelIndex < TJsonTokenizer::MaxLevels - 2) {
          // An element array of scalars is read here in one loop, as the level opened
          // for it would read it. Where the loop meets anything else (a container, a
          // comment, an error), that level opens with the elements read so far and goes
          // on from there.
          TJsonRef inner = NewArray();
          TJsonArray& elements = *TJsonValue::Of(inner)->ToArray();
          TJsonParseState innerState = psElementStart;
          bool closed = false;
          if (StepToToken(p, end, c)) {
            for (;;) {
              if (c == u']') {
                closed = true;
                break;
              }
              TJsonRef scalar = ReadScalarInPlace(p, end);
              if (!scalar) break;
              elements.AppendElement(std::move(scalar));
              innerState = psElementNext;
              if (!SkipToToken(p, end, c)) break;
              if (c != u',' && c != u']') break;
              if (c == u',') {
                innerState = psElementStart;
                if (!StepToToken(p, end, c)) break;
              }
            }
          }
          if (closed) {
            TJsonValue::Of(level->Current)->ToArray()->AppendElement(std::move(inner));
            Await(*level, psElementNext);
            if (!StepToToken(p, end, c)) continue;
            level->State = psElementNext;
            goto elementNext;
          }
          Open(psElementStore);  // cannot fail below the last two levels
          level = &Tok.Levels[Tok.LevelIndex];
          level->Current = std::move(inner);
          Await(*level, innerState);
          continue;
        }
        if (!Open(psElementStore)) goto stop;
        level = &Tok.Levels[Tok.LevelIndex];
        level->State = psValueStart;
        goto valueStart;

      case psElementStore:
        TJsonValue::Of(level->Current)->ToArray()->AppendElement(std::move(FinishedValue));
        Await(*level, psElementNext);
        goto reread;

      case psElementNext:
      elementNext:
        if (c == u']') {
          Complete(level);
          goto consume;
        }
        if (c == u',') {
          if (StepToToken(p, end, c)) goto elementStart;
          Await(*level, psElementStart);
          continue;
        }
        Tok.ErrorCode = peArraySeparator;
        goto stop;

      case psNameStart:
      nameStart:
        if (c == u'}') {
          Complete(level);
          goto consume;
        }
        if (c == u'"' || c == u'\'') {
          Tok.Quote = c;
          StartToken();
          level->State = psQuotedName;
          if (const char16_t* const close = PlainQuotedEnd(p, end)) {
            // The name is the quoted text itself, as psQuotedName would find it.
            level->MemberKey = std::u16string_view(p + 1, static_cast<std::size_t>(close - p - 1));
            p = close;
            if (StepToToken(p, end, c)) goto nameColon;
            Await(*level, psNameColon);
            continue;
          }
          goto consume;
        }
        // Strict mode rejects every unquoted name, also one that starts at U+0100 or above.
        if ((c < 0x100 && IsReserved(c)) || Strict) {
          Tok.ErrorCode = peBadNameStart;
          goto stop;
        }
        StartToken();
        level->State = psBareName;
        goto reread;

      case psQuotedName:
        if (c == Tok.Quote) {
          KeepKey(*level, TokenText());
          if (StepToToken(p, end, c)) goto nameColon;
          Await(*level, psNameColon);
          continue;
        }
        if (c == u'\\') {
          level->ResumeState = psQuotedName;
          level->State = psBackslash;
          goto consume;
        }
        if (c == 0) {
          buffer.Append(c);
          goto consume;
        }
        {
          const char16_t* const run = p;
          p = ScanQuotedRun(p, end, static_cast<char16_t>(Tok.Quote));
          if (p < end && *p == Tok.Quote && buffer.Length() == 0) {
            level->MemberKey = std::u16string_view(run, static_cast<std::size_t>(p - run));
            if (StepToToken(p, end, c)) goto nameColon;
            Await(*level, psNameColon);
            continue;
          }
          buffer.WriteChars(run, RunLength(run, p));
        }
        continue;

      case psBareName:
        if (c == 0 || c == u':') {
          KeepKey(*level, TokenText());
          Await(*level, psNameColon);
          goto reread;
        }
        if (c == u'\\') {
          level->ResumeState = psBareName;
          level->State = psBackslash;
          goto consume;
        }
        buffer.Append(c);
        goto consume;

      case psNameColon:
      nameColon:
        if (c == u':') {
          if (StepToToken(p, end, c)) goto memberValue;
          Await(*level, psMemberValue);
          continue;
        }
        Tok.ErrorCode = peColonExpected;
        goto stop;

      case psMemberValue:
      memberValue:
        if (TJsonRef scalar = ReadScalarInPlace(p, end)) {
          StoreMember(*level, std::move(scalar));
          Await(*level, psMemberNext);
          if (!SkipToToken(p, end, c)) continue;
          level->State = psMemberNext;
          goto reread;
        }
        if (!Open(psMemberStore)) goto stop;
        level = &Tok.Levels[Tok.LevelIndex];
        level->State = psValueStart;
        goto valueStart;

      case psMemberStore:
        StoreMember(*level, std::move(FinishedValue));
        Await(*level, psMemberNext);
        goto reread;

      case psMemberNext:
        if (c == u'}') {
          Complete(level);
          goto consume;
        }
        if (c == u',') {
          if (StepToToken(p, end, c)) goto nameStart;
          Await(*level, psNameStart);
          continue;
        }
        Tok.ErrorCode = peMemberSeparator;
        goto stop;

      case psPathMember:
        step = PathMember(*level);
        goto step;

      case psPathArray:
        step = PathArray(*level);
        goto step;

      case psPathCall: {
        TJsonValue* method = level->Current ? TJsonValue::Of(level->Current) : nullptr;
        if (!method || method->ValueKind() != skMethod || !method->ToMethod()) {
          Tok.ErrorCode = pePathNotMethod;
          goto stop;
        }
        buffer.Discard();
        level->Pending = NewArray();
        level->State = psArgStart;
        goto reread;
      }

      case psIndexStart:
        if (c == u']') {
          level->State = psWord;
          goto consume;
        }
        if (ReadIndexInPlace(*level, p, end)) {
          if (buffer.Length() != 0) buffer.Discard();
          Await(*level, psWord);
          continue;
        }
        if (!Open(psIndexEnd)) goto stop;
        level = &Tok.Levels[Tok.LevelIndex];
        goto reread;

      case psIndexEnd:
        level->Pending = std::move(FinishedValue);
        buffer.Discard();
        Await(*level, psWord);
        if (c != u']') {
          Tok.ErrorCode = pePathNotArray;
          goto stop;
        }
        // An index that reads nothing (a missing member) names no element.
        if (!level->Pending) {
          Tok.ErrorCode = peBadIndex;
          goto stop;
        }
        goto consume;

      case psArgStart:
        if (c == u')') {
          level->State = psWord;
          goto consume;
        }
        if (!Open(psArgStore)) goto stop;
        level = &Tok.Levels[Tok.LevelIndex];
        goto reread;

      case psArgStore: {
        TJsonArray& arguments = *TJsonValue::Of(level->Pending)->ToArray();
        arguments.AppendElement(std::move(FinishedValue));
        buffer.Discard();
        if (c == u')') {
          if (arguments.ElementCount() == 1) level->Pending = arguments.GetElement(0);
          Await(*level, psWord);
          goto consume;
        }
        if (c == u',') {
          Await(*level, psArgStart);
          goto consume;
        }
        Tok.ErrorCode = pePathNotMethod;
        goto stop;
      }
    }
    // Every state above leaves through a goto or continue.

  step:
    if (step == stReread) goto reread;
    if (step == stStop) goto stop;
  consume:
    if (c == 0) {
      // The terminator: the end of the text, or a zero unit inside it.
      terminatorConsumed = true;
      if (Tok.LevelIndex != 0 || level->ResumeState != psValueDone) Tok.ErrorCode = peUnexpectedEnd;
      goto stop;
    }
    ++p;
  }

stop:
  // The tokenizer may outlive the text: a run that stops inside an object keeps copies
  // of the names that still view it.
  for (std::int32_t index = 0; index <= Tok.LevelIndex; ++index) {
    TJsonTokenerLevel& open = Tok.Levels[index];
    if (open.MemberKey.empty()) {
      open.MemberKey = {};
    } else if (open.MemberKey.data() != open.KeyCopy.data()) {
      KeepKey(open, open.MemberKey);
    }
  }
  Tok.Consumed = static_cast<std::size_t>(p - begin) + (terminatorConsumed ? 1 : 0);
  FinishedValue = nullptr;
  if (Tok.ErrorCode != peNone) return {};
  // A put or an ensure whose value did not land answers absent; the destructor takes
  // back what it made on its way.
  if (Create && !Landed) return {};
  return std::move(Tok.Levels[0].Current);
}

}  // namespace

TJsonRef TJsonValue::ParseWithTokenizer(TJsonTokenizer& tokenizer, std::u16string_view text, bool strict,
                                        const TJsonRef& root, TJsonPathOptions options, const TJsonRef& putValue,
                                        TJsonValueKind createKind) {
  tokenizer.Consumed = 0;
  tokenizer.ErrorCode = peNone;
  TReaderRun run(tokenizer, strict, root, options, putValue, createKind);
  TJsonRef result;
  try {
    result = run.Run(text);
  } catch (const std::length_error&) {
    // A text, list or member table that would pass what the engine holds: the text
    // does not read, as for any other fault in it.
    tokenizer.ErrorCode = peTooLong;
    return {};
  }
  if (!result || (options & poCallMethod) == 0) return result;
  // The final call: a method value at the end of the path is called with the value
  // it was found in as owner and the put value as parameters.
  TJsonValue* value = TJsonValue::Of(result);
  const TJsonMethodProc method = value->ValueKind() == skMethod ? value->ToMethod() : nullptr;
  if (!method) return result;
  TJsonRef callResult;
  method(tokenizer.Levels[0].Container, putValue, callResult);
  return callResult;
}

TJsonRef TJsonValue::ParseText(std::u16string_view text, bool strict, bool partial, const TJsonRef& root,
                               TJsonPathOptions options, const TJsonRef& putValue, TJsonValueKind createKind) {
  TJsonTokenizer tokenizer;
  TJsonRef result = ParseWithTokenizer(tokenizer, text, strict, root, options, putValue, createKind);
  if (tokenizer.ErrorCode != peNone) return {};
  if (!partial && !StoppedAtTerminator(text, tokenizer.Consumed)) return {};
  return result;
}

TJsonRef ParseJson(std::u16string_view text) {
  return TJsonValue::ParseText(text, false, true, TJsonRef(), poNone, TJsonRef(), skNull);
}

}  // namespace trellis
