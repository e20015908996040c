// The reader: parses documents and, given a root, evaluates paths against it (member
// and element steps, creation, put, delete and method calls).
//
// How it reads. A loop runs over the tokenizer's explicit stack of levels, one level
// for each array, object or path value being read; there is no recursion, so the
// 32-level limit, not the call stack, bounds the nesting. A level's State is the
// grammar rule it is in and the place where that rule goes on when a nested level
// closes; psSkipBlank skips blanks and comments and then enters ResumeState. Each
// rule is one function: the value start, quoted text and its escapes, numbers,
// literals, bare words, member names, arrays, objects, blanks and comments, path
// names and steps, indexes and call arguments. A token is read whole, scanning ahead
// in the text to its end, never one character per pass of the loop; a path's final
// step also looks ahead, acting only when the rest of the path is blank. A scalar
// element or member value of a document, an element array of such scalars, and an
// index that is a plain position need no level of their own: the level of their
// array, object or path reads them with the same functions and stores them. Every
// character is read a bounded number of times. Errors go through Fail; the terminator
// (the end of the text, or a zero unit in it) through EndAtTerminator.
//
// Ownership: the run holds FinishedValue, the value of the level that closed last,
// and the containers a put or an ensure made on its way, until its value lands;
// everything else lives in the tokenizer's levels or in the tree being built or walked.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/detail/CharClasses.h"
#include "trellis/model/detail/UnitLanes.h"
#include "trellis/reading/Reader.h"
#include "trellis/reading/detail/NumberToken.h"
#include "trellis/reading/detail/Tokenizer.h"

