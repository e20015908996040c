// The reader's rules: one run, TReaderRun, over UTF-16 units or UTF-8 bytes, that
// parses documents, reports their events or, given a root, evaluates paths against it
// (member and element steps, creation, put, delete and method calls). Private to the
// reader: included by Parser.cpp (the runs over UTF-16 units), ByteReading.cpp (the
// document runs over bytes) and EventParser.cpp (the event run), each of which
// instantiates only the runs it reads with, so that the compiler weighs the inlining
// of each run's rules against few runs. Everything here has internal linkage in each.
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
#include <bit>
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
#include "trellis/model/detail/UnitLanes.h"
#include "trellis/reading/EventParser.h"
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
// the dialect, a zero unit; in the standard mode no control U+0000..U+001F is. A
// UTF-8 byte from 0x80 up is plain: the standard mode checks the sequences of a run
// once it has been found.
template <bool Standard>
inline bool IsPlainQuoted(char16_t c, char16_t quote) noexcept {
  return c > u'\\' || (c != quote && c != u'\\' && (Standard ? c >= 0x20 : c != 0));
}

// The end of a run of plain characters in a quoted text that starts at `p`, whose
// first character is plain: the next character that is not, or `end`. With SSE2,
// eight units (sixteen bytes) are compared at once; one at a time, units above the
// backslash are never special, so most take one comparison.
template <bool Standard, typename Unit>
inline const Unit* ScanQuotedRun(const Unit* p, const Unit* end, char16_t quote) noexcept {
  ++p;
#if defined(__SSE2__)
  if constexpr (sizeof(Unit) == 2) {
    const __m128i quotes = _mm_set1_epi16(static_cast<short>(quote));
    const __m128i backslashes = _mm_set1_epi16(static_cast<short>(u'\\'));
    const __m128i zeros = _mm_setzero_si128();
    while (end - p >= 8) {
      const __m128i units = detail::LoadEightUnits(p);
      // The controls are the units that saturate to zero when 0x1F is taken off.
      const __m128i low = Standard ? _mm_subs_epu16(units, _mm_set1_epi16(0x1F)) : units;
      const __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, quotes), _mm_cmpeq_epi16(units, backslashes)),
                       _mm_cmpeq_epi16(low, zeros));
      const unsigned mask = detail::LaneBits(special);
      if (mask != 0) return p + std::countr_zero(mask) / 2;
      p += 8;
    }
  } else {
    const __m128i quotes = _mm_set1_epi8(static_cast<char>(quote));
    const __m128i backslashes = _mm_set1_epi8('\\');
    const __m128i zeros = _mm_setzero_si128();
    while (end - p >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i low = Standard ? _mm_subs_epu8(bytes, _mm_set1_epi8(0x1F)) : bytes;
      const __m128i special = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, quotes), _mm_cmpeq_epi8(bytes, backslashes)), _mm_cmpeq_epi8(low, zeros));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
      if (mask != 0) return p + std::countr_zero(mask);
      p += 16;
    }
  }
#endif
  while (p < end && IsPlainQuoted<Standard>(*p, quote)) ++p;
  return p;
}

// The first non-blank character from `p` on, or `end`, by the dialect's blanks or
// the standard ones. Indentation is mostly runs of spaces, compared four units (eight
// bytes) at a time.
template <bool Standard = false, typename Unit = char16_t>
inline const Unit* SkipBlankRun(const Unit* p, const Unit* end) noexcept {
  if constexpr (sizeof(Unit) == 2) {
    constexpr std::uint64_t FourSpaces = detail::LaneOnes * u' ';
    while (end - p >= 4 && detail::LoadFourUnits(p) == FourSpaces) p += 4;
  } else {
#if defined(__SSE2__)
    // Sixteen bytes at a time, past a short run looked at byte by byte: the first that
    // is not a blank ends the run.
    if (Standard) {
      for (int shortRun = 0; shortRun < 2; ++shortRun, ++p)
        if (p == end || !IsStandardBlank(*p)) return p;
      while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i blanks = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
        const auto others = ~static_cast<unsigned>(_mm_movemask_epi8(blanks)) & 0xFFFFu;
        if (others != 0) return p + std::countr_zero(others);
        p += 16;
      }
    }
#endif
    constexpr std::uint64_t EightSpaces = 0x2020202020202020u;
    for (std::uint64_t bytes; end - p >= 8 && (std::memcpy(&bytes, p, 8), bytes == EightSpaces);) p += 8;
  }
  while (p < end && (Standard ? IsStandardBlank(*p) : IsBlank(*p))) ++p;
  return p;
}

