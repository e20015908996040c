// The command-line tool's paths: the engine's path text run on a document, with two
// forms the tool adds on top of it, and what the tool says about the paths of put
// and delete (why a path leads nowhere, whether a delete removed anything, whether a
// changed document still reads back).
//
// The tool's forms, resolved here with the engine's member and element lookups (the
// engine's own path grammar has neither):
// - a step of a double-quoted name in brackets, `["first name"]` or `a["x.y"].b`,
//   names a member whose name cannot be written as a path step; the quoted text is a
//   JSON string, escapes included;
// - a leading `[N]` on an array reaches element N, as the engine's form `N` does:
//   `[1].a.b` is `1.a.b`;
// - a step `[]` names the last element and `[-N]` the Nth from the end, at any depth
//   and in every command; only a put's last step `[]` is the engine's, which appends.
// - an empty path, or ".", names the whole document (for a get only).
// Everything else is the engine's path text, run by the engine's GetAt, PutAt and
// DeleteAt, which answer the questions below too (on successively longer prefixes).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "trellis/model/JsonValueIntf.h"

namespace trellis::cli {

// A path that the engine's path reader refuses whatever the document, such as text
// left over after its end or an index left open: "bad path 'a junk': text after the
// end of the path at column 2". Raised before anything is done.
class TPathError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The value at `path` in `document`, absent when there is none; raises TPathError
// for a bad path.
TJsonRef GetAtPath(IJsonValue& document, std::u16string_view path);
// Stores `value` at `path`, creating the containers the engine creates on its way;
// whether it landed is for GetAtPath to tell. Raises TPathError (changing nothing)
// for a bad path.
void PutAtPath(IJsonValue& document, std::u16string_view path, const TJsonRef& value);

// A value's kind in words, as messages name it: "a number", "an object", ...
std::string KindInWords(TJsonValueKind kind);

// Why `path` does not reach a value in `document`, from the first prefix of the path
// that yields nothing ("a is a number, not an object"); empty when every prefix and
// the whole path yield a value.
std::u16string WhyNothingAt(IJsonValue& document, std::u16string_view path);

// Deletes at `path` (raising TPathError, changing nothing, for a bad path); true when a member or element was removed,
// judged by the container that held it having one entry fewer afterwards (a path that yields a new value, such as a
// literal, removes nothing).
bool DeleteFrom(IJsonValue& document, std::u16string_view path);

}  // namespace trellis::cli
