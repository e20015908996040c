// The reader's rules: one run, TReaderRun, over UTF-16 units or UTF-8 bytes, that
// parses documents, reports their events or, given a root, evaluates paths against it
// (member and element steps, creation, put, delete and method calls). Private to the
// reader: included by Parser.cpp (the runs over UTF-16 units), ByteReading.cpp (the
// document runs over bytes) and EventParser.cpp (the event run), each of which
// instantiates only the runs it reads with, so that the compiler weighs the inlining
// of each run's rules against few runs. Everything here has internal linkage in each.
//
// This header holds the run and the document rules, in the order a read meets them:
// the entry points, the loop over the levels, values, arrays and objects, then the
// tokens (quoted texts, numbers, literals, words and names) and blanks and comments.
// The character classes and the scans over the text they use are in ReaderScan.h;
// the path rules are in ReaderPaths.h.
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
// step also looks ahead, acting only when the rest of the path is blanks and comments. A scalar
// element or member value of a document, an element array of such scalars, and an
// index that is a plain position need no level of their own: the level of their
// array, object or path reads them with the same functions and stores them. Every
// character is read a bounded number of times. Errors go through Fail; the terminator
// (the end of the text, or a zero unit in it) through EndAtTerminator.
//
// A run that stops where its text ends between two tokens leaves its levels in the
// states that the next token is read in: a run over the rest of the text, on the same
// tokenizer, goes on there as one run over the whole text would.
//
// Ownership: the run holds FinishedValue, the value of the level that closed last,
// and a record of the containers a put or an ensure made on its way, to take them
// back when the path's text turns out not to read; everything else lives in the
// tokenizer's levels or in the tree being built or walked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/Utf8.h"
#include "trellis/model/detail/Access.h"
#include "trellis/model/detail/CharClasses.h"
#include "trellis/reading/EventParser.h"
#include "trellis/reading/Reader.h"
#include "trellis/reading/detail/NumberToken.h"
#include "trellis/reading/detail/ReaderScan.h"
#include "trellis/reading/detail/Tokenizer.h"

namespace trellis {

namespace {

// The levels past the tokenizer's fixed ones, which only a standard run has; each is
// allocated on its own, so that a reference to a level stays valid while more are
// added.
template <bool Standard>
struct TLevelsPastFixed {};
template <>
struct TLevelsPastFixed<true> {
  std::vector<std::unique_ptr<TJsonTokenerLevel>> Levels;
};

// What a run that evaluates paths holds besides what a document run does: its root,
// its options and the record of what it made on its way. Only the dialect's runs over
// units evaluate paths; they alone take the whole state, from ReaderPaths.h.
template <bool Paths>
struct TPathState;
template <>
struct TPathState<false> {};

// What a path step does with the character that ended it.
enum TPathStepEnd { stConsume, stReread, stStop };

// The reader's one run, over UTF-16 units or UTF-8 bytes (Unit char16_t or char8_t),
// building values or calling an event sink (Events). Event runs read the standard mode
// only; paths are read by the dialect over units, and only its runs compile the path
// rules (ReaderPaths.h): the others never have a root. A run over bytes reads the same
// document as a run over their UTF-16 conversion (see Utf8.h): each text and name is
// converted as it is read, in runs that end at ASCII characters, where the conversion
// of the whole text ends a sequence too; a character is tested by its code point where
// a test needs more than its first byte (a literal followed by one from U+0100 up,
// LiteralAt). An event run may stop where its text ends before the document does and go
// on over the next piece (see TJsonEventParser): it then stops at the start of the
// token it was in, having reported nothing of it, with every level in the state that
// reads on from there.
template <bool Standard, typename Unit = char16_t, bool Events = false>
class TReaderRun {
  static_assert(Standard || !Events, "the dialect is read into values");
  static constexpr bool Wide = sizeof(Unit) == 2;
  static constexpr bool Paths = !Standard && Wide;
  // What reading a scalar gives: its value, or for events whether the run goes on.
  using TScalar = std::conditional_t<Events, bool, TJsonRef>;

 public:
  // A run that reads a document; the standard mode's with at most `levelLimit` levels.
  TReaderRun(TJsonTokenizer& tokenizer, bool strict, std::int32_t levelLimit = MaxLevels) requires(!Paths)
      : Tok(tokenizer), Strict(strict || Standard), LevelLimit(levelLimit) {}
  // The dialect's run over units: with a root, it evaluates the path its text spells
  // against the root as `options` say; without one, it reads a document.
  TReaderRun(TJsonTokenizer& tokenizer, bool strict, const TJsonRef& root, TJsonPathOptions options,
             const TJsonRef& putValue, TJsonValueKind createKind) requires Paths
      : Tok(tokenizer),
        Strict(strict),
        LevelLimit(MaxLevels),
        Path(root, options, putValue, createKind) {}

  // A document run's open objects take the members they have read, whether the run
  // stopped or threw; a path's run may take back what it made (TakeBackUnread).
  ~TReaderRun() {
    if (!HasRoot()) AddAllReadMembers();
    if constexpr (Paths) TakeBackUnread();
  }

  TJsonRef Run(std::u16string_view text) requires(sizeof(Unit) == 2);
  TJsonRef Run(std::u8string_view text) requires(sizeof(Unit) == 1 && !Events);
  // An event run over the next piece: `text` goes on from where the last one stopped;
  // `final` says that no more follows. Answers where the run stopped in `text`.
  std::size_t Resume(std::u8string_view text, bool final, TJsonEventSink& sink) requires Events;
  bool Suspended() const noexcept { return SuspendedHere; }
  bool SinkStopped() const noexcept { return StoppedBySink; }
  bool Done() const noexcept { return Tok.LevelIndex == 0 && LevelAt(0).State == psValueDone; }

 private:
  // ---- the loop
  bool Step(TJsonTokenerLevel& level, TJsonParseState state);
  void Loop();
  // Whether the run evaluates a path: only a dialect run over units may.
  bool HasRoot() const noexcept {
    if constexpr (Paths) return static_cast<bool>(Path.Root);
    return false;
  }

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