// Where a bare word ends besides the terminator: in an array element at "," and "]",
// in a member value at "," and "}", at the top of a document nowhere else.
enum class TWordEnd : std::uint8_t { Terminator, Element, Member };

inline bool EndsWord(char16_t c, TWordEnd ends) noexcept {
  switch (ends) {
    case TWordEnd::Element: return c == 0 || c == u',' || c == u']';
    case TWordEnd::Member: return c == 0 || c == u',' || c == u'}';
    default: return c == 0;
  }
}

// The end of the comment whose "/" is at `p`: past the "*/" that closes a block
// comment (any run of stars before the "/" closes it) or past the LF that ends a line
// comment; the terminator (the end of the text or a zero unit), with `unfinished` set,
// when the text ends inside it. Null when the "/" opens no comment.
template <typename Unit>
inline const Unit* CommentEnd(const Unit* p, const Unit* end, bool& unfinished) noexcept {
  unfinished = false;
  ++p;
  if (p < end && *p == u'*') {
    ++p;
    for (;;) {
      while (p < end && *p != u'*' && *p != 0) ++p;
      if (p == end || *p == 0) break;
      while (p < end && *p == u'*') ++p;
      if (p < end && *p == u'/') return p + 1;
    }
  } else if (p < end && *p == u'/') {
    while (p < end && *p != u'\n' && *p != 0) ++p;
    if (p < end && *p == u'\n') return p + 1;
  } else {
    return nullptr;
  }
  unfinished = true;
  return p;
}

// Where the path ends when nothing but blanks and comments stands between `p` and the
// end of the text (its end or its first zero unit): at that terminator. Null when
// something else follows: the path has not been read to its end.
inline const char16_t* PathEnd(const char16_t* p, const char16_t* end) noexcept {
  for (;;) {
    p = SkipBlankRun(p, end);
    if (p == end || *p == 0) return p;
    if (*p != u'/') return nullptr;
    bool unfinished;
    p = CommentEnd(p, end, unfinished);
    if (!p || unfinished) return p;
  }
}

// The characters after a path element that take the path on to a further step.
inline bool IsPathStep(char16_t c) noexcept { return c == u'.' || c == u'[' || c == u'('; }

// The end of the integer token at `p` (an optional "-" and digits) when the end of
// the text, a reserved character or a "/" (a comment, which stands as a blank does)
// follows it, with its value as an element position in `position`: -1 when it is
// negative or above 2147483647 (never wrapped; -0 is 0).
// Null for any other token (1e5, 1-2).
inline const char16_t* IntegerTokenEnd(const char16_t* p, const char16_t* end, std::int32_t& position) noexcept {
  const bool negative = p < end && *p == u'-';
  const char16_t* q = negative ? p + 1 : p;
  const char16_t* const digits = q;
  std::uint64_t value = 0;
  for (; q < end && IsDecimalDigit(*q); ++q)
    if (value <= INT32_MAX) value = value * 10 + static_cast<std::uint64_t>(*q - u'0');
  if (q == digits || (q < end && !IsReserved(*q) && *q != u'/')) return nullptr;
  position = value > INT32_MAX || (negative && value != 0) ? -1 : static_cast<std::int32_t>(value);
  return q;
}

