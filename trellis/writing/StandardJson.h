// Standard JSON output: the write options and the entry points that write a value
// tree as standard JSON text, beside the dialect's WriteTo and ToJsonText (which stay
// as they are). The caller owns the value, the sink and the options; the functions
// borrow them for the call.
//
// The text is standard JSON whatever the options:
// - numbers are lossless: integers exactly, currency amounts as exact decimals (a
//   whole amount with ".0": "12.0"), a double as the shortest text of its shortest
//   digits that reads back to the same double, with ".0" where that text would read
//   as an integer: 0.1 is "0.1", 1.5 "1.5", 1.0 "1.0", -0.0 "-0.0", 100.0 "1e2".
//   The engine's standard mode (ReadJson) reads integers back as integers and every
//   other number as a double, so a double comes back bit for bit and a currency
//   amount as the nearest double;
// - an infinity or a NaN, which standard JSON cannot hold, is refused;
// - the controls U+0000 to U+001F, the quote and the backslash are always escaped,
//   and so is a surrogate unit that is not half of a pair (UTF-8 cannot hold it);
//   with Ascii every unit outside printable ASCII is escaped too: the controls, DEL
//   (U+007F) and everything above it, as \u escapes (a character beyond U+FFFF as
//   its pair); the slash is never escaped;
// - members come in member order, sorted by name (by code point), or in the order
//   they were added (a document's as it was read);
// - with indentation every member and every array element is on a line of its own,
//   at Indent spaces per level (at most 1024 spaces in all), the closing bracket or
//   brace on a line of its own; Indent 0 is the compact text, without any blank.
// As in the dialect, method values and containers met again below themselves are left
// out, and a tree nested deeper than the writer goes is refused, never shortened.
//
// Failures are reported by the result, as everywhere in the engine: WriteJson stops at
// the refused value (the sink holds the text before it); the text functions answer
// the empty text. Only the platform's failures (out of memory) raise.
#pragma once

#include <cstdint>
#include <string>

#include "trellis/model/JsonValueIntf.h"
#include "trellis/writing/JsonWriter.h"

namespace trellis {

enum TJsonLineBreak : std::uint8_t { lbLf, lbCrLf };
// moTable: member order (the table's hash order); moByName: sorted by name, by code
// point; moInput: the order the members were added in (read in, for a document).
enum TJsonMemberOrder : std::uint8_t { moTable, moByName, moInput };

struct TJsonWriteOptions {
  std::int32_t Indent = 2;          // spaces per level; 0 (or less) writes the compact text
  TJsonLineBreak LineBreak = lbLf;  // between lines of indented text
  TJsonMemberOrder Members = moTable;
  bool Ascii = false;  // escape every unit outside printable ASCII
};

// How many containers below the value being written a writer goes, in the dialect
// and in standard JSON alike: a tree nested deeper is refused (weTooDeep), never
// shortened.
inline constexpr std::int32_t MaxWriteDepth = 1024;

enum TJsonWriteError : std::uint8_t {
  weNone,
  weNotFinite,   // an infinity or a NaN
  weTooDeep,     // nested deeper than the writer goes
  weNoText,      // a method value at the top, which has no text
  weSinkFailed,  // the sink answered a failure (a negative result) to the last write
};

struct TJsonWriteResult {
  TJsonWriteError Error = weNone;
  // Where the refused value lies, in the engine's path form: "" for the value written,
  // then ".name" for a member ("name" first) and "[i]" for an element, as in
  // `data.list[2].x`. A name is written as it is. Empty unless Error is weNotFinite
  // or weTooDeep (the container that passes the depth).
  std::u16string Path;
  explicit operator bool() const noexcept { return Error == weNone; }
};

TJsonWriteResult WriteJson(IJsonValue& value, TJsonWriter& sink, const TJsonWriteOptions& options = {});
// The text in UTF-16 and in UTF-8; empty when refused, with the reason in `result`
// where one is given. A text of 2^31 units or more, which the string sink these
// write into cannot hold, is refused as weSinkFailed.
std::u16string ToJsonText(IJsonValue& value, const TJsonWriteOptions& options);
std::u16string ToJsonText(IJsonValue& value, const TJsonWriteOptions& options, TJsonWriteResult& result);
std::string ToJsonTextUtf8(IJsonValue& value, const TJsonWriteOptions& options);
std::string ToJsonTextUtf8(IJsonValue& value, const TJsonWriteOptions& options, TJsonWriteResult& result);

}  // namespace trellis