namespace trellis {

namespace {

using detail::IsDecimalDigit;

enum TCharClass : std::uint8_t {
  ccBlank = 1,             // skipped between tokens
  ccReserved = 2,          // ends a path name; cannot start an unquoted member name
  ccWordContinuation = 4,  // continues a word after a complete literal
  ccNumber = 8,            // may stand in a number token
};

struct TCharClasses {
  std::uint8_t Of[256] = {};
  constexpr TCharClasses() {
    for (char16_t c : std::u16string_view(u"\b\t\n\f\r ")) Of[c] |= ccBlank;
    Of[0] |= ccReserved;
    for (char16_t c : ReservedPathUnits) Of[c] |= ccReserved;
    Of[u'.'] |= ccWordContinuation;
    Of[u'_'] |= ccWordContinuation;
    for (int c = u'A'; c <= u'Z'; ++c) Of[c] |= ccWordContinuation;
    for (int c = u'a'; c <= u'z'; ++c) Of[c] |= ccWordContinuation;
    for (char16_t c : std::u16string_view(u"+-.Ee")) Of[c] |= ccNumber;
    for (int c = u'0'; c <= u'9'; ++c) Of[c] |= ccNumber;
  }
};
constexpr TCharClasses CharClasses;

inline bool HasClass(char16_t c, std::uint8_t mask) noexcept { return c < 256 && (CharClasses.Of[c] & mask) != 0; }
inline bool IsBlank(char16_t c) noexcept { return c <= u' ' && (CharClasses.Of[c] & ccBlank) != 0; }
inline bool IsReserved(char16_t c) noexcept { return HasClass(c, ccReserved); }
inline bool IsNumberStart(char16_t c) noexcept { return c == u'-' || IsDecimalDigit(c); }
// The dialect quotes with either quote, the standard mode with '"' only.
template <bool Standard>
inline bool IsQuote(char16_t c) noexcept {
  return c == u'"' || (!Standard && c == u'\'');
}
// Besides the space, standard JSON's blanks are the tab, LF and CR.
inline bool IsStandardBlank(char16_t c) noexcept { return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t'; }
// Everything but "[", "{" and "(" starts a scalar in a document.
inline bool StartsScalar(char16_t c) noexcept { return c != u'[' && c != u'{' && c != u'('; }

inline bool IsKindOf(const TJsonRef& value, TJsonValueKind kind) noexcept {
  return value && TJsonValue::Of(value)->ValueKind() == kind;
}

// Whether `c` is plain in a quoted text, neither its quote nor a backslash nor, in
// the dialect, a zero unit; in the standard mode no control U+0000..U+001F is.
template <bool Standard>
inline bool IsPlainQuoted(char16_t c, char16_t quote) noexcept {
  return c > u'\\' || (c != quote && c != u'\\' && (Standard ? c >= 0x20 : c != 0));
}

// The end of a run of plain characters in a quoted text that starts at `p`, whose
// first character is plain: the next character that is not, or `end`. With SSE2,
// eight units are compared at once; one at a time, units above the backslash are
// never special, so most take one comparison.
template <bool Standard>
inline const char16_t* ScanQuotedRun(const char16_t* p, const char16_t* end, char16_t quote) noexcept {
  ++p;
#if defined(__SSE2__)
  const __m128i quotes = _mm_set1_epi16(static_cast<short>(quote));
  const __m128i backslashes = _mm_set1_epi16(static_cast<short>(u'\\'));
  const __m128i zeros = _mm_setzero_si128();
  while (end - p >= 8) {
    const __m128i units = detail::LoadEightUnits(p);
    // The controls are the units that saturate to zero when 0x1F is taken off.
    const __m128i low = Standard ? _mm_subs_epu16(units, _mm_set1_epi16(0x1F)) : units;
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi16(units, quotes), _mm_cmpeq_epi16(units, backslashes)), _mm_cmpeq_epi16(low, zeros));
    const unsigned mask = detail::LaneBits(special);
    if (mask != 0) return p + std::countr_zero(mask) / 2;
    p += 8;
  }
#endif
  while (p < end && IsPlainQuoted<Standard>(*p, quote)) ++p;
  return p;
}

// The first non-blank character from `p` on, or `end`, by the dialect's blanks or
// the standard ones. Indentation is mostly runs of spaces, compared four units at a
// time.
template <bool Standard = false>
inline const char16_t* SkipBlankRun(const char16_t* p, const char16_t* end) noexcept {
  constexpr std::uint64_t FourSpaces = detail::LaneOnes * u' ';
  while (end - p >= 4 && detail::LoadFourUnits(p) == FourSpaces) p += 4;
  while (p < end && (Standard ? IsStandardBlank(*p) : IsBlank(*p))) ++p;
  return p;
}

// Where a bare word ends besides the terminator: in an array element at "," and "]",
// in a member value at "," and "}", at the top of a document nowhere else.
enum TWordEnd : std::uint8_t { weTerminator, weElement, weMember };

inline bool EndsWord(char16_t c, TWordEnd ends) noexcept {
  switch (ends) {
    case weElement: return c == 0 || c == u',' || c == u']';
    case weMember: return c == 0 || c == u',' || c == u'}';
    default: return c == 0;
  }
}

// True when nothing but blanks stands between `p` and the end of the text (its end
// or its first zero unit): the path has been read to its end.
inline bool PathEndsAt(const char16_t* p, const char16_t* end) noexcept {
  p = SkipBlankRun(p, end);
  return p == end || *p == 0;
}

// The characters after a path element that take the path on to a further step.
inline bool IsPathStep(char16_t c) noexcept { return c == u'.' || c == u'[' || c == u'('; }

// The end of the integer token at `p` (an optional "-" and digits) when the end of
// the text or a reserved character follows it, with its value as an element position
// in `position`: -1 when it is negative or above 2147483647 (never wrapped; -0 is 0).
// Null for any other token (1e5, 1-2).
inline const char16_t* IntegerTokenEnd(const char16_t* p, const char16_t* end, std::int32_t& position) noexcept {
  const bool negative = p < end && *p == u'-';
  const char16_t* q = negative ? p + 1 : p;
  const char16_t* const digits = q;
  std::uint64_t value = 0;
  for (; q < end && IsDecimalDigit(*q); ++q)
    if (value <= INT32_MAX) value = value * 10 + static_cast<std::uint64_t>(*q - u'0');
  if (q == digits || (q < end && !IsReserved(*q))) return nullptr;
  position = value > INT32_MAX || (negative && value != 0) ? -1 : static_cast<std::int32_t>(value);
  return q;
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

// The levels past the tokenizer's fixed ones, which only a standard run has; each is
// allocated on its own, so that a reference to a level stays valid while more are
// added.
template <bool Standard>
struct TLevelsPastFixed {};
template <>
struct TLevelsPastFixed<true> {
  std::vector<std::unique_ptr<TJsonTokenerLevel>> Levels;
};

// What a path step does with the character that ended it.
enum TStep { stConsume, stReread, stStop };

template <bool Standard>
class TReaderRun {
 public:
  TReaderRun(TJsonTokenizer& tokenizer, bool strict, const TJsonRef& root, TJsonPathOptions options,
             const TJsonRef& putValue, TJsonValueKind createKind, std::int32_t levelLimit = MaxLevels)
      : Tok(tokenizer),
        Strict(strict || Standard),
        LevelLimit(levelLimit),
        Root(root),
        RootKind(root ? TJsonValue::Of(root)->ValueKind() : skNull),
        Create((options & poCreatePath) != 0),
        Put((options & poPutValue) != 0),
        Delete((options & poDelete) != 0),
        PutValue(putValue),
        CreateKind(createKind) {}

  // A document run's open objects take the members they have read, whether the run
  // stopped or threw. A run whose value did not land takes back what it made on its
  // way, also when a method procedure or an allocation failure throws out of it.
  ~TReaderRun() {
    if (!Root) AddAllReadMembers();
    if (!MadeOnTheWay.empty() && !Landed) TakeBackMade();
  }

  TJsonRef Run(std::u16string_view text);

 private:
  // ---- the levels of the run
  // The dialect's runs keep to the fixed levels; a standard run may go past them.
  std::int32_t Limit() const noexcept {
    if constexpr (Standard) return LevelLimit;
    return MaxLevels;
  }
  TJsonTokenerLevel& LevelAt(std::int32_t index) noexcept {
    if constexpr (Standard)
      if (index >= MaxLevels) return *PastFixed.Levels[static_cast<std::size_t>(index - MaxLevels)];
    return Tok.Levels[index];
  }
  const TJsonTokenerLevel& LevelAt(std::int32_t index) const noexcept {
    return const_cast<TReaderRun*>(this)->LevelAt(index);
  }
  void EnsureLevel(std::int32_t index) {
    if constexpr (Standard) {
      if (index >= MaxLevels) {
        std::vector<std::unique_ptr<TJsonTokenerLevel>>& levels = PastFixed.Levels;
        while (static_cast<std::int32_t>(levels.size()) + MaxLevels <= index)
          levels.push_back(std::make_unique<TJsonTokenerLevel>());
        return;
      }
    }
    Tok.Levels.Ensure(index);
  }

  // ---- the cursor and the ways a run stops
  // The character at P; the end of the text reads as the terminator, a zero unit. In
  // the standard mode only the end of the text ends it: a zero unit is a character
  // that no rule takes.
  char16_t Peek() const noexcept { return P < End ? *P : u'\0'; }
  bool AtTerminator() const noexcept { return P == End || (!Standard && *P == 0); }
  // Every error stops the run here. In the standard mode a fault at the end of the
  // text is the text's end, whichever rule met it.
  bool Fail(TJsonParseError error) noexcept {
    if constexpr (Standard)
      if (P == End && error != peTooDeep) error = peUnexpectedEnd;
    Tok.ErrorCode = error;
    return false;
  }
  // The terminator at P is consumed: the run ends, well only where `complete` says the
  // value of level 0 is complete (a trailing comment), with peUnexpectedEnd otherwise.
  bool EndAtTerminator(bool complete) noexcept {
    TerminatorConsumed = true;
    return complete ? false : Fail(peUnexpectedEnd);
  }
  // The character at P is done with.
  bool Consume() noexcept {
    if (!AtTerminator()) {
      ++P;
      return true;
    }
    const TJsonTokenerLevel& level = LevelAt(Tok.LevelIndex);
    return EndAtTerminator(Tok.LevelIndex == 0 && level.ResumeState == psValueDone);
  }
  TStep StopWith(TJsonParseError error) noexcept {
    Fail(error);
    return stStop;
  }
  bool Apply(TStep step) noexcept { return step == stReread || (step == stConsume && Consume()); }

  // ---- blanks and comments
  // The standard mode has no comments and fewer blanks; the rule after the blanks
  // refuses a "/" there.
  bool SkipBlank(TJsonParseState awaited) {
    if constexpr (Standard) {
      P = SkipBlankRun<true>(P, End);
      return true;
    }
    if (P < End && IsBlank(*P)) P = SkipBlankRun(P + 1, End);
    return P == End || *P != u'/' || SkipComments(awaited);
  }
  bool SkipComments(TJsonParseState awaited);

  // ---- levels
  static void Await(TJsonTokenerLevel& level, TJsonParseState state) noexcept {
    level.ResumeState = state;
    level.State = psSkipBlank;
  }
  bool Open(TJsonParseState state);
  void CloseLevel() noexcept;
  void Finish(TJsonTokenerLevel& level);
  void StoreElement(TJsonTokenerLevel& level, TJsonRef value) {
    TJsonValue::Of(level.Current)->ToArray()->AppendElement(Lists(), std::move(value));
    Await(level, psElementNext);
  }
  // The object the level builds takes `value` under the name just read, copied once.
  // A document's object keeps its new members on the level until it closes, while
  // its table and they hold fewer than a table's most entries; a path's objects, on
  // which methods called on the way may act, take each member at once.
  [[gnu::always_inline]] void StoreMember(TJsonTokenerLevel& level, TJsonRef value) {
    TJsonTableString& table = *TJsonValue::Of(level.Current)->ToTable();
    const std::uint32_t hash = TJsonAvlEntry::NameHash(level.MemberKey);
    if (!Root && table.EntryCount() + level.UnaddedCount < TJsonAvlTree::MostEntries) [[likely]] {
      TJsonAvlEntry* const entry = TJsonAvlEntry::Make(Lists(), level.MemberKey, hash, value.Get());
      static_cast<void>(value.Detach());
      entry->GreaterChild = Unadded;
      Unadded = entry;
      ++level.UnaddedCount;
    } else {
      PutMemberAtOnce(level, table, hash, std::move(value));
    }
    level.MemberKey = {};
    Await(level, psMemberNext);
  }
  [[gnu::noinline]] void PutMemberAtOnce(TJsonTokenerLevel& level, TJsonTableString& table, std::uint32_t hash,
                                         TJsonRef value) {
    AddReadMembers(level);
    table.PutMember(Lists(), level.MemberKey, hash, std::move(value));
  }
  // The members the level's object has read go into its table. They are the newest
  // in Unadded: the level reads the innermost open object.
  void AddReadMembers(TJsonTokenerLevel& level) noexcept {
    if (level.UnaddedCount == 0) return;
    Unadded = TJsonValue::Of(level.Current)->ToTable()->AddEntries(Unadded, level.UnaddedCount);
    level.UnaddedCount = 0;
  }
  // Every open level's object takes the members it has read: the run stops, or throws.
  void AddAllReadMembers() noexcept;
  // A name read through the token buffer outlives the token: the level keeps a copy.
  static void KeepKey(TJsonTokenerLevel& level, std::u16string_view name) {
    level.KeyCopy.assign(name);
    level.MemberKey = level.KeyCopy;
  }

  // Where the run's values, members and slots come from, fixed at its first value: a
  // document's run fills a document arena of its own (detail/Arena.h), which the tree
  // it hands out takes over; a path's run takes the calling thread's pool lists, so
  // that what it adds to a tree is that tree's to free. Either way the values and
  // members it makes cost no thread-local lookup each.
  TBlockSource Lists() {
    if (!Source.Lists && !Source.Arena) Source = Root ? TBlockSource(TNodePool::Here()) : TBlockSource(Arena.Arena());
    return Source;
  }

  // ---- the token buffer
  // A new token: the buffer empties. Only an escape can put a zero unit into it,
  // so texts that end at their first zero are cut only when one was escaped.
  void StartToken() noexcept {
    if (Tok.TokenBuffer.Length() != 0) Tok.TokenBuffer.Discard();  // an empty one is already the empty text
    TokenHasZero = false;
  }
  std::u16string_view TokenText() const noexcept {
    return TokenHasZero ? Tok.TokenBuffer.ViewToFirstZero() : Tok.TokenBuffer.View();
  }

  // ---- values and tokens
  bool ValueStart(TJsonTokenerLevel& level);
  // The value of the level just opened for an element or member starts at P, the
  // blanks before it skipped.
  bool OpenedValue() {
    TJsonTokenerLevel& level = LevelAt(Tok.LevelIndex);
    level.State = psValueStart;
    return ValueStart(level);
  }
  TWordEnd WordEndHere() const noexcept;
  TJsonRef ReadScalar(TWordEnd ends);
  std::u16string_view ReadQuoted();
  std::u16string_view ReadEscapedQuoted(char16_t quote, const char16_t* run, const char16_t* stop);
  TJsonRef ReadQuotedValue();
  bool ReadEscape();
  TJsonRef ReadNumberValue();
  TJsonRef ReadStandardNumberValue();
  TJsonRef ReadMalformedNumber();
  std::u16string_view SpelledLiteral() const noexcept;
  std::u16string_view LiteralAt() const noexcept;
  TJsonRef ReadLiteral();
  TJsonRef ReadBareWord(TWordEnd ends);
  bool ReadName(TJsonTokenerLevel& level);
  bool ReadBareName(TJsonTokenerLevel& level);

  // ---- arrays and objects
  enum TElements { elClosed, elNeedsLevel, elStopped };
  TElements ReadElements(TJsonArray& elements, TJsonParseState& state, std::int32_t depth);
  bool ArrayLevel(TJsonTokenerLevel& level);
  bool ObjectLevel(TJsonTokenerLevel& level);

  // ---- paths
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
  bool StartAtPosition(TJsonTokenerLevel& level, std::int32_t position);
  bool PathName(TJsonTokenerLevel& level);
  TStep EndPathElement(TJsonTokenerLevel& level, char16_t c);
  TStep ObjectStep(TJsonTokenerLevel& level, TJsonTableString& table, std::u16string_view name, char16_t c);
  TStep ArrayStep(TJsonTokenerLevel& level, TJsonArray& elements, char16_t c);
  TStep MethodStep(TJsonTokenerLevel& level, char16_t c);
  bool EnterMember(TJsonTokenerLevel& level, TJsonValueKind kind, TJsonParseState next, TJsonParseError wrongKind);
  bool PathCall(TJsonTokenerLevel& level);
  bool IndexStart(TJsonTokenerLevel& level);
  bool IndexEnd(TJsonTokenerLevel& level);
  bool ArgStart(TJsonTokenerLevel& level);
  bool ArgStore(TJsonTokenerLevel& level);

  bool Step(TJsonTokenerLevel& level, TJsonParseState state);

  static constexpr std::int32_t MaxLevels = TJsonTokenizer::MaxLevels;

  TJsonTokenizer& Tok;
  const bool Strict;
  const std::int32_t LevelLimit;  // the standard mode's; the dialect's is MaxLevels
  [[no_unique_address]] TLevelsPastFixed<Standard> PastFixed;
  const TJsonRef& Root;
  const TJsonValueKind RootKind;
  const bool Create;
  const bool Put;
  const bool Delete;
  const TJsonRef& PutValue;
  const TJsonValueKind CreateKind;
  const char16_t* P = nullptr;    // the next character to read
  const char16_t* End = nullptr;  // the end of the text
  bool TerminatorConsumed = false;
  TJsonRef FinishedValue;        // the value of the level that closed last
  bool TokenHasZero = false;     // an escape put a zero unit into the current token
  bool Landed = false;           // see NoteLanding
  std::vector<TMadeOnTheWay> MadeOnTheWay;  // filled only with poCreatePath, in order
  TBlockSource Source;        // see Lists
  detail::TArenaRead Arena;  // a document run's, sealed with the root it hands out
  // The members that the open objects of a document have read and not yet added to
  // their tables, each open level's UnaddedCount of them: the newest first, each
  // linked through GreaterChild to the one read before it. An object closes before
  // the object it is in reads another member, so the innermost one's come first.
  TJsonAvlEntry* Unadded = nullptr;
};

// ---- blanks and comments ---------------------------------------------------------

// Comments from the "/" at P, with the blanks between them. A block comment ends at
// the first "*/" (any run of stars before the "/" closes it), a line comment after
// its LF. A "/" that opens no comment is an error; the terminator inside a comment
// ends the run, well only after the complete value of level 0.
template <bool Standard>
[[gnu::noinline]] bool TReaderRun<Standard>::SkipComments(TJsonParseState awaited) {
  const bool endsWell = Tok.LevelIndex == 0 && awaited == psValueDone;
  do {
    ++P;  // the "/"
    const char16_t opener = Peek();
    if (opener == u'*') {
      ++P;
      for (;;) {
        while (P < End && *P != u'*' && *P != 0) ++P;
        if (AtTerminator()) return EndAtTerminator(endsWell);
        while (P < End && *P == u'*') ++P;
        if (P < End && *P == u'/') break;
      }
    } else if (opener == u'/') {
      while (P < End && *P != u'\n' && *P != 0) ++P;
      if (AtTerminator()) return EndAtTerminator(endsWell);
    } else {
      return Fail(peBadComment);
    }
    P = SkipBlankRun(P + 1, End);  // past the comment's last character
  } while (P < End && *P == u'/');
  return true;
}

// ---- levels ------------------------------------------------------------------------

// The current level goes on in `state` once the new level above it is done; the new
// level starts over, awaiting a value. A document level was left cleared when it last
// closed (CloseLevel), and whatever it holds from a run that stopped is replaced
// before it is read: only its states start over.
template <bool Standard>
[[gnu::always_inline]] inline bool TReaderRun<Standard>::Open(TJsonParseState state) {
  if (Tok.LevelIndex >= Limit() - 1) return Fail(peTooDeep);
  LevelAt(Tok.LevelIndex).State = state;
  ++Tok.LevelIndex;
  if (Root) {
    Tok.ClearLevel(Tok.LevelIndex);
  } else {
    EnsureLevel(Tok.LevelIndex);
    Await(LevelAt(Tok.LevelIndex), psValueStart);
  }
  return true;
}

// The current level, whose value has moved out, closes: its parent is current again.
template <bool Standard>
inline void TReaderRun<Standard>::CloseLevel() noexcept {
  if (Root) {
    Tok.ClearLevel(Tok.LevelIndex);
  } else {
    // A document level holds no path references: only its own state starts over.
    TJsonTokenerLevel& level = LevelAt(Tok.LevelIndex);
    level.State = psSkipBlank;
    level.ResumeState = psValueStart;
    level.MemberKey = {};
  }
  --Tok.LevelIndex;
}

// The level's value (its Current) is complete. The value of an element or member goes
// straight into its array or object, whose store rule runs at once, and the level
// closes without passing through psValueDone; any other value awaits psValueDone.
template <bool Standard>
[[gnu::always_inline]] inline void TReaderRun<Standard>::Finish(TJsonTokenerLevel& level) {
  if (Tok.LevelIndex > 0) {
    TJsonTokenerLevel& parent = LevelAt(Tok.LevelIndex - 1);
    if (parent.State == psElementStore || parent.State == psMemberStore) {
      TJsonRef value = std::move(level.Current);
      CloseLevel();
      if (parent.State == psElementStore) {
        StoreElement(parent, std::move(value));
      } else {
        StoreMember(parent, std::move(value));
      }
      return;
    }
  }
  Await(level, psValueDone);
}

// Innermost first, as they stand in Unadded. Only open levels can hold members: each
// closed one added its own. A level that a standard run failed to allocate holds none.
template <bool Standard>
void TReaderRun<Standard>::AddAllReadMembers() noexcept {
  std::int32_t built = Tok.LevelIndex + 1;
  if constexpr (Standard) built = std::min(built, MaxLevels + static_cast<std::int32_t>(PastFixed.Levels.size()));
  for (std::int32_t index = built - 1; index >= 0; --index) AddReadMembers(LevelAt(index));
}

// ---- values and tokens ---------------------------------------------------------------

// The first character of the level's value, blanks skipped. Containers start their
// level's rule; a path name goes on in psWord; a scalar is read whole.
template <bool Standard>
bool TReaderRun<Standard>::ValueStart(TJsonTokenerLevel& level) {
  const char16_t c = Peek();
  switch (c) {
    case u'[':
      level.Current = NewValueOfKind(Lists(), skArray);
      Await(level, psElementStart);
      ++P;
      return true;
    case u'{':
      level.Current = NewValueOfKind(Lists(), skObject);
      Await(level, psNameStart);
      ++P;
      return true;
    case u'(':
      if constexpr (Standard) return Fail(peBadCharacter);
      // A "(" where a value starts is skipped. A path that starts with "(" on a method
      // root calls the root, with the argument list closed by ")" as for any other call.
      if (Tok.LevelIndex == 0 && RootKind == skMethod) {
        level.Current = Root;
        level.State = psPathCall;
      }
      ++P;
      return true;
    default: break;
  }
  if (Root) {
    // With a root, every word is a path name: also 0 or 123 at the start of a path on
    // an object root, and a word that starts like a literal (nullable).
    const bool name = IsNumberStart(c) ? c != u'-' && Tok.LevelIndex == 0 && RootKind == skObject
                                       : !IsQuote<Standard>(c) && LiteralAt().empty();
    if (name) {
      StartToken();
      // A name that starts with a whole literal takes the character after it, a "."
      // too: null.x is one name.
      const std::u16string_view literal = SpelledLiteral();
      if (!literal.empty()) {
        Tok.TokenBuffer.WriteChars(P, static_cast<std::int32_t>(literal.size() + 1));
        P += literal.size() + 1;
      }
      level.State = psWord;
      return true;
    }
    // A path on an array root that starts with an integer starts at that position.
    if (Tok.LevelIndex == 0 && RootKind == skArray && IsNumberStart(c)) {
      std::int32_t position = 0;
      if (const char16_t* const tokenEnd = IntegerTokenEnd(P, End, position)) {
        P = tokenEnd;
        return StartAtPosition(level, position);
      }
    }
  }
  level.Current = ReadScalar(WordEndHere());
  if (!level.Current) return false;
  Finish(level);
  return true;
}

// Where a bare word at the current level ends: decided by what the level's value is for.
template <bool Standard>
TWordEnd TReaderRun<Standard>::WordEndHere() const noexcept {
  if (Tok.LevelIndex == 0) return weTerminator;
  const TJsonParseState parent = LevelAt(Tok.LevelIndex - 1).State;
  return parent == psElementStore ? weElement : parent == psMemberStore ? weMember : weTerminator;
}

// The scalar that starts at P: quoted text, a number, a literal or, failing those, a
// bare word ending as `ends` says. Absent when the run stops inside it.
template <bool Standard>
[[gnu::always_inline]] inline TJsonRef TReaderRun<Standard>::ReadScalar(TWordEnd ends) {
  const char16_t c = Peek();
  if (IsQuote<Standard>(c)) return ReadQuotedValue();
  if (IsNumberStart(c)) return ReadNumberValue();
  if (TJsonRef literal = ReadLiteral()) return literal;
  return ReadBareWord(ends);
}

// The quoted text whose opening quote is at P; P moves past the closing quote. The
// text is a view of the document when it holds no escape, else the token buffer with
// the escapes read; null (data() null) when the run stops inside it.
template <bool Standard>
[[gnu::always_inline]] inline std::u16string_view TReaderRun<Standard>::ReadQuoted() {
  const char16_t quote = *P;
  const char16_t* const run = P + 1;
  const char16_t* close = run;
  if (close < End && IsPlainQuoted<Standard>(*close, quote)) close = ScanQuotedRun<Standard>(close, End, quote);
  if (close == End || *close != quote) return ReadEscapedQuoted(quote, run, close);
  P = close + 1;
  return std::u16string_view(run, static_cast<std::size_t>(close - run));
}

// The rest of a quoted text from `stop`, a backslash or the terminator, on: the
// text from `run` joins the token buffer with its escapes read. The terminator inside
// ends the run unfinished.
template <bool Standard>
[[gnu::noinline]] std::u16string_view TReaderRun<Standard>::ReadEscapedQuoted(char16_t quote, const char16_t* run,
                                                                              const char16_t* stop) {
  StartToken();
  P = stop;
  for (;;) {
    if (AtTerminator()) {
      EndAtTerminator(false);
      return {};
    }
    if (*P == quote) break;
    if (*P == u'\\') {
      Tok.TokenBuffer.WriteChars(run, RunLength(run, P));
      if (!ReadEscape()) return {};
      run = P;
      continue;
    }
    if constexpr (Standard)
      if (*P < 0x20) {
        Fail(peBadCharacter);  // a raw control
        return {};
      }
    P = ScanQuotedRun<Standard>(P, End, quote);
  }
  Tok.TokenBuffer.WriteChars(run, RunLength(run, P));
  ++P;
  return Tok.TokenBuffer.View();
}

// A string value keeps every zero unit its escapes made.
template <bool Standard>
[[gnu::always_inline]] inline TJsonRef TReaderRun<Standard>::ReadQuotedValue() {
  const std::u16string_view text = ReadQuoted();
  if (!text.data()) return {};
  return NewString(Lists(), text);
}

// The escape whose backslash is at P; the character it stands for joins the token
// buffer and P moves past it. \b \f \n \r \t, \u with four hex digits and \x with two
// give those units; a backslash before any other character gives that character.
// The standard mode knows \" \\ \/ \b \f \n \r \t and \u only.
template <bool Standard>
[[gnu::noinline]] bool TReaderRun<Standard>::ReadEscape() {
  ++P;
  const char16_t c = Peek();
  char16_t unit = c;
  if constexpr (Standard)
    if (c != u'"' && c != u'\\' && c != u'/' && c != u'b' && c != u'f' && c != u'n' && c != u'r' && c != u't' &&
        c != u'u')
      return Fail(peBadCharacter);
  switch (c) {
    case u'b': unit = u'\b'; break;
    case u'f': unit = u'\f'; break;
    case u'n': unit = u'\n'; break;
    case u'r': unit = u'\r'; break;
    case u't': unit = u'\t'; break;
    case u'u':
    case u'x': {
      const int digits = c == u'u' ? 4 : 2;
      std::uint32_t value = 0;
      for (int i = 0; i < digits; ++i) {
        ++P;
        const int digit = detail::HexDigitValue(Peek());
        if (digit < 0) return Fail(peBadCharacter);
        value = value << 4 | static_cast<std::uint32_t>(digit);
      }
      unit = static_cast<char16_t>(value);
      if (unit == 0) TokenHasZero = true;
      break;
    }
    case u'\0': return EndAtTerminator(false);
    default: break;
  }
  Tok.TokenBuffer.Append(unit);
  ++P;
  return true;
}

// The number token at P, the run of number characters there. A malformed one (1-2,
// 1.2.3, --1, -, 1e, 1e5.5) is read as the bare word it is: its text as a string in
// lenient mode, peBadCharacter in strict mode, so it never turns into a number made of
// part of its digits.
template <bool Standard>
[[gnu::always_inline]] inline TJsonRef TReaderRun<Standard>::ReadNumberValue() {
  if constexpr (Standard) return ReadStandardNumberValue();
  const char16_t* stop = P;
  TJsonRef value = ReadNumber(Lists(), P, End, stop);
  if (value && (stop == End || !HasClass(*stop, ccNumber))) {
    P = stop;
    return value;
  }
  return ReadMalformedNumber();
}

// A standard number: "-"? ("0" | [1-9] [0-9]*) ("." [0-9]+)? ([eE] [+-]? [0-9]+)?,
// read as an integer or a double; any other run of number characters, a leading
// zero, a bare point or a "-" without digits is peBadCharacter at its start.
template <bool Standard>
[[gnu::always_inline]] inline TJsonRef TReaderRun<Standard>::ReadStandardNumberValue() {
  const char16_t* stop = P;
  TJsonRef value = ReadNumberWithoutCurrency(Lists(), P, End, stop);
  if (value && (stop == End || !HasClass(*stop, ccNumber))) {
    // ReadNumber has checked the exponent; the whole part and the point remain.
    const char16_t* const digits = *P == u'-' ? P + 1 : P;
    const char16_t* p = digits;
    while (p < stop && IsDecimalDigit(*p)) ++p;
    const bool wholePart = p > digits && (*digits != u'0' || p == digits + 1);
    const bool fraction = p == stop || *p != u'.' || (p + 1 < stop && IsDecimalDigit(p[1]));
    if (wholePart && fraction) {
      P = stop;
      return value;
    }
  }
  Fail(peBadCharacter);
  return {};
}

template <bool Standard>
[[gnu::noinline]] TJsonRef TReaderRun<Standard>::ReadMalformedNumber() {
  const char16_t* const run = P;
  do ++P;
  while (P < End && HasClass(*P, ccNumber));
  if (Strict) {
    Fail(peBadCharacter);
    return {};
  }
  return NewString(Lists(), std::u16string_view(run, static_cast<std::size_t>(P - run)));
}

// The literal whose letters stand at P: null, true or false by the first letter;
// empty when they do not all stand there.
template <bool Standard>
[[gnu::always_inline]] inline std::u16string_view TReaderRun<Standard>::SpelledLiteral() const noexcept {
  std::u16string_view literal;
  switch (Peek()) {
    case u'n': literal = u"null"; break;
    case u't': literal = u"true"; break;
    case u'f': literal = u"false"; break;
    default: return {};
  }
  if (End - P < static_cast<std::ptrdiff_t>(literal.size())) return {};
  for (std::size_t at = 1; at < literal.size(); ++at)
    if (P[at] != literal[at]) return {};
  return literal;
}

// The literal at P: spelled out and not followed by a character that continues it
// into a word (true.x, null_1, null\u0100); empty when there is none.
template <bool Standard>
[[gnu::always_inline]] inline std::u16string_view TReaderRun<Standard>::LiteralAt() const noexcept {
  const std::u16string_view literal = SpelledLiteral();
  if (literal.empty() || End - P == static_cast<std::ptrdiff_t>(literal.size())) return literal;
  const char16_t next = P[literal.size()];
  return next >= 0x100 || HasClass(next, ccWordContinuation) ? std::u16string_view() : literal;
}

template <bool Standard>
[[gnu::always_inline]] inline TJsonRef TReaderRun<Standard>::ReadLiteral() {
  const std::u16string_view literal = LiteralAt();
  if (literal.empty()) return {};
  P += literal.size();
  return literal[0] == u'n' ? NewValueOfKind(Lists(), skNull) : NewBoolean(Lists(), literal[0] == u't');
}

// A bare word at P, up to where `ends` says, with its escapes read: a string of its
// text up to the first zero unit, trailing spaces, CR and LF dropped. Strict mode has
// no bare words: peBadCharacter at the word's end.
template <bool Standard>
[[gnu::noinline]] TJsonRef TReaderRun<Standard>::ReadBareWord(TWordEnd ends) {
  if constexpr (Standard) {
    Fail(peBadCharacter);  // at the word's first character
    return {};
  }
  StartToken();
  for (;;) {
    const char16_t c = Peek();
    if (c < 0x100 && EndsWord(c, ends)) break;
    if (c == u'\\') {
      if (!ReadEscape()) return {};
      continue;
    }
    Tok.TokenBuffer.Append(c);
    ++P;
  }
  if (Strict) {
    Fail(peBadCharacter);
    return {};
  }
  Tok.TokenBuffer.TrimTrailingBlanks();
  return NewString(Lists(), TokenText());
}

// A member name at P, kept whole in the level's MemberKey, zero units its escapes made
// included: quoted with either quote (only '"' in the standard mode), or, unless strict, unquoted up to
// the ":" (inner and trailing blanks kept, escapes read) when it does not start with a reserved character. Strict mode
// rejects every unquoted name, also one that starts at U+0100 or above.
template <bool Standard>
[[gnu::always_inline]] inline bool TReaderRun<Standard>::ReadName(TJsonTokenerLevel& level) {
  const char16_t c = Peek();
  if (!IsQuote<Standard>(c)) return ReadBareName(level);
  const std::u16string_view name = ReadQuoted();
  if (!name.data()) return false;
  if (name.data() == Tok.TokenBuffer.Data()) {
    KeepKey(level, Tok.TokenBuffer.View());
  } else {
    level.MemberKey = name;  // the name is the quoted text itself
  }
  return true;
}

template <bool Standard>
[[gnu::noinline]] bool TReaderRun<Standard>::ReadBareName(TJsonTokenerLevel& level) {
  const char16_t c = Peek();
  if ((c < 0x100 && IsReserved(c)) || Strict) return Fail(peBadNameStart);
  StartToken();
  for (;;) {
    const char16_t unit = Peek();
    if (unit == 0 || unit == u':') break;
    if (unit == u'\\') {
      if (!ReadEscape()) return false;
      continue;
    }
    Tok.TokenBuffer.Append(unit);
    ++P;
  }
  KeepKey(level, Tok.TokenBuffer.View());
  return true;
}

// ---- arrays and objects ------------------------------------------------------------

// The elements of an array whose level (or the level it would have) has index
// `depth`, from P on, in `state`: psElementStart (an element or "]" next) or
// psElementNext ("," or "]" next), blanks before P skipped. Elements that are
// document scalars are read and appended here; the reading stops at the "]" (Closed,
// P past it), at an element that needs a level of its own (NeedsLevel, P at it, in
// psElementStart): a container, any element of a path, or one too deep for a level;
// or where the run stops (Stopped).
template <bool Standard>
[[gnu::always_inline]] inline typename TReaderRun<Standard>::TElements TReaderRun<Standard>::ReadElements(
    TJsonArray& elements, TJsonParseState& state, std::int32_t depth) {
  bool separatorNext = state == psElementNext;
  for (;;) {
    char16_t c = Peek();
    if (separatorNext) {
      if (c != u',') {
        if (c != u']') {
          Fail(peArraySeparator);
          return elStopped;
        }
        ++P;
        return elClosed;
      }
      ++P;
      if (!SkipBlank(psElementStart)) return elStopped;
      c = Peek();
      if constexpr (Standard)
        if (c == u']') {
          Fail(peBadCharacter);  // no "]" after a ","
          return elStopped;
        }
    }
    if (c == u']') {
      ++P;
      return elClosed;
    }
    if (Root || !StartsScalar(c) || depth >= Limit() - 1) {
      state = psElementStart;
      return elNeedsLevel;
    }
    TJsonRef value = ReadScalar(weElement);
    if (!value) return elStopped;
    elements.AppendElement(Lists(), std::move(value));
    separatorNext = true;
    if (!SkipBlank(psElementNext)) return elStopped;
  }
}

// The level of an array, in psElementStart or psElementNext. An element that needs a
// level gets one; but an element array in a document is first read here, its
// elements through the same ReadElements, and gets its level only if it meets an
// element that needs one itself, with the elements read so far.
template <bool Standard>
bool TReaderRun<Standard>::ArrayLevel(TJsonTokenerLevel& level) {
  // What ReadElements reads: the level's own array, or an element array read here.
  TJsonArray* elements = TJsonValue::Of(level.Current)->ToArray();
  TJsonParseState* state = &level.State;
  std::int32_t depth = Tok.LevelIndex;
  TJsonRef inner;
  TJsonParseState innerState = psElementStart;
  for (;;) {
    const TElements read = ReadElements(*elements, *state, depth);
    if (read == elStopped) return false;
    if (inner) {
      if (read == elNeedsLevel) {
        // The element array needs its level after all: it goes on there.
        Open(psElementStore);  // cannot fail below the last two levels
        TJsonTokenerLevel& innerLevel = LevelAt(Tok.LevelIndex);
        innerLevel.Current = std::move(inner);
        innerLevel.State = innerState;
        return true;
      }
      StoreElement(level, std::move(inner));
      elements = TJsonValue::Of(level.Current)->ToArray();
      state = &level.State;
      depth = Tok.LevelIndex;
      if (!SkipBlank(psElementNext)) return false;
      level.State = psElementNext;
      continue;
    }
    if (read == elClosed) {
      Finish(level);
      return true;
    }
    if (Root || Peek() != u'[' || Tok.LevelIndex >= Limit() - 2) break;
    ++P;
    if (!SkipBlank(psElementStart)) return false;
    inner = NewValueOfKind(Lists(), skArray);
    elements = TJsonValue::Of(inner)->ToArray();
    innerState = psElementStart;
    state = &innerState;
    depth = Tok.LevelIndex + 1;
  }
  if (!Open(psElementStore)) return false;
  return OpenedValue();
}

// The level of an object, in psNameStart, psNameColon, psMemberValue or psMemberNext,
// blanks before P skipped. A member value that is a document scalar is read and
// stored here; any other opens its level.
template <bool Standard>
bool TReaderRun<Standard>::ObjectLevel(TJsonTokenerLevel& level) {
  TJsonParseState state = level.State;
  for (;;) {
    char16_t c = Peek();
    if (state == psMemberNext) {
      if (c != u',') {
        if (c != u'}') return Fail(peMemberSeparator);
        ++P;
        AddReadMembers(level);
        Finish(level);
        return true;
      }
      ++P;
      state = psNameStart;
      if (!SkipBlank(psNameStart)) return false;
      c = Peek();
      if constexpr (Standard)
        if (c == u'}') return Fail(peBadNameStart);  // no "}" after a ","
    }
    if (state == psNameStart) {
      if (c == u'}') {
        ++P;
        AddReadMembers(level);
        Finish(level);
        return true;
      }
      if (!ReadName(level)) return false;
      state = psNameColon;
      if (!SkipBlank(psNameColon)) return false;
      c = Peek();
    }
    if (state == psNameColon) {
      if (c != u':') return Fail(peColonExpected);
      ++P;
      state = psMemberValue;
      if (!SkipBlank(psMemberValue)) return false;
      c = Peek();
    }
    // psMemberValue
    if (Root || !StartsScalar(c) || Tok.LevelIndex >= Limit() - 1) {
      if (!Open(psMemberStore)) return false;
      return OpenedValue();
    }
    TJsonRef value = ReadScalar(weMember);
    if (!value) return false;
    StoreMember(level, std::move(value));
    state = psMemberNext;
    if (!SkipBlank(psMemberNext)) return false;
  }
}

// ---- paths -------------------------------------------------------------------------

// The member is recorded before it is added, so that a failing add leaves nothing to take back.
template <bool Standard>
void TReaderRun<Standard>::AddMember(TJsonTableString& table, const TJsonRef& container, std::u16string_view name,
                                     const TJsonRef& made) {
  MadeOnTheWay.push_back({container, made, std::u16string(name), table.FindEntry(name, fmExact) != nullptr});
  table.PutMember(std::u16string(name), made);
}

// A position the list cannot hold throws std::length_error, with nothing stored.
template <bool Standard>
void TReaderRun<Standard>::AddElement(TJsonArray& elements, const TJsonRef& container, std::int32_t position,
                                      const TJsonRef& made) {
  MadeOnTheWay.push_back({container, made, {}, false, position, elements.ElementCount()});
  elements.PutElement(position, made);
}

// Newest first, each container loses what the run made in it, where it still holds
// that: a method called on the way may have changed the tree since.
template <bool Standard>
void TReaderRun<Standard>::TakeBackMade() noexcept {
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

// A path on an array root that starts with an integer names the element at that
// position, as "[position]" names it in an array member: the position waits in the
// level, the root is the array it is taken from, and the path goes on from the
// element (1.name, 0[2], 3(x)) or ends there.
template <bool Standard>
bool TReaderRun<Standard>::StartAtPosition(TJsonTokenerLevel& level, std::int32_t position) {
  if (position < 0) return Fail(peBadIndex);
  level.Current = Root;
  level.PendingPosition = position;
  level.State = psWord;
  return true;
}

// A path name: the run of characters up to the next reserved one joins the token
// buffer, and the reserved character ends the path element.
template <bool Standard>
bool TReaderRun<Standard>::PathName(TJsonTokenerLevel& level) {
  const char16_t* const run = P;
  const char16_t* stop = P;
  while (stop < End && (*stop >= 0x100 || !IsReserved(*stop))) ++stop;
  P = stop;
  if (stop != run) Tok.TokenBuffer.WriteChars(run, RunLength(run, stop));
  // The path's final step acts only on a path read to its end.
  const char16_t c = Peek();
  if (c != 0 && !IsPathStep(c) && Tok.LevelIndex == 0 && !PathEndsAt(P, End)) return Fail(pePathLeftover);
  return Apply(EndPathElement(level, c));
}

// A reserved character ends the path element named in the token buffer. The value
// found so far becomes the container and stays the current value, but for a named
// member step, which replaces the current value at once: the reference moves into the
// container rather than being counted twice.
template <bool Standard>
TStep TReaderRun<Standard>::EndPathElement(TJsonTokenerLevel& level, char16_t c) {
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

template <bool Standard>
TStep TReaderRun<Standard>::ObjectStep(TJsonTokenerLevel& level, TJsonTableString& table, std::u16string_view name,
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
template <bool Standard>
TStep TReaderRun<Standard>::ArrayStep(TJsonTokenerLevel& level, TJsonArray& elements, char16_t c) {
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
          if (c == u'.' && !IsKindOf(level.Current, skObject)) return StopWith(pePathNotObject);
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
    if (indexValue->ValueKind() != skInteger) return StopWith(peBadIndex);
    const std::int64_t wide = indexValue->ToInteger();
    if (wide < 0 || wide > INT32_MAX) return StopWith(peBadIndex);
    position = static_cast<std::int32_t>(wide);
  }
  level.Current = elements.GetElement(position);
  switch (c) {
    case u'(':
      level.State = psPathCall;
      return stConsume;
    case u'.':
      if (!level.Current) {
        if (!Create) return StopWith(pePathNotObject);
        level.Current = NewObject();
        AddElement(elements, level.Container, position, level.Current);
      } else if (!IsKindOf(level.Current, skObject)) {
        return StopWith(pePathNotObject);  // names are looked up in objects only, never called
      }
      Tok.TokenBuffer.Discard();
      return stConsume;
    case u'[':
      // A missing element before "[" is created at the indexed position, as the "."
      // form does with its object (a[5][0] puts the new array at position 5).
      if (!level.Current) {
        if (!Create) return StopWith(pePathNotArray);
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
template <bool Standard>
TStep TReaderRun<Standard>::MethodStep(TJsonTokenerLevel& level, char16_t c) {
  const bool chained = c == u'.' || c == u'[' || c == u'(';
  if (!chained && PutHere()) return StopWith(pePathNotMethod);
  const TJsonMethodProc method = TJsonValue::Of(level.Container)->ToMethod();
  const TJsonRef parameters = std::move(level.Pending);
  level.Current = nullptr;
  if (method) method(level.Owner, parameters, level.Current);
  switch (c) {
    case u'.':
      // Names are looked up in the call's result, which must be an object: never in
      // the root when the call leaves nothing.
      if (!IsKindOf(level.Current, skObject)) return StopWith(pePathNotObject);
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

// After the "." (an object, `kind`) or the "[" (an array) that followed a name: the
// member found must be of that kind; with poCreatePath a missing one is made in the
// object it is missing from. The path goes on in `next` with a fresh name.
template <bool Standard>
[[gnu::always_inline]] inline bool TReaderRun<Standard>::EnterMember(TJsonTokenerLevel& level, TJsonValueKind kind,
                                                                     TJsonParseState next, TJsonParseError wrongKind) {
  TJsonTableString* table = level.Container ? TJsonValue::Of(level.Container)->ToTable() : nullptr;
  if (!level.Current && Create && table) {
    level.Current = NewValueOfKind(kind);
    AddMember(*table, level.Container, Tok.TokenBuffer.ViewToFirstZero(), level.Current);
  } else if (!IsKindOf(level.Current, kind)) {
    return Fail(wrongKind);
  }
  Tok.TokenBuffer.Discard();
  level.State = next;
  return true;
}

template <bool Standard>
bool TReaderRun<Standard>::PathCall(TJsonTokenerLevel& level) {
  TJsonValue* method = level.Current ? TJsonValue::Of(level.Current) : nullptr;
  if (!method || method->ValueKind() != skMethod || !method->ToMethod()) return Fail(pePathNotMethod);
  Tok.TokenBuffer.Discard();
  level.Pending = NewArray();
  level.State = psArgStart;
  return true;
}

// The index between "[" and "]": "]" at once is the "[]" form; an integer token that
// "]" closes at once is a position, kept in PendingPosition without a level (the
// element step takes it as it takes an integer index value); anything else is a value
// read at a new level.
template <bool Standard>
bool TReaderRun<Standard>::IndexStart(TJsonTokenerLevel& level) {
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

template <bool Standard>
bool TReaderRun<Standard>::IndexEnd(TJsonTokenerLevel& level) {
  level.Pending = std::move(FinishedValue);
  Tok.TokenBuffer.Discard();
  Await(level, psWord);
  if (Peek() != u']') return Fail(pePathNotArray);
  // An index that reads nothing (a missing member) names no element.
  if (!level.Pending) return Fail(peBadIndex);
  ++P;
  return true;
}

template <bool Standard>
bool TReaderRun<Standard>::ArgStart(TJsonTokenerLevel& level) {
  if (Peek() == u')') {
    level.State = psWord;
    ++P;
    return true;
  }
  return Open(psArgStore);
}

template <bool Standard>
bool TReaderRun<Standard>::ArgStore(TJsonTokenerLevel& level) {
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

// ---- the loop --------------------------------------------------------------------

// The rule of the level's state, blanks before it skipped; false when the run stops.
template <bool Standard>
[[gnu::always_inline]] inline bool TReaderRun<Standard>::Step(TJsonTokenerLevel& level, TJsonParseState state) {
  switch (state) {
    case psValueStart: return ValueStart(level);
    case psValueDone:
      if (Tok.LevelIndex == 0) {
        // The run's value is complete; a path must have been read to its end.
        if (Root && !AtTerminator() && !PathEndsAt(P, End)) Fail(pePathLeftover);
        return false;
      }
      FinishedValue = std::move(level.Current);
      CloseLevel();
      return true;
    case psElementStart:
    case psElementNext: return ArrayLevel(level);
    case psElementStore: StoreElement(level, std::move(FinishedValue)); return true;
    case psNameStart:
    case psNameColon:
    case psMemberValue:
    case psMemberNext: return ObjectLevel(level);
    case psMemberStore: StoreMember(level, std::move(FinishedValue)); return true;
    case psWord: return PathName(level);
    case psPathMember: return EnterMember(level, skObject, psWord, pePathNotObject);
    case psPathArray: return EnterMember(level, skArray, psIndexStart, pePathNotArray);
    case psPathCall: return PathCall(level);
    case psIndexStart: return IndexStart(level);
    case psIndexEnd: return IndexEnd(level);
    case psArgStart: return ArgStart(level);
    case psArgStore: return ArgStore(level);
    case psSkipBlank: break;  // Run skips the blanks and steps in the awaited state
  }
  return false;
}

template <bool Standard>
[[gnu::always_inline]] inline TJsonRef TReaderRun<Standard>::Run(std::u16string_view text) {
  const char16_t* const begin = text.data();
  P = begin;
  End = begin + text.size();
  for (;;) {
    TJsonTokenerLevel& level = LevelAt(Tok.LevelIndex);
    TJsonParseState state = level.State;
    if (state == psSkipBlank) {
      if (!SkipBlank(level.ResumeState)) break;
      state = level.State = level.ResumeState;
    }
    if (!Step(level, state)) break;
  }
  // The tokenizer may outlive the text: a run that stops inside an object keeps copies
  // of the names that still view it.
  for (std::int32_t index = 0; index <= Tok.LevelIndex; ++index) {
    TJsonTokenerLevel& open = LevelAt(index);
    if (open.MemberKey.empty()) {
      open.MemberKey = {};
    } else if (open.MemberKey.data() != open.KeyCopy.data()) {
      KeepKey(open, open.MemberKey);
    }
  }
  Tok.Consumed = static_cast<std::size_t>(P - begin) + (TerminatorConsumed ? 1 : 0);
  FinishedValue = nullptr;
  if (Tok.ErrorCode != peNone) return {};
  // A put or an ensure whose value did not land answers absent; the destructor takes
  // back what it made on its way.
  if (Create && !Landed) return {};
  TJsonRef result = std::move(LevelAt(0).Current);
  if (!Root) Arena.End(TJsonValue::Of(result));
  return result;
}

// The run over `text` from a tokenizer set to start. A text, list or member table
// that would pass what the engine holds stops it: the text does not read, as for any
// other fault in it.
template <bool Standard>
[[gnu::always_inline]] inline TJsonRef RunOver(TReaderRun<Standard>& run, TJsonTokenizer& tokenizer,
                                               std::u16string_view text) {
  try {
    return run.Run(text);
  } catch (const std::length_error&) {
    tokenizer.ErrorCode = peTooLong;
    return {};
  }
}

}  // namespace

TJsonRef TJsonValue::ParseWithTokenizer(TJsonTokenizer& tokenizer, std::u16string_view text, bool strict,
                                        const TJsonRef& root, TJsonPathOptions options, const TJsonRef& putValue,
                                        TJsonValueKind createKind) {
  tokenizer.Consumed = 0;
  tokenizer.ErrorCode = peNone;
  TReaderRun<false> run(tokenizer, strict, root, options, putValue, createKind);
  TJsonRef result = RunOver(run, tokenizer, text);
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

TJsonRef ReadStandardDocument(TJsonTokenizer& tokenizer, std::u16string_view text, std::int32_t levelLimit) {
  tokenizer.Consumed = 0;
  tokenizer.ErrorCode = peNone;
  const TJsonRef none;  // the run keeps a reference to its root and put value
  TReaderRun<true> run(tokenizer, true, none, poNone, none, skNull, levelLimit);
  return RunOver(run, tokenizer, text);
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