// The length of the run [run, p) as a count for the token buffer. A run longer than
// any text of the engine throws as the buffer itself does for a text it cannot hold:
// the reader then fails, and never keeps a shorter text.
template <typename Unit>
inline std::int32_t RunLength(const Unit* run, const Unit* p) {
  if (p - run > INT32_MAX) throw std::length_error("text longer than 2^31-1 units");
  return static_cast<std::int32_t>(p - run);
}

// The UTF-16 conversion of the bytes [p, end) (see Utf8.h) written at `out`, which has
// room for end - p units; answers the units written. ASCII, most of most texts, is
// widened here, sixteen bytes at a time with SSE2; from the first byte above 0x7F on,
// which starts a sequence as it does in the whole text, the converter takes the rest.
inline std::size_t WidenUtf8(const char8_t* p, const char8_t* end, char16_t* out) noexcept {
  char16_t* o = out;
#if defined(__SSE2__)
  const __m128i zeros = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(bytes) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zeros));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, zeros));
    p += 16;
    o += 16;
  }
#endif
  for (; p < end && *p < 0x80; ++p) *o++ = *p;
  if (p < end)
    o += Utf8ToUtf16Into(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)), o);
  return static_cast<std::size_t>(o - out);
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
enum TPathStepEnd { stConsume, stReread, stStop };

