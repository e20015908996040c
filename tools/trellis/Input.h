// The command-line tool's input side: reading a file or standard input in chunks as
// UTF-8 bytes, and the one function through which every document the tool reads is
// turned into a value, read over those bytes where they lie. Nothing here writes.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "trellis/model/JsonValueIntf.h"
#include "trellis/writing/StandardJson.h"

namespace trellis::cli {

// A failure to read an input, reported as "trellis: WHERE: reason" (a document that
// does not read: "trellis: FILE:LINE:COLUMN: reason", its line and a caret below).
class TInputError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How an input is named in messages: its file name, or "<stdin>" for "-".
std::string DisplayName(const std::string& name);

// The whole of the input `name` ("-": standard input) as UTF-8 bytes for
// ReadDocument: as they are (ill-formed bytes refused; a leading byte-order mark
// stays, for ReadDocument to skip) or, with `ansi`, converted from the current
// locale's code page. A NUL byte is refused as soon as the chunk holding it is read.
std::string ReadText(const std::string& name, bool ansi);

// Calls `line` with the bytes of each line of the input in turn (numbered from 1,
// without its line break and a CR before it), as soon as it is complete. The bytes
// are not checked here: a line that is no text is one bad line (see LineText), not
// the end of the input.
void ReadLines(const std::string& name, const std::function<void(std::uint64_t number, std::string_view bytes)>& line);

// One line's bytes as UTF-8 for ReadDocument: as they are or, with `ansi`, converted
// from the locale's code page; a byte-order mark is skipped on the first line only. A
// NUL byte or ill-formed UTF-8 raises TInputError: "WHERE: invalid UTF-8 at byte N"
// (N counted from the line's start).
std::string LineText(std::string_view bytes, bool ansi, bool first, const std::string& where);

// UTF-8 text that has no byte-order mark of its own, for ReadDocument: a leading
// U+FEFF stays a character of the text (ReadDocument skips one mark).
std::string WithoutOwnMark(std::string bytes);

// How documents are read: standard JSON (RFC 8259) unless `Lenient` asks for the
// engine's dialect (comments, single quotes, unquoted names, trailing commas).
// `MaxDepth` is the standard mode's limit of levels (a scalar in a container counts
// as one); the dialect always holds DialectDepth.
struct TReadSettings {
  bool Lenient = false;
  std::int32_t MaxDepth = 1000;
  bool Ansi = false;  // bytes in the locale's code page rather than UTF-8
  std::int32_t Depth() const noexcept;
};
constexpr std::int32_t MaxDepthLimit = MaxWriteDepth;  // the most --max-depth takes: what the writer writes
std::int32_t DialectDepth() noexcept;

// The one way the tool reads a document from its UTF-8 bytes (one leading byte-order
// mark skipped), through the engine's ReadJsonUtf8 as `settings` ask; nothing but
// blanks (and, in the dialect, comments) after the value. A document that is empty,
// that does not read, that is nested deeper than the limit (the message names the
// limit and the option that raises it), or whose root read leniently is a bare word
// (the dialect reads `tru` or a CSV line as a string) raises TInputError:
// "NAME:LINE:COLUMN: message", the text's line and a caret under the column, made
// from the bytes around the fault only. `firstLine` is the number of the text's first
// line in the input (a line of --lines).
TJsonRef ReadDocument(std::string_view bytes, const TReadSettings& settings, const std::string& name,
                      std::uint64_t firstLine = 1);

}  // namespace trellis::cli