  // ---- levels
  static void Await(TJsonTokenerLevel& level, TJsonParseState state) noexcept {
    level.ResumeState = state;
    level.State = psSkipBlank;
  }
  bool Open(TJsonParseState state);
  void CloseLevel() noexcept;
  void Finish(TJsonTokenerLevel& level);
  void StoreElement(TJsonTokenerLevel& level, TScalar value) {
    if constexpr (!Events)
      detail::access::AppendElement(*TJsonValue::Of(level.Current)->ToArray(), Lists(), std::move(value));
    Await(level, psElementNext);
  }
  // The object the level builds takes `value` under the name just read, copied once.
  // A document's object keeps its new members on the level until it closes, while
  // its table and they hold fewer than a table's most entries; a path's objects, on
  // which methods called on the way may act, take each member at once.
  [[gnu::always_inline]] void StoreMember(TJsonTokenerLevel& level, TScalar value) {
    if constexpr (Events) {
      static_cast<void>(value);
    } else {
      TJsonTableString& table = *TJsonValue::Of(level.Current)->ToTable();
      const std::uint32_t hash = TJsonAvlEntry::NameHash(level.MemberKey);
      if (!HasRoot() && table.EntryCount() + level.UnaddedCount < TJsonAvlTree::MostEntries) [[likely]] {
        TJsonAvlEntry* const entry = detail::access::MakeEntry(Lists(), level.MemberKey, hash, value.Get());
        static_cast<void>(value.Detach());
        entry->GreaterChild = Unadded;
        Unadded = entry;
        ++level.UnaddedCount;
      } else {
        PutMemberAtOnce(level, table, hash, std::move(value));
      }
      level.MemberKey = {};
    }
    Await(level, psMemberNext);
  }
  [[gnu::noinline]] void PutMemberAtOnce(TJsonTokenerLevel& level, TJsonTableString& table, std::uint32_t hash,
                                         TJsonRef value) {
    AddReadMembers(level);
    detail::access::PutMember(table, Lists(), level.MemberKey, hash, std::move(value));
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
  // document's run over a text long enough (TArena::ForRead) fills a document arena of
  // its own (detail/Arena.h), which the tree it hands out takes over; a path's run
  // takes the calling thread's pool lists, so that what it adds to a tree is that
  // tree's to free, and so does a short document's. Either way the values and members
  // it makes cost no thread-local lookup each.
  detail::TBlockSource Lists() {
    if (!Source.Lists && !Source.Arena)
      Source = Arenas ? detail::TBlockSource(Arena.Arena()) : detail::TBlockSource(detail::TNodePool::Here());
    return Source;
  }
  // The value a document's run hands out takes its arena over.
  TJsonRef HandOut(TJsonRef root) noexcept {
    if (!HasRoot()) Arena.End(TJsonValue::Of(root));
    return root;
  }

  // ---- the cursor and the ways a run stops
  // The character at P; the end of the text reads as the terminator, a zero unit. In
  // the standard mode only the end of the text ends it: a zero unit is a character
  // that no rule takes.
  Unit Peek() const noexcept { return P < End ? *P : Unit{0}; }
  bool AtTerminator() const noexcept { return P == End || (!Standard && *P == 0); }
  // Every error stops the run here. In the standard mode a fault at the end of the
  // text is the text's end, whichever rule met it; over bytes, a fault at a byte that
  // starts no well-formed sequence is that byte. An event run whose piece ends at the
  // fault, or inside the sequence there, stops to go on over the next piece instead:
  // what follows decides.
  bool Fail(TJsonParseError error) noexcept {
    if constexpr (Events)
      if (!Final && (P == End || SequenceCutAt(P))) return Suspend();
    if constexpr (!Wide && Standard)
      if (P < End && *P >= 0x80 && !WellFormedAt(P)) error = peBadUtf8;
    if constexpr (Standard)
      if (P == End && error != peTooDeep) error = peUnexpectedEnd;
    Tok.ErrorCode = error;
    return false;
  }
  // Over bytes: whether the sequence at `p` is well-formed, and whether the text ends
  // inside what could still be one.
  bool WellFormedAt(const Unit* p) const noexcept {
    const auto length = std::min(SequenceLength(*p), End - p);
    return FindInvalidUtf8(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length))) ==
               std::string_view::npos &&
           length == SequenceLength(*p);
  }
  bool SequenceCutAt(const Unit* p) const noexcept {
    if constexpr (Wide) {
      return false;
    } else {
      const std::ptrdiff_t length = SequenceLength(*p);
      if (*p < 0x80 || End - p >= length) return false;
      // A prefix when some second byte (each range starts at 0x80, 0x90 or 0xA0) and
      // continuations make it whole.
      char whole[4];
      std::memcpy(whole, p, static_cast<std::size_t>(End - p));
      for (const char second : {'\x80', '\x90', '\xA0'}) {
        for (std::ptrdiff_t at = End - p; at < length; ++at) whole[at] = at == 1 ? second : '\x80';
        if (FindInvalidUtf8(std::string_view(whole, static_cast<std::size_t>(length))) == std::string_view::npos)
          return true;
      }
      return false;
    }
  }
  static std::ptrdiff_t SequenceLength(Unit lead) noexcept { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2; }
  // An event run stops where its piece ends: at the start of the token it is in.
  // What the sink answered: false stops the run.
  bool Report(bool goesOn) noexcept {
    if (!goesOn) StoppedBySink = true;
    return goesOn;
  }
  bool Suspend() noexcept {
    SuspendedHere = true;
    if (TokenStart) P = TokenStart;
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

  // ---- values
  bool ValueStart(TJsonTokenerLevel& level);
  // The value of the level just opened for an element or member starts at P, the
  // blanks before it skipped.
  bool OpenedValue() {
    TJsonTokenerLevel& level = LevelAt(Tok.LevelIndex);
    level.State = psValueStart;
    return ValueStart(level);
  }
  TWordEnd WordEndHere() const noexcept;
  TScalar ReadScalar(TWordEnd ends);
  TScalar ReadScalarHere(TWordEnd ends);

  // ---- arrays and objects
  enum TElements { elClosed, elNeedsLevel, elStopped, elStoppedInElement };
  TElements ReadElements(TJsonArray* elements, TJsonParseState& state, std::int32_t depth);
  // An event run keeps the state a level's rule has reached in the level as it goes,
  // so that a run stopped for the next piece goes on there, its blanks skipped first.
  // A "," belongs to what follows it (the standard mode refuses a "]" or "}" there):
  // the run holds it as the start of the token after it.
  void Reached(TJsonParseState state) noexcept {
    if constexpr (Events) Await(LevelAt(Tok.LevelIndex), state);
  }
  void HoldSeparator() noexcept {
    if constexpr (Events) TokenStart = P;
  }
  void ReleaseSeparator() noexcept {
    if constexpr (Events) TokenStart = nullptr;
  }
  bool ArrayLevel(TJsonTokenerLevel& level);
  // The element array read without a level gets one after all, in `state`.
  void GoOnInLevel(TJsonRef elementArray, TJsonParseState state) {
    Open(psElementStore);  // cannot fail below the last two levels
    TJsonTokenerLevel& level = LevelAt(Tok.LevelIndex);
    level.Current = std::move(elementArray);
    level.State = state;
  }
  bool ObjectLevel(TJsonTokenerLevel& level);
  // The run stopped with the level's next token to be read in `state`. An event run
  // keeps the states it has reached as it goes (Reached), a "," held with what follows.
  static bool StoppedIn(TJsonTokenerLevel& level, TJsonParseState state) noexcept {
    if constexpr (!Events) level.State = state;
    return false;
  }
  bool CloseObject(TJsonTokenerLevel& level);

  // ---- tokens: the token buffer, quoted texts, numbers, literals, words and names
  // A new token: the buffer empties. Only an escape can put a zero unit into it,
  // so texts that end at their first zero are cut only when one was escaped.
  void StartToken() noexcept {
    if (Tok.TokenBuffer.Length() != 0) Tok.TokenBuffer.Discard();  // an empty one is already the empty text
    TokenHasZero = false;
  }
  std::u16string_view TokenText() const noexcept {
    return TokenHasZero ? Tok.TokenBuffer.ViewToFirstZero() : Tok.TokenBuffer.View();
  }
  // A quoted text read: Plain, a view of the text read, unless the text is Buffered in
  // the token buffer (as UTF-16, its escapes read); neither when not Read.
  struct TQuoted {
    std::basic_string_view<Unit> Plain;
    bool Read = false;
    bool Buffered = false;
  };
  TScalar ReadQuotedValue();
  TQuoted ReadQuoted();
  TQuoted ReadEscapedQuoted(char16_t quote, const Unit* run, const Unit* stop);
  bool ReadEscape();
  bool CheckUtf8(const Unit* run, const Unit* stop);
  bool CheckRead(const Unit* run);
  bool AppendRun(const Unit* run, const Unit* stop);
  void ConvertRun(const Unit* run, const Unit* stop);
  std::string_view Utf8Of(const TQuoted& text);
  TScalar ReadNumberValue();
  TScalar ReadStandardNumberValue();
  const Unit* NumberRunEnd(const Unit* p) const noexcept;
  TJsonRef ReadMalformedNumber();
  TScalar ReadLiteral();
  std::u16string_view LiteralAt() const noexcept;
  bool LiteralMayGoOn() const noexcept;
  TScalar ReadBareWord(TWordEnd ends);
  bool ReadName(TJsonTokenerLevel& level);
  bool ReadBareName(TJsonTokenerLevel& level);
  template <typename TEnds>
  bool ReadUnquotedRun(TEnds ends);

  // ---- blanks and comments
  // The standard mode has no comments and fewer blanks; the rule after the blanks
  // refuses a "/" there.
  bool SkipBlank(TJsonParseState awaited) {
    if constexpr (Standard) {
      P = SkipBlankRun<true, Unit>(P, End);
      return true;
    } else {
      if (P < End && IsBlank(*P)) P = SkipBlankRun<false, Unit>(P + 1, End);
      return P == End || *P != u'/' || SkipComments(awaited);
    }
  }
  bool SkipComments(TJsonParseState awaited);

  // ---- paths (ReaderPaths.h), in the dialect's runs over units only
  void OpenRootCall(TJsonTokenerLevel& level) noexcept;
  bool PathStart(TJsonTokenerLevel& level, char16_t c, bool& goesOn);
  bool InFirstElement() const noexcept;
  bool StartAtPosition(TJsonTokenerLevel& level, std::int32_t position);
  void ConsumePathEnd() noexcept;
  bool PathName(TJsonTokenerLevel& level);
  bool EndElementAt(TJsonTokenerLevel& level, char16_t c);
  TPathStepEnd EndPathElement(TJsonTokenerLevel& level, char16_t c);
  TPathStepEnd ObjectStep(TJsonTokenerLevel& level, TJsonTableString& table, std::u16string_view name, char16_t c);
  TPathStepEnd ArrayStep(TJsonTokenerLevel& level, TJsonArray& elements, char16_t c);
  TPathStepEnd MethodStep(TJsonTokenerLevel& level, char16_t c);
  bool EnterMember(TJsonTokenerLevel& level, TJsonValueKind kind, TJsonParseState next, TJsonParseError wrongKind);
  bool PathCall(TJsonTokenerLevel& level);
  bool IndexStart(TJsonTokenerLevel& level);
  bool IndexEnd(TJsonTokenerLevel& level);
  bool ArgStart(TJsonTokenerLevel& level);
  bool ArgStore(TJsonTokenerLevel& level);
  bool PutHere() const noexcept;
  bool DeleteHere() const noexcept;
  bool CreateHere() const noexcept;
  void NoteLanding(const TJsonRef& value) noexcept;
  bool ResultLanded() const noexcept;
  TPathStepEnd StopWith(TJsonParseError error) noexcept;
  bool FailOnTree(TJsonParseError error) noexcept;
  TPathStepEnd StopOnTree(TJsonParseError error) noexcept;
  bool Apply(TPathStepEnd step) noexcept;
  void AddMember(TJsonTableString& table, const TJsonRef& container, std::u16string_view name, const TJsonRef& made);
  void AddElement(TJsonArray& elements, const TJsonRef& container, std::int32_t position, const TJsonRef& made);
  void TakeBackUnread() noexcept;

  static constexpr std::int32_t MaxLevels = TJsonTokenizer::MaxLevels;

  TJsonTokenizer& Tok;
  const bool Strict;
  const std::int32_t LevelLimit;  // the standard mode's; the dialect's is MaxLevels
  [[no_unique_address]] TLevelsPastFixed<Standard> PastFixed;
  [[no_unique_address]] TPathState<Paths> Path;
  const Unit* P = nullptr;    // the next character to read
  const Unit* End = nullptr;  // the end of the text
  // An event run's: the sink, whether the piece is the last one, where the token being
  // read starts (null between tokens), whether the run stopped for the next piece or
  // because the sink said so, and the UTF-8 text of a token with escapes.
  TJsonEventSink* Sink = nullptr;
  bool Final = true;
  const Unit* TokenStart = nullptr;
  bool SuspendedHere = false;
  bool StoppedBySink = false;
  std::string Utf8Text;
  bool TerminatorConsumed = false;
  TJsonRef FinishedValue;                   // the value of the level that closed last
  bool TokenHasZero = false;                // an escape put a zero unit into the current token
  detail::TBlockSource Source;              // see Lists
  bool Arenas = false;                      // a document run whose text takes an arena, see Lists
  detail::TArenaRead Arena;                 // sealed with the root it hands out
  // The members that the open objects of a document have read and not yet added to
  // their tables, each open level's UnaddedCount of them: the newest first, each
  // linked through GreaterChild to the one read before it. An object closes before
  // the object it is in reads another member, so the innermost one's come first.
  TJsonAvlEntry* Unadded = nullptr;
};

// ---- entry points -------------------------------------------------------------------

// The run over `text` from a tokenizer set to start. A text, list or member table
// that would pass what the engine holds stops it: the text does not read, as for any
// other fault in it.
template <bool Standard, typename Unit, typename TText>
[[gnu::always_inline]] inline TJsonRef RunOver(TReaderRun<Standard, Unit>& run, TJsonTokenizer& tokenizer, TText text) {
  try {
    return run.Run(text);
  } catch (const std::length_error&) {
    tokenizer.ErrorCode = peTooLong;
    return {};
  }
}

template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline TJsonRef TReaderRun<Standard, Unit, Events>::Run(std::u16string_view text) requires(
    sizeof(Unit) == 2) {
  const char16_t* const begin = text.data();
  Arenas = !HasRoot() && detail::TArena::ForRead(text.size());
  P = begin;
  End = begin + text.size();
  Loop();
  // A run that stopped awaits its next token past blanks and comments, so that a run
  // over the rest of the text goes on where this one stopped.
  if (Tok.ErrorCode != peNone) {
    TJsonTokenerLevel& top = LevelAt(Tok.LevelIndex);
    if (top.State != psSkipBlank) Await(top, top.State);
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
  if constexpr (Paths)
    if (!ResultLanded()) return {};
  return HandOut(std::move(LevelAt(0).Current));
}

// Over bytes, every name a level holds is its own copy.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline TJsonRef TReaderRun<Standard, Unit, Events>::Run(std::u8string_view text) requires(
    sizeof(Unit) == 1 && !Events) {
  Arenas = !HasRoot() && detail::TArena::ForRead(text.size());
  P = text.data();
  End = P + text.size();
  Loop();
  Tok.Consumed = static_cast<std::size_t>(P - text.data()) + (TerminatorConsumed ? 1 : 0);
  FinishedValue = nullptr;
  if (Tok.ErrorCode != peNone) return {};
  return HandOut(std::move(LevelAt(0).Current));
}

// Once the value is complete, only blanks may follow it, in this piece or a later one.
template <bool Standard, typename Unit, bool Events>
std::size_t TReaderRun<Standard, Unit, Events>::Resume(std::u8string_view text, bool final,
                                                       TJsonEventSink& sink) requires Events {
  P = text.data();
  End = P + text.size();
  Final = final;
  Sink = &sink;
  SuspendedHere = false;
  if (Done()) {
    P = SkipBlankRun<true, Unit>(P, End);
  } else {
    // The run stopped where blanks may stand: the new piece may start with some.
    TJsonTokenerLevel& level = LevelAt(Tok.LevelIndex);
    if (level.State != psSkipBlank) Await(level, level.State);
    Loop();
  }
  if (Done() && P != End) Fail(peTrailingText);
  return static_cast<std::size_t>(P - text.data());
}

// ---- the loop -----------------------------------------------------------------------

// The rule of the level's state, blanks before it skipped; false when the run stops.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline bool TReaderRun<Standard, Unit, Events>::Step(TJsonTokenerLevel& level,
                                                                            TJsonParseState state) {
  switch (state) {
    case psValueStart: return ValueStart(level);
    case psValueDone:
      if (Tok.LevelIndex == 0) {
        // The run's value is complete; a path must have been read to its end.
        if constexpr (Paths) ConsumePathEnd();
        return false;
      }
      FinishedValue = std::move(level.Current);
      CloseLevel();
      return true;
    case psElementStart:
    case psElementNext: return ArrayLevel(level);
    case psNameStart:
    case psNameColon:
    case psMemberValue:
    case psMemberNext: return ObjectLevel(level);
    default: break;
  }
  if constexpr (!Events) {
    switch (state) {
      case psElementStore: StoreElement(level, std::move(FinishedValue)); return true;
      case psMemberStore: StoreMember(level, std::move(FinishedValue)); return true;
      default: break;
    }
  }
  if constexpr (Paths) {
    switch (state) {
      case psWord: return PathName(level);
      case psPathMember: return EnterMember(level, skObject, psWord, pePathNotObject);
      case psPathArray: return EnterMember(level, skArray, psIndexStart, pePathNotArray);
      case psPathCall: return PathCall(level);
      case psIndexStart: return IndexStart(level);
      case psIndexEnd: return IndexEnd(level);
      case psArgStart: return ArgStart(level);
      case psArgStore: return ArgStore(level);
      default: break;  // psSkipBlank: Run skips the blanks and steps in the awaited state
    }
  }
  return false;
}

// The loop over the levels from P, until a rule stops the run.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline void TReaderRun<Standard, Unit, Events>::Loop() {
  for (;;) {
    TJsonTokenerLevel& level = LevelAt(Tok.LevelIndex);
    TJsonParseState state = level.State;
    if (state == psSkipBlank) {
      if (!SkipBlank(level.ResumeState)) break;
      state = level.State = level.ResumeState;
    }
    if (!Step(level, state)) break;
  }
}