// The reader's one run, over UTF-16 units or UTF-8 bytes (Unit char16_t or char8_t),
// building values or calling an event sink (Events). Event runs read the standard mode
// only; paths are read over units. A run over bytes reads the same document as a run
// over their UTF-16 conversion (see Utf8.h): each text and name is converted as it is
// read, in runs that end at ASCII characters, where the conversion of the whole text
// ends a sequence too; a character is tested by its code point where a test needs more
// than its first byte (a literal followed by one from U+0100 up, LiteralAt). An event run may stop where
// its text ends before the document does and go on over the next piece (see
// TJsonEventParser): it then stops at the start of the token it was in, having
// reported nothing of it, with every level in the state that reads on from there.
template <bool Standard, typename Unit = char16_t, bool Events = false>
class TReaderRun {
  static_assert(Standard || !Events, "the dialect is read into values");
  static constexpr bool Wide = sizeof(Unit) == 2;
  // What reading a scalar gives: its value, or for events whether the run goes on.
  using TScalar = std::conditional_t<Events, bool, TJsonRef>;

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
  // stopped or threw. The containers a put or an ensure made on its way stay, also when
  // a later step fails or throws, but for a path whose text does not read to its end
  // (a bracket left open, text after the end): such a path changes nothing. A position
  // that no list can hold (peTooLong) is a step the tree does not allow.
  ~TReaderRun() {
    if (!Root) AddAllReadMembers();
    if (!MadeOnTheWay.empty() && Tok.ErrorCode != peNone && Tok.ErrorCode != peTooLong && !StoppedOnTree)
      TakeBackMade();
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
  TPathStepEnd StopWith(TJsonParseError error) noexcept {
    Fail(error);
    return stStop;
  }
  // A path step that its text allows but the tree does not: the value met has another
  // kind, an index value names no position, a call reaches no method.
  bool FailOnTree(TJsonParseError error) noexcept {
    StoppedOnTree = true;
    return Fail(error);
  }
  TPathStepEnd StopOnTree(TJsonParseError error) noexcept {
    FailOnTree(error);
    return stStop;
  }
  bool Apply(TPathStepEnd step) noexcept { return step == stReread || (step == stConsume && Consume()); }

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

  // ---- levels
  static void Await(TJsonTokenerLevel& level, TJsonParseState state) noexcept {
    level.ResumeState = state;
    level.State = psSkipBlank;
  }
  bool Open(TJsonParseState state);
  void CloseLevel() noexcept;
  void Finish(TJsonTokenerLevel& level);
  void StoreElement(TJsonTokenerLevel& level, TScalar value) {
    if constexpr (!Events) TJsonValue::Of(level.Current)->ToArray()->AppendElement(Lists(), std::move(value));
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
    }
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
  // document's run over a text long enough (TArena::ForRead) fills a document arena of
  // its own (detail/Arena.h), which the tree it hands out takes over; a path's run
  // takes the calling thread's pool lists, so that what it adds to a tree is that
  // tree's to free, and so does a short document's. Either way the values and members
  // it makes cost no thread-local lookup each.
  TBlockSource Lists() {
    if (!Source.Lists && !Source.Arena) Source = Arenas ? TBlockSource(Arena.Arena()) : TBlockSource(TNodePool::Here());
    return Source;
  }
  // The value a document's run hands out takes its arena over.
  TJsonRef HandOut(TJsonRef root) noexcept {
    if (!Root) Arena.End(TJsonValue::Of(root));
    return root;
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
  bool InFirstElement() const noexcept;
  TScalar ReadScalar(TWordEnd ends);
  TScalar ReadScalarHere(TWordEnd ends);
  // A quoted text read: Plain, a view of the text read, unless the text is Buffered in
  // the token buffer (as UTF-16, its escapes read); neither when not Read.
  struct TQuoted {
    std::basic_string_view<Unit> Plain;
    bool Read = false;
    bool Buffered = false;
  };
  TQuoted ReadQuoted();
  TQuoted ReadEscapedQuoted(char16_t quote, const Unit* run, const Unit* stop);
  bool CheckUtf8(const Unit* run, const Unit* stop);
  bool CheckRead(const Unit* run);
  bool AppendRun(const Unit* run, const Unit* stop);
  void ConvertRun(const Unit* run, const Unit* stop);
  std::string_view Utf8Of(const TQuoted& text);
  TScalar ReadQuotedValue();
  bool ReadEscape();
  TScalar ReadNumberValue();
  TScalar ReadStandardNumberValue();
  TJsonRef ReadMalformedNumber();
  std::u16string_view SpelledLiteral() const noexcept;
  bool LiteralMayGoOn() const noexcept;
  std::u16string_view LiteralAt() const noexcept;
  TScalar ReadLiteral();
  TScalar ReadBareWord(TWordEnd ends);
  bool ReadName(TJsonTokenerLevel& level);
  bool ReadBareName(TJsonTokenerLevel& level);
  template <typename TEnds>
  bool ReadUnquotedRun(TEnds ends);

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

  // ---- paths
  // The final step of the path itself, never one inside an index, an argument or a
  // new array or object that the path spells out.
  bool PutHere() const noexcept { return Put && Tok.LevelIndex == 0; }
  bool DeleteHere() const noexcept { return Delete && Tok.LevelIndex == 0; }
  // Containers and final members are made on the path's own steps only: a name read
  // inside an index, an argument or a literal is looked up, never created.
  bool CreateHere() const noexcept { return Create && Tok.LevelIndex == 0; }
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

  bool Step(TJsonTokenerLevel& level, TJsonParseState state);
  void Loop();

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
  bool Landed = false;                      // see NoteLanding
  bool StoppedOnTree = false;               // see FailOnTree
  std::vector<TMadeOnTheWay> MadeOnTheWay;  // filled only with poCreatePath, in order
  TBlockSource Source;                      // see Lists
  bool Arenas = false;                      // a document run whose text takes an arena, see Lists
  detail::TArenaRead Arena;                 // sealed with the root it hands out
  // The members that the open objects of a document have read and not yet added to
  // their tables, each open level's UnaddedCount of them: the newest first, each
  // linked through GreaterChild to the one read before it. An object closes before
  // the object it is in reads another member, so the innermost one's come first.
  TJsonAvlEntry* Unadded = nullptr;
};

// ---- blanks and comments ---------------------------------------------------------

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
    if (unfinished) return Root || EndAtTerminator(Tok.LevelIndex == 0 && awaited == psValueDone);
    P = SkipBlankRun<false, Unit>(P, End);
  } while (P < End && *P == u'/');
  return true;
}

// ---- levels ------------------------------------------------------------------------

