// TJsonTokenizer, the state of one run of the reader: the token buffer, the
// outcome of the run (its error codes are in ReadJson.h) and a stack of 32 levels, one per container or path value
// being read. The same machine reads documents and, given a root, evaluates paths.
//
// Ownership: a tokenizer is a plain object owned by the operation that made it
// (TJsonValue::ParseText makes one per call). Each level owns the references it
// holds; ClearLevel releases them. The error code of a run stays here: ParseText
// only reports an absent result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "trellis/model/JsonValueIntf.h"
#include "trellis/model/detail/UnitBuffer.h"
#include "trellis/reading/ReadJson.h"

namespace trellis {

// The rule a level is in: where it goes on with the next token, or, for the store
// states, what it does with the value of the level above it that just closed. Tokens
// themselves (texts, numbers, literals, words, names, comments) are read whole and
// hold no state of their own.
enum TJsonParseState : std::uint8_t {
  psSkipBlank = 0,      // skip whitespace and comments, then enter ResumeState
  psValueStart = 1,     // first character of a value
  psValueDone = 2,      // the level's value is complete
  psWord = 10,          // path name, read when a root is given
  psElementStart = 15,  // array: element or "]" expected
  psElementStore = 16,  // array: element read
  psElementNext = 17,   // array: "," or "]" expected
  psNameStart = 18,     // object: member name or "}" expected
  psNameColon = 21,     // object: ":" expected
  psMemberValue = 22,   // object: the member value expected
  psMemberStore = 23,   // object: member value read
  psMemberNext = 24,    // object: "," or "}" expected
  psPathMember = 25,    // path: after "."
  psPathArray = 26,     // path: after "["
  psPathCall = 27,      // path: after "("
  psIndexStart = 28,    // path: index value or "]" expected
  psIndexEnd = 29,      // path: index value read
  psArgStart = 30,      // path: argument or ")" expected
  psArgStore = 31,      // path: argument read
};

// The units besides the zero unit that end a path name and start no unquoted member
// name: blanks, quotes, brackets, braces, parentheses and the separators. The reader's
// character classes and the plain-path walk (PathAccess.cpp) both read them here.
inline constexpr std::u16string_view ReservedPathUnits = u"\b\t\n\f\r \"(),.:[]{}";

// Whether `c` continues a path name: every unit but zero and the reserved ones.
inline bool IsPathNameUnit(char16_t c) noexcept {
  struct TEnds {
    bool Of[0x80] = {true};  // the zero unit
    constexpr TEnds() {
      for (char16_t unit : ReservedPathUnits) Of[unit] = true;
    }
  };
  static constexpr TEnds Ends;
  return c >= 0x80 || !Ends.Of[c];
}

// The literal that a text starting with `first` may spell: null, true or false, by
// its first letter; empty for any other unit.
constexpr std::u16string_view LiteralStartingWith(char16_t first) noexcept {
  switch (first) {
    case u'n': return u"null";
    case u't': return u"true";
    case u'f': return u"false";
    default: return {};
  }
}

// The literal whose letters stand at the start of [p, end) (UTF-16 units or UTF-8
// bytes); empty when they do not all stand there. The reader's literals and the
// plain-path walk (PathAccess.cpp), which leaves a path that spells one to the reader,
// both read them here.
template <typename Unit>
[[gnu::always_inline]] inline std::u16string_view SpelledLiteral(const Unit* p, const Unit* end) noexcept {
  if (p == end) return {};
  const std::u16string_view literal = LiteralStartingWith(*p);
  if (end - p < static_cast<std::ptrdiff_t>(literal.size())) return {};
  for (std::size_t at = 1; at < literal.size(); ++at)
    if (p[at] != literal[at]) return {};
  return literal;
}

// Whether a path on an object root starts with a name as the reader reads it: not a
// number that starts with "-", a quote, a comment, a blank or another reserved unit,
// nor a spelled literal (which is a value, or the start of a name of its own rules:
// null.x is one name). A plain path (PlainPath.h) starts so.
inline bool StartsPlainName(std::u16string_view path) noexcept {
  const char16_t first = path.front();
  if (first == u'-' || first == u'\'' || first == u'/' || !IsPathNameUnit(first)) return false;
  return SpelledLiteral(path.data(), path.data() + path.size()).empty();
}

// Whether a run that consumed `consumed` units (or bytes) of `text` stopped at its
// terminator: the end of the text or a zero unit. A whole text reads only when it did.
template <typename Unit>
inline bool StoppedAtTerminator(std::basic_string_view<Unit> text, std::size_t consumed) noexcept {
  return consumed >= text.size() || text[consumed] == 0 || (consumed > 0 && text[consumed - 1] == 0);
}

// One level of the stack; it owns the references it holds.
struct TJsonTokenerLevel {
  TJsonParseState State = psSkipBlank;
  TJsonParseState ResumeState = psValueStart;
  TJsonRef Pending;                   // path only: index value or argument list of the element
  std::int32_t PendingPosition = -1;  // path only: an index read in place or a position in an array root, -1 when none
  // Document only: how many members of the object this level reads are not in its
  // table yet. The run holds them until the object closes (see detail/ReaderRun.h), and adds
  // them before it stops or throws, so that none is left outside a run.
  std::int32_t UnaddedCount = 0;
  TJsonRef Current;                   // the value this level builds or has found
  // Member name read in an object, until its value is stored: a view of the text read
  // when the name is the quoted text itself, or of KeyCopy when it went through the
  // token buffer (escapes, unquoted names).
  std::u16string_view MemberKey;
  std::u16string KeyCopy;
  TJsonRef Container;  // path only: where the current path element is looked up
  TJsonRef Owner;      // path only: the previous Container, handed to methods
};

// The level stack of a run. A level is built the first time it is opened, so a run
// that reads a short path pays for the few levels it uses, not for all of them. A
// standard read with a higher limit keeps the levels past these in its run.
class TJsonLevelStack {
 public:
  static constexpr std::int32_t MaxLevels = DialectLevels;

