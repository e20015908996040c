// Reading a whole document with options and diagnostics: ReadJson (UTF-16) and
// ReadJsonUtf8, the reader's error codes with their English messages, and the one
// function that turns a position in a text into its line and column. The caller owns
// the text and the options; the result owns its value.
//
// Three modes:
// - Lenient, the dialect as ParseJson reads it (comments, single quotes, bare words,
//   trailing commas, \x escapes, raw controls in quoted text, leading zeros, "2.");
// - Strict, the dialect without bare words and unquoted names;
// - Standard, exactly the JSON text of RFC 8259: double-quoted strings without raw
//   controls and with the standard escapes only, numbers without leading zeros or a
//   bare point, the literals, and only space, tab, LF and CR between tokens. An
//   integer that fits 64 bits reads as an integer, every other number (a fraction,
//   an exponent, or out of range) as the nearest double, never as currency; of two
//   members of one name the later one stays. In ReadJsonUtf8 an ill-formed byte is an
//   error (peBadUtf8).
// The dialect modes read a zero unit as the end of the text and ill-formed UTF-8 as
// U+FFFD, as ParseJson does. In every mode a member name keeps every U+0000 its
// escapes make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "trellis/model/JsonValueIntf.h"

namespace trellis {

// Why a read or a path run stopped early. Codes not listed are never produced.
enum TJsonParseError : std::uint8_t {
  peNone = 0,
  peTooDeep = 2,           // more levels than the limit: with 32, 32 nested arrays around 1
  peUnexpectedEnd = 3,     // the text ends inside something unfinished: "ab
  peArraySeparator = 8,    // after an element, neither "," nor "]": [1}
  peBadNameStart = 9,      // a member name cannot start here: {,}
  peColonExpected = 10,    // after a member name, no ":": {'a' 1}
  peMemberSeparator = 11,  // after a member value, neither "," nor "}": {'a':1 'b':2}
  peBadCharacter = 12,     // a non-hex digit in an escape, a bare word or malformed number in strict mode
  peBadComment = 13,       // "/" followed by neither "*" nor "/": /x
  pePathNotObject = 14,    // path: "." after something that is not an object
  pePathNotArray = 15,     // path: "[" after something that is not an array, or an unclosed index
  pePathNotMethod = 16,    // path: "(" after something that is not a method, or a put through a call
  peBadIndex = 17,         // path: an index that is not an integer in 0..2147483647, or that reads nothing
  pePathLeftover = 18,     // path: more than blanks after the end of the path: a b
  peTooLong = 19,          // a text, list or table longer than the engine holds (2^31 - 1 units or entries)
  peTrailingText = 20,     // more than blanks (and, in the dialect, comments) after the value of a whole
                           // text: 1 2 (set by readers of whole texts, never by a run itself)
  peBadUtf8 = 21,          // standard mode: a byte that is not part of well-formed UTF-8
};

// The English message of each code ("member separator expected"), for every report
// of a reader error; a code not listed above gives "unknown error".
const char* ParseErrorMessage(TJsonParseError code) noexcept;

// Where a position lies in a text: Offset in the text's own units (UTF-16 units or
// bytes), Line and Column from 1. Lines end at LF; the column counts characters, a
// surrogate pair, a UTF-8 sequence and a tab as one each.
struct TJsonTextPosition {
  std::size_t Offset = 0;
  std::size_t Line = 1;
  std::size_t Column = 1;
};

// The position of the unit at `offset` (clamped to the text's size).
TJsonTextPosition PositionInText(std::u16string_view text, std::size_t offset) noexcept;
// The position, in the UTF-8 `text`, of the character that the unit at `units` of its
// UTF-16 conversion (see Utf8.h) comes from.
TJsonTextPosition PositionInUtf8(std::string_view text, std::size_t units);
// The position of the byte at `offset` (clamped to the text's size) of the UTF-8
// `text`, its line and column counted as in the text's UTF-16 conversion (an
// ill-formed part counts as the U+FFFD it converts to).
TJsonTextPosition PositionAtByte(std::string_view text, std::size_t offset);

// The levels the dialect modes hold, a scalar in a container counting as one: the
// reader's fixed stack of levels, on which a path is read as well.
inline constexpr std::int32_t DialectLevels = 32;

struct TJsonReadOptions {
  enum class TMode : std::uint8_t { Lenient, Strict, Standard };
  TMode Mode = TMode::Lenient;
  // false: only blanks (and, in the dialect, comments) may follow the value.
  bool AllowTrailingText = false;
  // The standard mode's limit of levels, a scalar in a container counting as one: 2
  // reads [1] and [[]] but not [[1]]; below 1 reads as 1, and any higher limit holds
  // (the reader keeps its levels on a stack of its own, not on the call stack). The
  // dialect modes always hold DialectLevels, as ParseJson does.
  std::int32_t MaxDepth = DialectLevels;
};

// A document, or why and where it did not read. The position is that of the first
// character the reader could not take (for peTrailingText the first one after the
// value; for peUnexpectedEnd the end of the text) in the text given, a skipped
// byte-order mark included.
struct TJsonReadResult {
  TJsonRef Value;  // absent on error
  TJsonParseError Error = peNone;
  TJsonTextPosition Position;  // of the error; Offset 0, line and column 1 when none
  const char* Message() const noexcept { return ParseErrorMessage(Error); }
  explicit operator bool() const noexcept { return Error == peNone; }
};

TJsonReadResult ReadJson(std::u16string_view text, const TJsonReadOptions& options = {});
// As ReadJson; one leading byte-order mark (EF BB BF) is skipped. Offsets are in bytes.
TJsonReadResult ReadJsonUtf8(std::string_view text, const TJsonReadOptions& options = {});

}  // namespace trellis
