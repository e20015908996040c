// JSON Patch (RFC 6902) for trellis::Json: add, remove, replace, move, copy and test,
// applied in turn to a copy of the document, which the handle takes only when every
// operation succeeded. The copy shares everything with the document at first; each
// operation takes over (copy-on-write) only the containers on its path. A failure
// throws naming the operation's index, its name and path, and what went wrong.
#include <string>

#include "trellis/Json.h"
#include "trellis/face/detail/Face.h"
#include "trellis/face/detail/Pointer.h"
#include "trellis/model/JsonValue.h"

namespace trellis {
namespace {

using face::PointerIndex;

[[noreturn]] void Refuse(const std::string& detail) { throw JsonError(JsonErrorCode::BadPatch, detail); }

// The element index a token names in an array of `size`: at most its size when `end`
// (the position after the last element counts, and "-" is it), else below its size.
std::size_t IndexIn(std::size_t size, const std::string& token, bool end) {
  if (end && token == "-") return size;
  const std::optional<std::size_t> index = PointerIndex(token);
  if (!index || *index > size || (!end && *index == size)) {
    throw JsonError(JsonErrorCode::NoElement, "no element " + token + " in an array of " + std::to_string(size));
  }
  return *index;
}

// The container a path's tokens but the last lead to, taken over by `document`; the
// read first checks that it is there and says what is not.
TJsonValue& OwnParent(Json& document, const JsonPointer& path) {
  const std::vector<std::string>& tokens = path.Tokens();
  JsonPointer parentPath;
  for (std::size_t at = 0; at + 1 < tokens.size(); ++at) parentPath = parentPath / std::string_view(tokens[at]);
  const Json parent = document.AtPointer(parentPath);
  if (!parent.IsObject() && !parent.IsArray()) {
    throw JsonError(JsonErrorCode::WrongKind, face::Describe(parent) + " is " + face::KindName(parent.Kind()) +
                                                  ", which has no " + face::Quoted(tokens.back()));
  }
  TJsonValue* at = &face::Own(face::TFaceAccess::Held(document), skNull, false);
  for (std::size_t step = 0; step + 1 < tokens.size(); ++step) {
    if (at->ValueKind() == skObject) {
      const face::TWideName name(tokens[step]);
      at = &face::OwnMember(*at, name.View(), name.Hash(), skNull, false);
    } else {
      at = &face::OwnElement(*at, *PointerIndex(tokens[step]), skNull, false);
    }
  }
  return *at;
}

// add (`replace` false): any member, or an element inserted before the index or at
// the end; replace: a member or element that is there. The empty path is the document.
void PutAt(Json& document, const JsonPointer& path, const Json& value, bool replace) {
  if (path.Tokens().empty()) {
    document = value;
    return;
  }
  TJsonRef stored = value.Ref();
  TJsonValue& parent = OwnParent(document, path);
  const std::string& token = path.Tokens().back();
  if (TJsonTableString* table = parent.ToTable()) {
    const face::TWideName name(token);
    if (replace && !table->FindExact(name.View(), name.Hash())) {
      throw JsonError(JsonErrorCode::NoMember, "no member " + face::Quoted(token));
    }
    table->PutMember(name.View(), name.Hash(), std::move(stored));
    return;
  }
  TJsonArray& list = *parent.ToArray();
  const auto index = static_cast<std::int32_t>(IndexIn(static_cast<std::size_t>(list.ElementCount()), token, !replace));
  if (!replace) {
    // Insert: append, then move the later elements up by one.
    list.AppendElement(stored);
    for (std::int32_t at = list.ElementCount() - 1; at > index; --at) list.PutElement(at, list.GetElement(at - 1));
  }
  list.PutElement(index, stored);
}

void RemoveAt(Json& document, const JsonPointer& path) {
  if (path.Tokens().empty()) Refuse("the whole document cannot be removed");
  TJsonValue& parent = OwnParent(document, path);
  const std::string& token = path.Tokens().back();
  TJsonRef removed;
  if (TJsonTableString* table = parent.ToTable()) {
    const face::TWideName name(token);
    if (!table->FindExact(name.View(), name.Hash())) {
      throw JsonError(JsonErrorCode::NoMember, "no member " + face::Quoted(token));
    }
    table->DeleteMember(name.View(), removed);
    return;
  }
  TJsonArray& list = *parent.ToArray();
  const std::size_t index = IndexIn(static_cast<std::size_t>(list.ElementCount()), token, false);
  list.DeleteElement(static_cast<std::int32_t>(index), removed);
}

std::string TextMember(const Json& operation, std::string_view name) {
  const std::optional<Json> member = operation.Find(name);
  if (!member) Refuse("the operation has no " + std::string(name));
  if (!member->IsString()) Refuse("the operation's " + std::string(name) + " is not a string");
  return member->As<std::string>();
}

Json ValueMember(const Json& operation) {
  std::optional<Json> value = operation.Find("value");
  if (!value) Refuse("the operation has no value");
  return std::move(*value);
}

void ApplyOne(Json& document, const Json& operation, const std::string& op, const JsonPointer& path) {
  if (op == "add") {
    PutAt(document, path, ValueMember(operation), false);
  } else if (op == "remove") {
    RemoveAt(document, path);
  } else if (op == "replace") {
    PutAt(document, path, ValueMember(operation), true);
  } else if (op == "move") {
    const JsonPointer from(TextMember(operation, "from"));
    const Json moved = document.AtPointer(from);
    if (path.Text().starts_with(from.Text() + "/")) Refuse("a value cannot move into itself");
    if (from == path) return;
    RemoveAt(document, from);
    PutAt(document, path, moved, false);
  } else if (op == "copy") {
    PutAt(document, path, document.AtPointer(JsonPointer(TextMember(operation, "from"))), false);
  } else if (op == "test") {
    if (!(document.AtPointer(path) == ValueMember(operation))) {
      throw JsonError(JsonErrorCode::TestFailed, "the test failed");
    }
  } else {
    Refuse("unknown operation");
  }
}

}  // namespace

void Json::Patch(const Json& operations) & {
  if (!operations.IsArray()) Refuse("a patch is an array of operations, not " + face::Describe(operations));
  Json document = *this;
  std::size_t index = 0;
  for (const Json& operation : operations) {
    std::string op, path;
    bool pathRead = false;
    try {
      if (!operation.IsObject()) Refuse(face::Describe(operation) + " is not an operation object");
      op = TextMember(operation, "op");
      path = TextMember(operation, "path");
      pathRead = true;
      ApplyOne(document, operation, op, JsonPointer(path));
    } catch (const JsonError& error) {
      const std::string named = op.empty() ? std::string() : " (" + op + (pathRead ? " " + path : "") + ")";
      throw JsonError(error.Code(), "operation " + std::to_string(index) + named + ": " + error.what());
    }
    ++index;
  }
  *this = std::move(document);
}

}  // namespace trellis