// ---- levels -------------------------------------------------------------------------

// The current level goes on in `state` once the new level above it is done; the new
// level starts over, awaiting a value. A document level was left cleared when it last
// closed (CloseLevel), and whatever it holds from a run that stopped is replaced
// before it is read: only its states start over.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline bool TReaderRun<Standard, Unit, Events>::Open(TJsonParseState state) {
  if (Tok.LevelIndex >= Limit() - 1) return Fail(peTooDeep);
  LevelAt(Tok.LevelIndex).State = state;
  ++Tok.LevelIndex;
  if (HasRoot()) {
    Tok.ClearLevel(Tok.LevelIndex);
  } else {
    EnsureLevel(Tok.LevelIndex);
    Await(LevelAt(Tok.LevelIndex), psValueStart);
  }
  return true;
}

// The current level, whose value has moved out, closes: its parent is current again.
template <bool Standard, typename Unit, bool Events>
inline void TReaderRun<Standard, Unit, Events>::CloseLevel() noexcept {
  if (HasRoot()) {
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
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline void TReaderRun<Standard, Unit, Events>::Finish(TJsonTokenerLevel& level) {
  if (Tok.LevelIndex > 0) {
    TJsonTokenerLevel& parent = LevelAt(Tok.LevelIndex - 1);
    if (parent.State == psElementStore || parent.State == psMemberStore) {
      TScalar value{};
      if constexpr (!Events) value = std::move(level.Current);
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
template <bool Standard, typename Unit, bool Events>
void TReaderRun<Standard, Unit, Events>::AddAllReadMembers() noexcept {
  std::int32_t built = Tok.LevelIndex + 1;
  if constexpr (Standard) built = std::min(built, MaxLevels + static_cast<std::int32_t>(PastFixed.Levels.size()));
  for (std::int32_t index = built - 1; index >= 0; --index) AddReadMembers(LevelAt(index));
}

// ---- values -------------------------------------------------------------------------

// The first character of the level's value, blanks skipped. Containers start their
// level's rule; a path name goes on in psWord; a scalar is read whole.
template <bool Standard, typename Unit, bool Events>
bool TReaderRun<Standard, Unit, Events>::ValueStart(TJsonTokenerLevel& level) {
  const Unit c = Peek();
  switch (c) {
    case u'[':
      if constexpr (Events) {
        if (!Report(Sink->StartArray())) return false;
      } else {
        level.Current = NewValueOfKind(Lists(), skArray);
      }
      Await(level, psElementStart);
      ++P;
      return true;
    case u'{':
      if constexpr (Events) {
        if (!Report(Sink->StartObject())) return false;
      } else {
        level.Current = NewValueOfKind(Lists(), skObject);
      }
      Await(level, psNameStart);
      ++P;
      return true;
    case u'(':
      if constexpr (Standard) {
        return Fail(peBadCharacter);
      } else {
        // A "(" where a value starts is skipped, but where it calls a path's root.
        if constexpr (Paths) OpenRootCall(level);
        ++P;
        return true;
      }
    default: break;
  }
  if constexpr (Paths) {
    bool goesOn;
    if (HasRoot() && PathStart(level, c, goesOn)) return goesOn;
  }
  if constexpr (Events) {
    if (!ReadScalar(WordEndHere())) return false;
  } else {
    level.Current = ReadScalar(WordEndHere());
    if (!level.Current) return false;
  }
  Finish(level);
  return true;
}

// Where a bare word at the current level ends: decided by what the level's value is for.
template <bool Standard, typename Unit, bool Events>
TWordEnd TReaderRun<Standard, Unit, Events>::WordEndHere() const noexcept {
  if (Tok.LevelIndex == 0) return TWordEnd::Terminator;
  const TJsonParseState parent = LevelAt(Tok.LevelIndex - 1).State;
  return parent == psElementStore  ? TWordEnd::Element
         : parent == psMemberStore ? TWordEnd::Member
                                   : TWordEnd::Terminator;
}

// The scalar that starts at P: quoted text, a number, a literal or, failing those, a
// bare word ending as `ends` says. Absent (false) when the run stops inside it. An
// event run that stops there because its piece ends comes back to the token's start.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline auto TReaderRun<Standard, Unit, Events>::ReadScalar(TWordEnd ends) -> TScalar {
  if constexpr (Events) {
    if (!TokenStart) TokenStart = P;  // else from the "," before it
    const bool read = ReadScalarHere(ends);
    TokenStart = nullptr;
    return read;
  } else {
    return ReadScalarHere(ends);
  }
}

template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline auto TReaderRun<Standard, Unit, Events>::ReadScalarHere(TWordEnd ends) -> TScalar {
  const Unit c = Peek();
  if (IsQuote<Standard>(c)) return ReadQuotedValue();
  if (IsNumberStart(c)) return ReadNumberValue();
  if constexpr (Events)
    if (!Final && LiteralMayGoOn()) return Suspend();
  if (TScalar literal = ReadLiteral()) return literal;
  if constexpr (Events)
    if (StoppedBySink) return false;
  return ReadBareWord(ends);
}

// ---- arrays and objects -------------------------------------------------------------

// The elements of an array whose level (or the level it would have) has index
// `depth`, from P on, in `state`: psElementStart (an element or "]" next) or
// psElementNext ("," or "]" next), blanks before P skipped. Elements that are
// document scalars are read and appended here; the reading stops at the "]" (Closed,
// P past it), at an element that needs a level of its own (NeedsLevel, P at it, in
// psElementStart): a container, any element of a path, or one too deep for a level;
// or where the run stops: at an element (StoppedInElement, P at it or in it) or
// elsewhere (Stopped: a separator that is not one, a comment that does not read).
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline typename TReaderRun<Standard, Unit, Events>::TElements
TReaderRun<Standard, Unit, Events>::ReadElements(TJsonArray* elements, TJsonParseState& state, std::int32_t depth) {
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
      HoldSeparator();
      ++P;
      if (!SkipBlank(psElementStart)) return elStopped;  // in a comment: the text does not read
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
    if (HasRoot() || !StartsScalar(c) || depth >= Limit() - 1) {
      ReleaseSeparator();
      state = psElementStart;
      return elNeedsLevel;
    }
    TScalar value = ReadScalar(TWordEnd::Element);
    if (!value) return elStoppedInElement;
    if constexpr (Events) {
      // An element array read without a level keeps its state here.
      if (depth == Tok.LevelIndex) {
        Reached(psElementNext);
      } else {
        state = psElementNext;
      }
    } else {
      detail::access::AppendElement(*elements, Lists(), std::move(value));
    }
    separatorNext = true;
    if (!SkipBlank(psElementNext)) return elStopped;
  }
}

// The level of an array, in psElementStart or psElementNext. An element that needs a
// level gets one; but an element array in a document is first read here, its
// elements through the same ReadElements, and gets its level only if it meets an
// element that needs one itself, with the elements read so far. Out of line, as the
// object level is: the loop of the run stays small.
template <bool Standard, typename Unit, bool Events>
[[gnu::noinline]] bool TReaderRun<Standard, Unit, Events>::ArrayLevel(TJsonTokenerLevel& level) {
  // What ReadElements reads: the level's own array, or an element array read here
  // (an event run reports its start and end, and has none to build).
  TJsonArray* elements = Events ? nullptr : TJsonValue::Of(level.Current)->ToArray();
  TJsonParseState* state = &level.State;
  std::int32_t depth = Tok.LevelIndex;
  TJsonRef inner;
  bool innerEvents = false;  // an event run reads an element array here, which has no value
  const auto inInner = [&] {
    if constexpr (Events) return innerEvents;
    return static_cast<bool>(inner);
  };
  TJsonParseState innerState = psElementStart;
  for (;;) {
    const TElements read = ReadElements(elements, *state, depth);
    if (read >= elStopped) {
      // Where the text ends, the array awaits its next element or separator, so that
      // a run over the rest of the text goes on there. An event run has kept its
      // states as it went (Reached).
      if constexpr (!Events) *state = read == elStopped ? psElementNext : psElementStart;
      if (inInner()) GoOnInLevel(std::move(inner), innerState);
      return false;
    }
    if (inInner()) {
      if (read == elNeedsLevel) {
        GoOnInLevel(std::move(inner), innerState);
        return true;
      }
      if constexpr (Events) {
        if (!Report(Sink->EndArray())) return false;
        Reached(psElementNext);
        innerEvents = false;
      } else {
        StoreElement(level, std::move(inner));
        elements = TJsonValue::Of(level.Current)->ToArray();
      }
      state = &level.State;
      depth = Tok.LevelIndex;
      if (!SkipBlank(psElementNext)) return false;
      level.State = psElementNext;
      continue;
    }
    if (read == elClosed) {
      if constexpr (Events)
        if (!Report(Sink->EndArray())) return false;
      Finish(level);
      return true;
    }
    if (HasRoot() || Peek() != u'[' || Tok.LevelIndex >= Limit() - 2) break;
    if constexpr (Events)
      if (!Report(Sink->StartArray())) return false;
    ++P;
    if (!SkipBlank(psElementStart)) return false;
    if constexpr (Events) {
      innerEvents = true;
    } else {
      inner = NewValueOfKind(Lists(), skArray);
      elements = TJsonValue::Of(inner)->ToArray();
    }
    innerState = psElementStart;
    state = &innerState;
    depth = Tok.LevelIndex + 1;
  }
  if (!Open(psElementStore)) return false;
  return OpenedValue();
}

// The level of an object, in psNameStart, psNameColon, psMemberValue or psMemberNext,
// blanks before P skipped. A member value that is a document scalar is read and
// stored here; any other opens its level. Where the run stops, the level is left in
// the state that the next token is read in, so that a run over the rest of the text
// goes on there.
template <bool Standard, typename Unit, bool Events>
[[gnu::noinline]] bool TReaderRun<Standard, Unit, Events>::ObjectLevel(TJsonTokenerLevel& level) {
  TJsonParseState state = level.State;
  for (;;) {
    char16_t c = Peek();
    if (state == psMemberNext) {
      if (c != u',') {
        if (c != u'}') {
          Fail(peMemberSeparator);
          return StoppedIn(level, state);
        }
        ++P;
        return CloseObject(level);
      }
      HoldSeparator();
      ++P;
      state = psNameStart;
      if (!SkipBlank(psNameStart)) return StoppedIn(level, state);
      c = Peek();
      if constexpr (Standard)
        if (c == u'}') {
          Fail(peBadNameStart);  // no "}" after a ","
          return StoppedIn(level, state);
        }
    }
    if (state == psNameStart) {
      if (c == u'}') {
        ++P;
        return CloseObject(level);
      }
      if (!ReadName(level)) return StoppedIn(level, state);
      state = psNameColon;
      Reached(state);
      if (!SkipBlank(psNameColon)) return StoppedIn(level, state);
      c = Peek();
    }
    if (state == psNameColon) {
      if (c != u':') {
        Fail(peColonExpected);
        return StoppedIn(level, state);
      }
      ++P;
      state = psMemberValue;
      Reached(state);
      if (!SkipBlank(psMemberValue)) return StoppedIn(level, state);
      c = Peek();
    }
    // psMemberValue
    if (HasRoot() || !StartsScalar(c) || Tok.LevelIndex >= Limit() - 1) {
      if (!Open(psMemberStore)) return StoppedIn(level, state);
      return OpenedValue();
    }
    TScalar value = ReadScalar(TWordEnd::Member);
    if (!value) return StoppedIn(level, state);
    StoreMember(level, std::move(value));
    state = psMemberNext;
    if (!SkipBlank(psMemberNext)) return StoppedIn(level, state);
  }
}

// The object of the level is complete, its "}" read.
template <bool Standard, typename Unit, bool Events>
inline bool TReaderRun<Standard, Unit, Events>::CloseObject(TJsonTokenerLevel& level) {
  if constexpr (Events) {
    if (!Report(Sink->EndObject())) return false;
  } else {
    AddReadMembers(level);
  }
  Finish(level);
  return true;
}

// ---- quoted texts -------------------------------------------------------------------

// A string value keeps every zero unit its escapes made.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline auto TReaderRun<Standard, Unit, Events>::ReadQuotedValue() -> TScalar {
  const TQuoted text = ReadQuoted();
  if (!text.Read) return {};
  if constexpr (Events) {
    return Report(Sink->String(Utf8Of(text)));
  } else if constexpr (Wide) {
    return NewString(Lists(), text.Buffered ? Tok.TokenBuffer.View() : text.Plain);
  } else {
    if (!text.Buffered) {
      StartToken();
      ConvertRun(text.Plain.data(), text.Plain.data() + text.Plain.size());
    }
    return NewString(Lists(), Tok.TokenBuffer.View());
  }
}

// The quoted text whose opening quote is at P; P moves past the closing quote. The
// text is a view of the document when it holds no escape, else the token buffer with
// the escapes read; not Read when the run stops inside it. Over bytes, the standard
// mode takes only well-formed UTF-8 in it.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline auto TReaderRun<Standard, Unit, Events>::ReadQuoted() -> TQuoted {
  const char16_t quote = *P;
  const Unit* const run = P + 1;
  const Unit* close = run;
  if (close < End && IsPlainQuoted<Standard>(*close, quote)) close = ScanQuotedRun<Standard>(close, End, quote);
  if (close == End || *close != quote) return ReadEscapedQuoted(quote, run, close);
  if constexpr (!Wide && Standard)
    if (!CheckUtf8(run, close)) return {};
  P = close + 1;
  return {std::basic_string_view<Unit>(run, static_cast<std::size_t>(close - run)), true, false};
}

// The rest of a quoted text from `stop`, a backslash or the terminator, on: the
// text from `run` joins the token buffer with its escapes read. The terminator inside
// ends the run unfinished.
template <bool Standard, typename Unit, bool Events>
[[gnu::noinline]] auto TReaderRun<Standard, Unit, Events>::ReadEscapedQuoted(char16_t quote, const Unit* run,
                                                                             const Unit* stop) -> TQuoted {
  StartToken();
  P = stop;
  for (;;) {
    if (AtTerminator()) {
      // Over bytes, an ill-formed byte the reader has passed comes first.
      if (CheckRead(run)) EndAtTerminator(false);
      return {};
    }
    if (*P == quote) break;
    if (*P == u'\\') {
      if (!AppendRun(run, P) || !ReadEscape()) return {};
      run = P;
      continue;
    }
    if constexpr (Standard)
      if (*P < 0x20) {
        if (CheckRead(run)) Fail(peBadCharacter);  // a raw control
        return {};
      }
    P = ScanQuotedRun<Standard>(P, End, quote);
  }
  if (!AppendRun(run, P)) return {};
  ++P;
  return {{}, true, true};
}

// The escape whose backslash is at P; the character it stands for joins the token
// buffer and P moves past it. \b \f \n \r \t, \u with four hex digits and \x with two
// give those units; a backslash before any other character gives that character.
// The standard mode knows \" \\ \/ \b \f \n \r \t and \u only. Over bytes, a backslash
// before a character from U+0080 up leaves P at it: the character is read with the
// run it starts, as the one unit (or pair) it converts to.
template <bool Standard, typename Unit, bool Events>
[[gnu::noinline]] bool TReaderRun<Standard, Unit, Events>::ReadEscape() {
  ++P;
  const Unit c = Peek();
  char16_t unit = c;
  if constexpr (Standard) {
    if (c != u'"' && c != u'\\' && c != u'/' && c != u'b' && c != u'f' && c != u'n' && c != u'r' && c != u't' &&
        c != u'u')
      return Fail(peBadCharacter);
  } else if constexpr (!Wide) {
    if (c >= 0x80) return true;
  }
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

// Over bytes: the run [run, stop) is well-formed UTF-8, or the run fails at its first
// ill-formed byte.
template <bool Standard, typename Unit, bool Events>
inline bool TReaderRun<Standard, Unit, Events>::CheckUtf8(const Unit* run, const Unit* stop) {
  // Most texts are ASCII: their bytes are tested eight at a time here, without a call.
  const Unit* p = run;
  std::uint64_t high = 0;
  for (std::uint64_t bytes; stop - p >= 8; p += 8) {
    std::memcpy(&bytes, p, 8);
    high |= bytes;
  }
  for (; p < stop; ++p) high |= *p;
  if ((high & 0x8080808080808080u) == 0) return true;
  const std::size_t bad =
      FindInvalidUtf8(std::string_view(reinterpret_cast<const char*>(run), static_cast<std::size_t>(stop - run)));
  if (bad == std::string_view::npos) return true;
  P = run + bad;
  return Fail(peBadUtf8);
}

// Over bytes in the standard mode: the run from `run` to P is well-formed, or the run
// fails there. The dialect takes every byte, an ill-formed one converted to U+FFFD.
template <bool Standard, typename Unit, bool Events>
inline bool TReaderRun<Standard, Unit, Events>::CheckRead(const Unit* run) {
  if constexpr (Wide || !Standard) {
    static_cast<void>(run);
    return true;
  } else {
    return CheckUtf8(run, P);
  }
}

// The run [run, stop) of a quoted text joins the token buffer, as UTF-16.
template <bool Standard, typename Unit, bool Events>
inline bool TReaderRun<Standard, Unit, Events>::AppendRun(const Unit* run, const Unit* stop) {
  if constexpr (!Wide && Standard)
    if (!CheckUtf8(run, stop)) return false;
  ConvertRun(run, stop);
  return true;
}

// The same for a run known to be well-formed, or read by the dialect.
template <bool Standard, typename Unit, bool Events>
inline void TReaderRun<Standard, Unit, Events>::ConvertRun(const Unit* run, const Unit* stop) {
  if constexpr (Wide) {
    Tok.TokenBuffer.WriteChars(run, RunLength(run, stop));
  } else {
    char16_t* const target = Tok.TokenBuffer.Reserve(RunLength(run, stop));
    Tok.TokenBuffer.Commit(static_cast<std::int32_t>(WidenUtf8(run, stop, target)));
  }
}

// An event run's text of a quoted token, as UTF-8: the bytes themselves, or the
// token buffer's text with its escapes read (a lone surrogate as U+FFFD).
template <bool Standard, typename Unit, bool Events>
inline std::string_view TReaderRun<Standard, Unit, Events>::Utf8Of(const TQuoted& text) {
  if (!text.Buffered) return std::string_view(reinterpret_cast<const char*>(text.Plain.data()), text.Plain.size());
  Utf8Text = Utf16ToUtf8(Tok.TokenBuffer.View());
  return Utf8Text;
}

// ---- numbers ------------------------------------------------------------------------

// The number token at P, the run of number characters there. A malformed one (1-2,
// 1.2.3, --1, -, 1e, 1e5.5) is read as the bare word it is: its text as a string in
// lenient mode, peBadCharacter in strict mode, so it never turns into a number made of
// part of its digits.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline auto TReaderRun<Standard, Unit, Events>::ReadNumberValue() -> TScalar {
  if constexpr (Standard) {
    return ReadStandardNumberValue();
  } else {
    const Unit* stop = P;
    TJsonRef value = ReadNumber(Lists(), P, End, stop);
    if (value && (stop == End || !HasClass(*stop, ccNumber))) {
      P = stop;
      return value;
    }
    return ReadMalformedNumber();
  }
}

// A standard number: "-"? ("0" | [1-9] [0-9]*) ("." [0-9]+)? ([eE] [+-]? [0-9]+)?,
// read as an integer or a double; any other run of number characters, a leading
// zero, a bare point or a "-" without digits is peBadCharacter at its start. An event
// run whose piece ends inside the run of number characters waits for the rest.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline auto TReaderRun<Standard, Unit, Events>::ReadStandardNumberValue() -> TScalar {
  // An event run looks for the end of the run of number characters near the end of its
  // piece before the number is read, elsewhere from where the scan stopped, which it
  // has reached over number characters only.
  constexpr std::ptrdiff_t NearEnd = 32;
  if constexpr (Events)
    if (!Final && End - P <= NearEnd && NumberRunEnd(P) == End) return Suspend();
  const Unit* stop = P;
  const TNumberToken number = ScanNumberWithoutCurrency(P, End, stop);
  if constexpr (Events)
    if (!Final && End - P > NearEnd && NumberRunEnd(stop) == End) return Suspend();
  if (number.Kind != skNull && number.StandardForm && (stop == End || !HasClass(*stop, ccNumber))) {
    P = stop;
    if constexpr (Events) {
      return Report(number.Kind == skInteger ? Sink->Integer(number.Integer) : Sink->Double(number.Double));
    } else {
      return NumberValue(Lists(), number);
    }
  }
  Fail(peBadCharacter);
  return {};
}

