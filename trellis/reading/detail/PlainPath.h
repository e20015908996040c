// WalkPlainSteps, the one walk of a plain path's steps: the engine's plain-path walk
// (PathAccess.cpp), which looks the steps up in a tree, and the command-line tool's
// streamed get, which lists them, both take a path's steps through it. A plain path
// reads as the reader reads it, without the reader: a name step is a non-empty run of
// path-name units (IsPathNameUnit), a member of an object, first on an object root and
// then after "."; a position step is decimal digits up to 2147483647, an element of an
// array, first on an array root and then inside "[...]"; a step ends at ".", "[" or
// the end of the text (or its first zero unit). Any other text (blanks, comments,
// quotes, "[]", calls, index values, a path that spells a value) is not a plain path:
// the reader reads it.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "trellis/model/detail/CharClasses.h"
#include "trellis/reading/detail/PathSteps.h"
#include "trellis/reading/detail/Tokenizer.h"

namespace trellis::detail {

// Walks `path` from `root`, an object (`named`) or an array, through `walker`:
//   TWalker::HashStep(hash, unit)       a name's hash, unit by unit from 0;
//   walker.Member(container, name, hash) the value of a name step in a container;
//   walker.Element(container, position)  the value of a position step;
//   walker.Into(value, named)            the value as the container of the next step,
//                                        a name step or not; empty when it is none.
// True with the value of the last step in `found`, or an empty one when a step
// before it gives no container; false, as soon as it shows, for a path that is not
// plain.
template <class TWalker, class TContainer, class TValue>
[[gnu::always_inline]] inline bool WalkPlainSteps(std::u16string_view path, bool named, TWalker& walker,
                                                  TContainer root, TValue& found) {
  if (path.empty() || (named ? !StartsPlainName(path) : !IsDecimalDigit(path.front()))) return false;
  TPathScanner<char16_t> scan(path);
  bool bracketed = false;
  TContainer container = root;
  for (;;) {
    TValue value;
    if (named) {
      std::uint32_t hash = 0;
      const std::u16string_view name = scan.Name([](char16_t unit) { return IsPathNameUnit(unit); },
                                                 [&hash](char16_t unit) { hash = TWalker::HashStep(hash, unit); });
      if (name.empty()) return false;
      value = walker.Member(container, name, hash);
    } else {
      std::uint64_t position;
      if (!scan.Position<std::numeric_limits<std::int32_t>::max()>(position) || (bracketed && !scan.Take(u']')))
        return false;
      value = walker.Element(container, static_cast<std::int32_t>(position));
    }
    if (scan.AtEnd() || scan.Peek() == 0) {
      found = value;
      return true;
    }
    const char16_t lead = scan.Peek();
    if (lead != u'.' && lead != u'[') return false;
    scan.Skip();
    named = lead == u'.';
    bracketed = !named;
    container = walker.Into(value, named);
    if (!container) {
      found = TValue();
      return true;
    }
  }
}

}  // namespace trellis::detail