// The current level goes on in `state` once the new level above it is done; the new
// level starts over, awaiting a value. A document level was left cleared when it last
// closed (CloseLevel), and whatever it holds from a run that stopped is replaced
// before it is read: only its states start over.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline bool TReaderRun<Standard, Unit, Events>::Open(TJsonParseState state) {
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
template <bool Standard, typename Unit, bool Events>
inline void TReaderRun<Standard, Unit, Events>::CloseLevel() noexcept {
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

// ---- values and tokens ---------------------------------------------------------------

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
        // A "(" where a value starts is skipped. A path that starts with "(" on a method
        // root calls the root, with the argument list closed by ")" as for any other call.
        if (Tok.LevelIndex == 0 && RootKind == skMethod) {
          level.Current = Root;
          level.State = psPathCall;
        }
        ++P;
        return true;
      }
    default: break;
  }
  if constexpr (Wide) {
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
      // A path on an array root that starts with an integer starts at that position; so
      // does an integer inside a literal that starts the path ([0, 2] holds elements 0
      // and 2), not one inside an index or arguments (0[1]).
      if (RootKind == skArray && IsNumberStart(c) && InFirstElement()) {
        std::int32_t position = 0;
        if (const char16_t* const tokenEnd = IntegerTokenEnd(P, End, position)) {
          P = tokenEnd;
          return StartAtPosition(level, position);
        }
      }
    }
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