// The end of the run of number characters from `p` on.
template <bool Standard, typename Unit, bool Events>
inline auto TReaderRun<Standard, Unit, Events>::NumberRunEnd(const Unit* p) const noexcept -> const Unit* {
  while (p < End && HasClass(*p, ccNumber)) ++p;
  return p;
}

template <bool Standard, typename Unit, bool Events>
[[gnu::noinline]] TJsonRef TReaderRun<Standard, Unit, Events>::ReadMalformedNumber() {
  const Unit* const run = P;
  do ++P;
  while (P < End && HasClass(*P, ccNumber));
  if (Strict) {
    Fail(peBadCharacter);
    return {};
  }
  StartToken();
  ConvertRun(run, P);
  return NewString(Lists(), Tok.TokenBuffer.View());
}

// ---- literals -----------------------------------------------------------------------

template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline auto TReaderRun<Standard, Unit, Events>::ReadLiteral() -> TScalar {
  const std::u16string_view literal = LiteralAt();
  if (literal.empty()) return {};
  P += literal.size();
  if constexpr (Events) {
    return Report(literal[0] == u'n' ? Sink->Null() : Sink->Boolean(literal[0] == u't'));
  } else {
    return literal[0] == u'n' ? NewValueOfKind(Lists(), skNull) : NewBoolean(Lists(), literal[0] == u't');
  }
}

