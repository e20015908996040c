// JSON Patch (RFC 6902) for trellis::Json: add, remove, replace, move, copy and test,
// applied in turn to a copy of the document, which the handle takes only when every
// operation succeeded. A failure throws naming the operation's index, its name and
// path, and what went wrong.
#include <string>

#include "trellis/Json.h"
#include "trellis/face/detail/Face.h"
#include "trellis/face/detail/Pointer.h"
#include "trellis/model/JsonValue.h"

namespace trellis {
namespace {

using face::PointerIndex;
using face::PointerTokens;

// The container a path ends in, and the path's last token.
struct TTarget {
  Json Parent;
  std::string Token;
};

// Null for the empty path (the whole document), else the parent and last token.
std::optional<TTarget> ResolveParent(const Json& document, std::string_view path) {
  std::vector<std::string> tokens = PointerTokens(path);
  if (tokens.empty()) return std::nullopt;
  // No escape holds "/", so the last "/" starts the last token.
  return TTarget{document.AtPointer(path.substr(0, path.rfind('/'))), std::move(tokens.back())};
}

// The element index a token names in `array`: at most its size when `end` (the
// position after the last element counts, and "-" is it), else below its size.
std::size_t IndexIn(const Json& array, const std::string& token, bool end) {
  const std::size_t size = array.Size();
  if (end && token == "-") return size;
  const std::optional<std::size_t> index = PointerIndex(token);
  if (!index || *index > size || (!end && *index == size)) {
    throw JsonError("no element " + token + " in an array of " + std::to_string(size));
  }
  return *index;
}

[[noreturn]] void ThrowNotContainer(const Json& parent, const std::string& token) {
  throw JsonError(face::Describe(parent) + " is " + face::KindName(parent.Kind()) + ", which has no " + token);
}

// add (`replace` false): any member, or an element inserted before the index or at
// the end; replace: a member or element that is there. The empty path is the document.
void PutAt(Json& document, std::string_view path, const Json& value, bool replace) {
  std::optional<TTarget> target = ResolveParent(document, path);
  if (!target) {
    document = value;
    return;
  }
  Json& parent = target->Parent;
  if (parent.IsObject()) {
    if (replace && !parent.Contains(target->Token)) throw JsonError("no member " + target->Token);
    parent[target->Token] = value;
  } else if (parent.IsArray()) {
    const auto index = static_cast<std::int32_t>(IndexIn(parent, target->Token, !replace));
    TJsonArray& list = *face::ValueOf(parent)->ToArray();
    if (!replace) {
      // Insert: append, then move the later elements up by one.
      list.AppendElement(value.Ref());
      for (std::int32_t at = list.ElementCount() - 1; at > index; --at) list.PutElement(at, list.GetElement(at - 1));
    }
    list.PutElement(index, value.Ref());
  } else {
    ThrowNotContainer(parent, target->Token);
  }
}

void RemoveAt(Json& document, std::string_view path) {
  std::optional<TTarget> target = ResolveParent(document, path);
  if (!target) throw JsonError("the whole document cannot be removed");
  Json& parent = target->Parent;
  if (parent.IsObject()) {
    if (!parent.Erase(target->Token)) throw JsonError("no member " + target->Token);
  } else if (parent.IsArray()) {
    parent.Erase(IndexIn(parent, target->Token, false));
  } else {
    ThrowNotContainer(parent, target->Token);
  }
}

std::string TextMember(const Json& operation, std::string_view name) {
  if (!operation.Contains(name)) throw JsonError("the operation has no " + std::string(name));
  return operation[name].As<std::string>();
}

const Json& ValueMember(const Json& operation, Json& holder) {
  if (!operation.Contains("value")) throw JsonError("the operation has no value");
  holder = operation["value"];
  return holder;
}

void ApplyOne(Json& document, const Json& operation, const std::string& op, const std::string& path) {
  Json value;
  if (op == "add") {
    PutAt(document, path, ValueMember(operation, value).Clone(), false);
  } else if (op == "remove") {
    RemoveAt(document, path);
  } else if (op == "replace") {
    PutAt(document, path, ValueMember(operation, value).Clone(), true);
  } else if (op == "move") {
    const std::string from = TextMember(operation, "from");
    const Json moved = document.AtPointer(from);
    if (path.starts_with(from + "/")) throw JsonError("a value cannot move into itself");
    if (from == path) return;
    RemoveAt(document, from);
    PutAt(document, path, moved, false);
  } else if (op == "copy") {
    PutAt(document, path, document.AtPointer(TextMember(operation, "from")).Clone(), false);
  } else if (op == "test") {
    if (!(document.AtPointer(path) == ValueMember(operation, value))) throw JsonError("the test failed");
  } else {
    throw JsonError("unknown operation");
  }
}

}  // namespace

void Json::Patch(const Json& operations) {
  if (!operations.IsArray()) throw JsonError("a patch is an array of operations, not " + face::Describe(operations));
  Json document = Clone();
  std::size_t index = 0;
  for (const Json operation : operations) {
    std::string op, path;
    bool pathRead = false;
    try {
      if (!operation.IsObject()) throw JsonError(face::Describe(operation) + " is not an operation object");
      op = TextMember(operation, "op");
      path = TextMember(operation, "path");
      pathRead = true;
      ApplyOne(document, operation, op, path);
    } catch (const JsonError& error) {
      const std::string named = op.empty() ? std::string() : " (" + op + (pathRead ? " " + path : "") + ")";
      throw JsonError("operation " + std::to_string(index) + named + ": " + error.what());
    }
    ++index;
  }
  Held = std::move(document.Held);
}

}  // namespace trellis
