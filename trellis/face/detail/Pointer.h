// JSON Pointer (RFC 6901) tokens for the face: AtPointer reads through them, Patch
// resolves its paths with them and Diff spells its paths with them. Internal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellis::face {

// The unescaped reference tokens of a pointer ("" has none; "/a~1b/0" has "a/b" and
// "0"). A pointer that does not start with "/" or has a "~" not followed by 0 or 1
// throws JsonError.
std::vector<std::string> PointerTokens(std::string_view pointer);
// A member name escaped as one token, with its leading "/": "a/b" gives "/a~1b".
std::string PointerStep(std::string_view name);
// A token as an array index: decimal digits without a leading zero, or nothing.
std::optional<std::size_t> PointerIndex(std::string_view token);

}  // namespace trellis::face