// The literal at P: spelled out and not followed by a character that continues it
// into a word (true.x, null_1, null\u0100); empty when there is none. The dialect over
// bytes tests the character's code point: the characters from U+0080 up that do not
// continue it are the well-formed two-byte sequences led by C2 or C3; every other
// sequence is U+0100 or above, or U+FFFD. The standard mode over bytes tests the byte:
// any character from U+0080 up ends the literal there, where it is an error.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline std::u16string_view TReaderRun<Standard, Unit, Events>::LiteralAt() const noexcept {
  const std::u16string_view literal = SpelledLiteral(P, End);
  if (literal.empty() || End - P == static_cast<std::ptrdiff_t>(literal.size())) return literal;
  const Unit* const next = P + literal.size();
  bool continues = HasClass(*next, ccWordContinuation);
  if constexpr (Wide) {
    continues = continues || *next >= 0x100;
  } else if (!Standard && *next >= 0x80) {
    continues = *next > 0xC3 || *next < 0xC2 || End - next < 2 || (next[1] & 0xC0) != 0x80;
  }
  return continues ? std::u16string_view() : literal;
}

// An event run: whether the text at P, up to the end of the piece, spells the start
// of a literal or a whole one, which the next piece could still continue into a word.
template <bool Standard, typename Unit, bool Events>
inline bool TReaderRun<Standard, Unit, Events>::LiteralMayGoOn() const noexcept {
  const std::u16string_view literal = LiteralStartingWith(Peek());
  if (literal.empty() || End - P > static_cast<std::ptrdiff_t>(literal.size())) return false;
  for (std::size_t at = 1; P + at < End; ++at)
    if (P[at] != literal[at]) return false;
  return true;
}

