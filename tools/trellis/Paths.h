// The command-line tool's paths: the engine's path text run on a document, with two
// forms the tool adds on top of it, the steps of a plain path (for a get read as
// events), and what the tool says about the paths of put and delete (why a path
// leads nowhere, whether a delete removed anything, whether a changed document still
// reads back).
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
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// One step of a plain path: a member name, or a position in an array, counted from
// the end for a last step [] (1) or [-N].
struct TPlainStep {
  bool Named = false;
  std::u16string Name;
  std::uint32_t Position = 0;
  bool FromEnd = false;
};

// The steps of `path` when GetAtPath walks it as member and element lookups alone on
// every document whose root is an array (`arrayRoot`) or an object: a name or, on an
// array, a position (N or [N]) first, then names after "." and positions in brackets
// (a.b[2].c), a leading "." passed over, and maybe a last step [] or [-N] (a.b[-2],
// or [] alone). Nothing for every other path: the whole document, a step counted from
// the end before another step, a quoted name, blanks, a position past 2147483647, and
// everything else the engine's reader reads.
std::optional<std::vector<TPlainStep>> PlainSteps(std::u16string_view path, bool arrayRoot);

// A value's kind in words, as messages name it: "a number", "an object", ...
std::string KindInWords(TJsonValueKind kind);

// Why `path` does not reach a value in `document`, from the first prefix of the path
// that yields nothing ("a is a number, not an object"); empty when every prefix and
// the whole path yield a value.
std::u16string WhyNothingAt(IJsonValue& document, std::u16string_view path);

// What WhyNothingAt tells of the value at a prefix of the path: its kind and, for an
// array, its number of elements.
struct TPlace {
  TJsonValueKind Kind = skNull;
  std::uint64_t Elements = 0;
};
// The same answer from the values at the prefixes of `path` alone: `placeAt(prefix)`
// says what is at `prefix` ("" for the document), nothing where it yields nothing.
std::u16string WhyNothingAt(std::u16string_view path,
                            const std::function<std::optional<TPlace>(std::u16string_view prefix)>& placeAt);

// Deletes at `path` (raising TPathError, changing nothing, for a bad path); true when a member or element was removed,
// judged by the container that held it having one entry fewer afterwards (a path that yields a new value, such as a
// literal, removes nothing).
bool DeleteFrom(IJsonValue& document, std::u16string_view path);

}  // namespace trellis::cli
