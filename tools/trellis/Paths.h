// What the command-line tool says about the paths of put and delete: why a path
// leads nowhere, whether a delete removed anything, and whether a changed document
// still reads back. Each question is answered through the engine's own path
// operations (GetAt on successively longer prefixes of the path), never by a second
// reading of paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "trellis/model/JsonValueIntf.h"

namespace trellis::cli {

// A value's kind in words, as messages name it: "a number", "an object", ...
std::string KindInWords(TJsonValueKind kind);

// Why `path` does not reach a value in `document`, from the first prefix of the path
// that yields nothing ("a is a number, not an object"); empty when every prefix and
// the whole path yield a value.
std::u16string WhyNothingAt(IJsonValue& document, std::u16string_view path);

// Deletes at `path`; true when a member or element was removed, judged by the
// container that held it having one entry fewer afterwards (a path that yields a new
// value, such as a literal, removes nothing).
bool DeleteFrom(IJsonValue& document, std::u16string_view path);

// Whether the reader would read the written text of `value` back: no value in it
// lies ReaderLevelLimit() or more containers deep.
bool ReadsBack(IJsonValue& value);
std::int32_t ReaderLevelLimit() noexcept;

}  // namespace trellis::cli