// ---- words and names ----------------------------------------------------------------

// A bare word at P, up to where `ends` says, with its escapes read: a string of its
// text up to the first zero unit, trailing spaces, CR and LF dropped. Strict mode has
// no bare words: peBadCharacter at the word's end.
template <bool Standard, typename Unit, bool Events>
[[gnu::noinline]] auto TReaderRun<Standard, Unit, Events>::ReadBareWord(TWordEnd ends) -> TScalar {
  if constexpr (Standard) {
    static_cast<void>(ends);
    Fail(peBadCharacter);  // at the word's first character
    return {};
  } else {
    // Where an element or a member value would start, the end of the text starts no
    // empty word: the value has not begun, and a run over the rest of the text reads it.
    if (ends != TWordEnd::Terminator && AtTerminator()) {
      Fail(Strict ? peBadCharacter : ends == TWordEnd::Element ? peArraySeparator : peMemberSeparator);
      return {};
    }
    StartToken();
    if (!ReadUnquotedRun([ends](char16_t c) { return EndsWord(c, ends); })) return {};
    if (Strict) {
      Fail(peBadCharacter);
      return {};
    }
    Tok.TokenBuffer.TrimTrailingBlanks();
    return NewString(Lists(), TokenText());
  }
}

// A member name at P, kept whole in the level's MemberKey, zero units its escapes made
// included, or reported to an event run's sink: quoted with either quote (only '"' in
// the standard mode), or, unless strict, unquoted up to the ":" (inner and trailing
// blanks kept, escapes read) when it does not start with a reserved character. Strict
// mode rejects every unquoted name, also one that starts at U+0100 or above.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline bool TReaderRun<Standard, Unit, Events>::ReadName(TJsonTokenerLevel& level) {
  const Unit c = Peek();
  if (!IsQuote<Standard>(c)) return ReadBareName(level);
  if constexpr (Events)
    if (!TokenStart) TokenStart = P;  // else from the "," before it
  const TQuoted name = ReadQuoted();
  if constexpr (Events) TokenStart = nullptr;
  if (!name.Read) return false;
  if constexpr (Events) {
    return Report(Sink->Key(Utf8Of(name)));
  } else if constexpr (Wide) {
    if (name.Buffered) {
      KeepKey(level, Tok.TokenBuffer.View());
    } else {
      level.MemberKey = name.Plain;  // the name is the quoted text itself
    }
  } else if (name.Buffered) {
    KeepKey(level, Tok.TokenBuffer.View());
  } else {
    std::u16string& key = level.KeyCopy;
    key.resize(name.Plain.size());
    key.resize(WidenUtf8(name.Plain.data(), name.Plain.data() + name.Plain.size(), key.data()));
    level.MemberKey = key;
  }
  return true;
}