// An event run's text of a quoted token, as UTF-8: the bytes themselves, or the
// token buffer's text with its escapes read (a lone surrogate as U+FFFD).
template <bool Standard, typename Unit, bool Events>
inline std::string_view TReaderRun<Standard, Unit, Events>::Utf8Of(const TQuoted& text) {
  if (!text.Buffered) return std::string_view(reinterpret_cast<const char*>(text.Plain.data()), text.Plain.size());
  Utf8Text = Utf16ToUtf8(Tok.TokenBuffer.View());
  return Utf8Text;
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
  const Unit* stop = P;
  if constexpr (Events) {
    if (!Final) {
      const Unit* p = P;
      while (p < End && HasClass(*p, ccNumber)) ++p;
      if (p == End) return Suspend();
    }
  }
  const TNumberToken number = ScanNumberWithoutCurrency(P, End, stop);
  if (number.Kind != skNull && (stop == End || !HasClass(*stop, ccNumber))) {
    // The scan has checked the exponent; the whole part and the point remain.
    const Unit* const digits = *P == u'-' ? P + 1 : P;
    const Unit* p = digits;
    while (p < stop && IsDecimalDigit(*p)) ++p;
    const bool wholePart = p > digits && (*digits != u'0' || p == digits + 1);
    const bool fraction = p == stop || *p != u'.' || (p + 1 < stop && IsDecimalDigit(p[1]));
    if (wholePart && fraction) {
      P = stop;
      if constexpr (Events) {
        return Report(number.Kind == skInteger ? Sink->Integer(number.Integer) : Sink->Double(number.Double));
      } else {
        return NumberValue(Lists(), number);
      }
    }
  }
  Fail(peBadCharacter);
  return {};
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

// The literal whose letters stand at P: null, true or false by the first letter;
// empty when they do not all stand there.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline std::u16string_view TReaderRun<Standard, Unit, Events>::SpelledLiteral() const noexcept {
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

// An event run: whether the text at P, up to the end of the piece, spells the start
// of a literal or a whole one, which the next piece could still continue into a word.
template <bool Standard, typename Unit, bool Events>
inline bool TReaderRun<Standard, Unit, Events>::LiteralMayGoOn() const noexcept {
  std::u16string_view literal;
  switch (Peek()) {
    case u'n': literal = u"null"; break;
    case u't': literal = u"true"; break;
    case u'f': literal = u"false"; break;
    default: return false;
  }
  if (End - P > static_cast<std::ptrdiff_t>(literal.size())) return false;
  for (std::size_t at = 1; P + at < End; ++at)
    if (P[at] != literal[at]) return false;
  return true;
}

// The literal at P: spelled out and not followed by a character that continues it
// into a word (true.x, null_1, null\u0100); empty when there is none. The dialect over
// bytes tests the character's code point: the characters from U+0080 up that do not
// continue it are the well-formed two-byte sequences led by C2 or C3; every other
// sequence is U+0100 or above, or U+FFFD. The standard mode over bytes tests the byte:
// any character from U+0080 up ends the literal there, where it is an error.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline std::u16string_view TReaderRun<Standard, Unit, Events>::LiteralAt() const noexcept {
  const std::u16string_view literal = SpelledLiteral();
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

// ---- arrays and objects ------------------------------------------------------------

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
    if (Root || !StartsScalar(c) || depth >= Limit() - 1) {
      ReleaseSeparator();
      state = psElementStart;
      return elNeedsLevel;
    }
    TScalar value = ReadScalar(TWordEnd::Element);
    if (!value) return elStoppedInElement;
    if constexpr (!Events) elements->AppendElement(Lists(), std::move(value));
    Reached(psElementNext);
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
  // What ReadElements reads: the level's own array, or an element array read here.
  TJsonArray* elements = Events ? nullptr : TJsonValue::Of(level.Current)->ToArray();
  TJsonParseState* state = &level.State;
  std::int32_t depth = Tok.LevelIndex;
  TJsonRef inner;
  TJsonParseState innerState = psElementStart;
  for (;;) {
    const TElements read = ReadElements(elements, *state, depth);
    if (read >= elStopped) {
      // Where the text ends, the array awaits its next element or separator, so that
      // a run over the rest of the text goes on there. An event run has kept its
      // states as it went (Reached).
      if constexpr (!Events) *state = read == elStopped ? psElementNext : psElementStart;
      if (inner) GoOnInLevel(std::move(inner), innerState);
      return false;
    }
    if (inner) {
      if (read == elNeedsLevel) {
        GoOnInLevel(std::move(inner), innerState);
        return true;
      }
      if constexpr (!Events) StoreElement(level, std::move(inner));
      elements = TJsonValue::Of(level.Current)->ToArray();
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
    if (Events || Root || Peek() != u'[' || Tok.LevelIndex >= Limit() - 2) break;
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
    if (Root || !StartsScalar(c) || Tok.LevelIndex >= Limit() - 1) {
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

// ---- paths -------------------------------------------------------------------------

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

// ---- the loop --------------------------------------------------------------------

// The rule of the level's state, blanks before it skipped; false when the run stops.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline bool TReaderRun<Standard, Unit, Events>::Step(TJsonTokenerLevel& level,
                                                                            TJsonParseState state) {
  switch (state) {
    case psValueStart: return ValueStart(level);
    case psValueDone:
      if (Tok.LevelIndex == 0) {
        // The run's value is complete; a path must have been read to its end, which
        // the run then has consumed.
        if constexpr (Wide) {
          if (Root && !AtTerminator()) {
            const char16_t* const pathEnd = PathEnd(P, End);
            if (pathEnd) {
              P = pathEnd;
            } else {
              Fail(pePathLeftover);
            }
          }
        }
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
  if constexpr (Wide && !Events) {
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

template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline TJsonRef TReaderRun<Standard, Unit, Events>::Run(std::u16string_view text) requires(
    sizeof(Unit) == 2) {
  const char16_t* const begin = text.data();
  Arenas = !Root && detail::TArena::ForRead(text.size());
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
  if (Create && !Landed) return {};
  return HandOut(std::move(LevelAt(0).Current));
}

// Over bytes, every name a level holds is its own copy.
template <bool Standard, typename Unit, bool Events>
[[gnu::always_inline]] inline TJsonRef TReaderRun<Standard, Unit, Events>::Run(std::u8string_view text) requires(
    sizeof(Unit) == 1 && !Events) {
  Arenas = !Root && detail::TArena::ForRead(text.size());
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

}  // namespace
}  // namespace trellis
