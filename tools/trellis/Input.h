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

// A failure to read an input, reported as "trellis: WHERE: reason".
class TInputError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How an input is named in messages: its file name, or "standard input" for "-".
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

// The one way the tool reads a document from its text: lenient unless `strict`,
// nothing but blanks and comments after the value. A document that is empty, that
// does not read, or whose root is a bare word (the lenient dialect would read `tru`
// or a CSV line as a string) raises TInputError naming `where`. Quoted strings,
// numbers and literals are documents like any other.
TJsonRef ReadDocument(std::u16string_view text, bool strict, const std::string& where);

}  // namespace trellis::cli
