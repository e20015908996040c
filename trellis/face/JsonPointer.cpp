// JSON Pointer for trellis::Json: the token rules (face/detail/Pointer.h), the
// JsonPointer type, and AtPointer and Find, which read through the tokens (AtPointer
// throws naming the pointer so far).
#include <charconv>
#include <string>

#include "trellis/Json.h"
#include "trellis/face/detail/Face.h"
#include "trellis/face/detail/Pointer.h"

namespace trellis {

namespace face {

// Splits a pointer into unescaped tokens in one pass. Empty text gives no tokens and so names the
// whole value, while "/" gives one empty token, a legal member name. "/a~1b/0" gives "a/b" and
// "0". PointerStep does the reverse for a single token.
std::vector<std::string> PointerTokens(std::string_view pointer) {
  std::vector<std::string> tokens;
  if (pointer.empty()) return tokens;
  if (pointer.front() != '/') {
    throw JsonError(JsonErrorCode::BadPath, "pointer " + std::string(pointer) + " does not start with /");
  }
  for (std::size_t at = 0; at < pointer.size(); ++at) {
    const char c = pointer[at];
    if (c == '/') {
      tokens.emplace_back();
    } else if (c != '~') {
      // A token is open by now, because the first character was checked to be a slash.
      tokens.back() += c;
    } else if (at + 1 < pointer.size() && (pointer[at + 1] == '0' || pointer[at + 1] == '1')) {
      // Both characters of the escape are consumed at once, so "~01" becomes "~1" and is not
      // decoded again into a slash.
      tokens.back() += pointer[++at] == '0' ? '~' : '/';
    } else {
      throw JsonError(JsonErrorCode::BadPath, "pointer " + std::string(pointer) + " has a ~ not followed by 0 or 1");
    }
  }
  return tokens;
}

std::string PointerStep(std::string_view name) {
  std::string step = "/";
  for (const char c : name) {
    if (c == '~') {
      step += "~0";
    } else if (c == '/') {
      step += "~1";
    } else {
      step += c;
    }
  }
  return step;
}

std::optional<std::size_t> PointerIndex(std::string_view token) {
  // An index has one spelling: "0" passes, "" and "01" do not.
  if (token.empty() || (token.size() > 1 && token.front() == '0')) return std::nullopt;
  std::size_t index = 0;
  const auto [end, failure] = std::from_chars(token.data(), token.data() + token.size(), index);
  // "12a" stops the conversion early and a number too big for size_t reports an error; neither is
  // an index. "-" is none either, so a caller that gives it a meaning must test for it first, as
  // IndexIn does in JsonPatch.cpp.
  if (failure != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return index;
}

}  // namespace face

JsonPointer::JsonPointer(std::string_view text) : Spelled(text), Steps(face::PointerTokens(text)) {}

JsonPointer JsonPointer::operator/(std::string_view token) const {
  JsonPointer longer = *this;
  // The token comes in unescaped. The text gets its escaped form and the steps get it as it is, so
  // both keep naming the same path: "a/b" adds "/a~1b" to the one and "a/b" to the other.
  longer.Spelled += face::PointerStep(token);
  longer.Steps.emplace_back(token);
  return longer;
}

JsonPointer JsonPointer::operator/(std::size_t index) const { return *this / std::string_view(std::to_string(index)); }

Json Json::AtPointer(std::string_view pointer) const { return AtPointer(JsonPointer(pointer)); }

Json Json::AtPointer(const JsonPointer& pointer) const {
  Json current = *this;
  // Grows only after a step succeeds, so an error names the container where the walk stopped: for
  // "/a/5" that is "/a" when the array there has no element 5.
  std::string where;
  for (const std::string& token : pointer.Tokens()) {
    std::optional<Json> next;
    if (current.IsObject()) {
      next = current.Find(token);
      if (!next) {
        throw JsonError(JsonErrorCode::NoMember, "no member " + face::Quoted(token) + " at " + face::PlaceName(where));
      }
    } else if (current.IsArray()) {
      const std::optional<std::size_t> index = face::PointerIndex(token);
      // A token that is no index leaves `next` empty and fails below just like an index that finds
      // nothing.
      if (index) next = current.Find(*index);
      if (!next) throw JsonError(JsonErrorCode::NoElement, "no element " + token + " at " + face::PlaceName(where));
    } else {
      throw JsonError(JsonErrorCode::WrongKind, face::PlaceName(where) + " is " + face::KindName(current.Kind()) +
                                                    ", which has no " + face::Quoted(token));
    }
    current = std::move(*next);
    where += face::PointerStep(token);
  }
  return current;
}

// A step that leads nowhere gives nullopt instead of the exception AtPointer throws.
std::optional<Json> Json::Find(const JsonPointer& pointer) const {
  std::optional<Json> current = *this;
  for (const std::string& token : pointer.Tokens()) {
    if (current->IsArray()) {
      const std::optional<std::size_t> index = face::PointerIndex(token);
      current = index ? current->Find(*index) : std::nullopt;
    } else {
      current = current->Find(token);
    }
    // The next turn dereferences `current`, so the walk has to end here.
    if (!current) break;
  }
  return current;
}

}  // namespace trellis