template <bool Standard, typename Unit, bool Events>
[[gnu::noinline]] bool TReaderRun<Standard, Unit, Events>::ReadBareName(TJsonTokenerLevel& level) {
  const Unit c = Peek();
  if ((c < 0x100 && IsReserved(c)) || Strict) return Fail(peBadNameStart);
  StartToken();
  if (!ReadUnquotedRun([](char16_t unit) { return unit == 0 || unit == u':'; })) return false;
  KeepKey(level, Tok.TokenBuffer.View());
  return true;
}

// The text of a bare word or an unquoted name from P up to the first character that
// `ends` (a test of ASCII characters, taking the terminator as 0), its escapes read,
// joins the token buffer; the runs between escapes are converted whole.
template <bool Standard, typename Unit, bool Events>
template <typename TEnds>
inline bool TReaderRun<Standard, Unit, Events>::ReadUnquotedRun(TEnds ends) {
  const Unit* run = P;
  for (;;) {
    const Unit c = Peek();
    if (ends(static_cast<char16_t>(c))) break;
    if (c == u'\\') {
      ConvertRun(run, P);
      if (!ReadEscape()) return false;
      run = P;
      continue;
    }
    ++P;
  }
  ConvertRun(run, P);
  return true;
}

// ---- blanks and comments ------------------------------------------------------------

// Comments from the "/" at P, with the blanks between them (CommentEnd). A "/" that
// opens no comment is an error. The terminator inside a comment ends a document's run,
// well only after the complete value of level 0; in a path it is the path's end, which
// the awaited rule takes as it takes the end of any path.
template <bool Standard, typename Unit, bool Events>
[[gnu::noinline]] bool TReaderRun<Standard, Unit, Events>::SkipComments(TJsonParseState awaited) {
  do {
    bool unfinished;
    const Unit* const after = CommentEnd(P, End, unfinished);
    if (!after) {
      ++P;
      return Fail(peBadComment);
    }
    P = after;
    if (unfinished) return HasRoot() || EndAtTerminator(Tok.LevelIndex == 0 && awaited == psValueDone);
    P = SkipBlankRun<false, Unit>(P, End);
  } while (P < End && *P == u'/');
  return true;
}

}  // namespace
}  // namespace trellis