  TJsonLevelStack() noexcept = default;
  ~TJsonLevelStack() {
    while (Built > 0) Slots[--Built].Level.~TJsonTokenerLevel();
  }
  TJsonLevelStack(const TJsonLevelStack&) = delete;
  TJsonLevelStack& operator=(const TJsonLevelStack&) = delete;

  TJsonTokenerLevel& operator[](std::int32_t index) noexcept { return Slots[index].Level; }
  const TJsonTokenerLevel& operator[](std::int32_t index) const noexcept { return Slots[index].Level; }
  // Builds every level up to `index` that has not been built yet.
  void Ensure(std::int32_t index) noexcept {
    while (Built <= index) new (&Slots[Built++].Level) TJsonTokenerLevel();
  }

 private:
  union TSlot {
    TSlot() noexcept {}
    ~TSlot() {}
    TJsonTokenerLevel Level;
  };
  TSlot Slots[MaxLevels];
  std::int32_t Built = 0;
};

class TJsonTokenizer {
 public:
  static constexpr std::int32_t MaxLevels = TJsonLevelStack::MaxLevels;

  TJsonTokenizer();
  ~TJsonTokenizer();
  TJsonTokenizer(const TJsonTokenizer&) = delete;
  TJsonTokenizer& operator=(const TJsonTokenizer&) = delete;

  // The level starts over: psSkipBlank resuming psValueStart, no references, no key.
  // Inline: a path run clears a level each time it opens or closes one.
  void ClearLevel(std::int32_t index) noexcept {
    Levels.Ensure(index);
    TJsonTokenerLevel& level = Levels[index];
    level.State = psSkipBlank;
    level.ResumeState = psValueStart;
    if (level.Current) level.Current.Reset();
    level.MemberKey = {};
    if (level.Pending) level.Pending.Reset();
    level.PendingPosition = -1;
    if (level.Container) level.Container.Reset();
    if (level.Owner) level.Owner.Reset();
  }

  detail::TUnitBuffer TokenBuffer;  // the token being read
  std::int32_t LevelIndex = 0;    // 0..31, more in a standard read with a higher limit
  std::size_t Consumed = 0;       // characters consumed in the current run: texts may pass 2^31 units
  TJsonParseError ErrorCode = peNone;
  TJsonLevelStack Levels;
};

// Reads one document in the standard mode (see ReadJson.h) over `tokenizer`, with at
// most `levelLimit` levels (at least 1); as TJsonValue::ParseWithTokenizer, absent with
// the tokenizer's ErrorCode and Consumed set when it does not read. Whatever follows
// the value is left to the caller.
TJsonRef ReadStandardDocument(TJsonTokenizer& tokenizer, std::u16string_view text, std::int32_t levelLimit);
// The same over UTF-8 bytes, read where they lie (each text and name converted to
// UTF-16 as it is read); an ill-formed byte is peBadUtf8 there. Consumed counts bytes.
TJsonRef ReadStandardDocument(TJsonTokenizer& tokenizer, std::string_view text, std::int32_t levelLimit);
// The dialect (strict or not) as TJsonValue::ParseWithTokenizer reads a document,
// over UTF-8 bytes read where they lie: the same value, error and terminator as a read
// of their UTF-16 conversion, with Consumed in bytes.
TJsonRef ReadDialectDocument(TJsonTokenizer& tokenizer, std::string_view text, bool strict);

}  // namespace trellis
