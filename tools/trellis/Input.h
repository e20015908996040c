// The command-line tool's input side: reading a file or standard input in chunks
// as the engine's UTF-16 text, and the one function through which every document
// the tool reads is turned into a value. Nothing here writes.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "trellis/model/JsonValueIntf.h"

namespace trellis::cli {

// A failure to read an input, reported as "trellis: WHERE: reason" (a document that
// does not read: "trellis: FILE:LINE:COLUMN: reason", its line and a caret below).
class TInputError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How an input is named in messages: its file name, or "<stdin>" for "-".
std::string DisplayName(const std::string& name);

// The whole of the input `name` ("-": standard input) as text: UTF-8 (one leading
// byte-order mark skipped, ill-formed bytes refused) or, with `ansi`, the current
// locale's code page. A NUL byte is refused as soon as the chunk holding it is read.
std::u16string ReadText(const std::string& name, bool ansi);

// Calls `line` with each line of the input in turn (numbered from 1, without its
// line break and a CR before it), checked as ReadText checks a whole input; a line
// is handed on as soon as it is complete.
void ReadLines(const std::string& name, bool ansi,
               const std::function<void(std::uint64_t number, std::u16string_view text)>& line);

// The one way the tool reads a document from its text, through the engine's
// ReadJson: the lenient dialect, or standard JSON (RFC 8259) when `strict`; nothing
// but blanks (and, in the dialect, comments) after the value. A document that is
// empty, that does not read, or whose root is a bare word (the lenient dialect would
// read `tru` or a CSV line as a string; the strict dialect, re-reading such a root,
// tells) raises TInputError: "NAME:LINE:COLUMN: message", the text's line and a
// caret under the column. `firstLine` is the number of the text's first line in
// the input (a line of --lines).
TJsonRef ReadDocument(std::u16string_view text, bool strict, const std::string& name, std::uint64_t firstLine = 1);

}  // namespace trellis::cli
