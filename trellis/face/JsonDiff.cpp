// Json::Diff: an RFC 6902 patch that turns one value into another. Objects are
// compared member by member (remove, then add, then what differs inside common
// members), arrays element by element over their common length, then shortened
// from the end or extended; any other difference replaces the value, and so does
// any difference in an object with a member name that no UTF-8 pointer can spell
// (a lone surrogate), so that the patch always applies. Values in the patch are
// shared with `to` (copy-on-write keeps them apart). A pair of containers met again
// while it is being compared (an engine tree that contains itself) adds nothing;
// nesting deeper than Dump writes (DumpDepth) throws.
#include <string>
#include <utility>
#include <vector>

#include "trellis/Json.h"
#include "trellis/face/detail/Face.h"
#include "trellis/face/detail/Pointer.h"
#include "trellis/model/MemberIter.h"
#include "trellis/model/Utf8.h"

namespace trellis {
namespace {

// Whether every member name of the object survives the passage to UTF-8 and back.
bool NamesSpellInUtf8(const Json& object) {
  for (const TJsonMember& member : Members(object.Ref())) {
    if (Utf8ToUtf16(Utf16ToUtf8(member.Name)) != member.Name) return false;
  }
  return true;
}

class TDiff {
 public:
  explicit TDiff(Json& operations) : Operations(operations) {}

  void Compare(const Json& from, const Json& to, const std::string& path) {
    const bool objects = from.IsObject() && to.IsObject() && NamesSpellInUtf8(from) && NamesSpellInUtf8(to);
    const bool arrays = from.IsArray() && to.IsArray();
    if (!objects && !arrays) {
      if (!(from == to)) Add("replace", path, &to);
      return;
    }
    const std::pair<Json, Json> pair{from.Ref(), to.Ref()};
    for (const auto& [a, b] : Open) {
      if (face::ValueOf(a) == face::ValueOf(from) && face::ValueOf(b) == face::ValueOf(to)) return;
    }
    if (Open.size() >= face::DumpDepth) {
      throw JsonError(JsonErrorCode::TooDeep,
                      "Diff: values nested deeper than " + std::to_string(face::DumpDepth) + " levels");
    }
    Open.push_back(pair);
    if (objects) {
      CompareObjects(from, to, path);
    } else {
      CompareArrays(from, to, path);
    }
    Open.pop_back();
  }

 private:
  void CompareObjects(const Json& from, const Json& to, const std::string& path) {
    for (const auto& [name, value] : from.Items()) {
      if (!to.Contains(name)) Add("remove", path + face::PointerStep(name), nullptr);
    }
    for (const auto& [name, value] : to.Items()) {
      if (!from.Contains(name)) Add("add", path + face::PointerStep(name), &value);
    }
    for (const auto& [name, value] : from.Items()) {
      if (const std::optional<Json> other = to.Find(name)) Compare(value, *other, path + face::PointerStep(name));
    }
  }

  void CompareArrays(const Json& from, const Json& to, const std::string& path) {
    const std::size_t common = std::min(from.Size(), to.Size());
    for (std::size_t index = 0; index < common; ++index) {
      Compare(from[index], to[index], path + "/" + std::to_string(index));
    }
    for (std::size_t index = from.Size(); index > common; --index) {
      Add("remove", path + "/" + std::to_string(index - 1), nullptr);
    }
    for (std::size_t index = common; index < to.Size(); ++index) {
      const Json element = to[index];
      Add("add", path + "/" + std::to_string(index), &element);
    }
  }

  void Add(const char* op, const std::string& path, const Json* value) {
    Json operation = Json::Object({{"op", op}, {"path", path}});
    if (value) operation["value"] = *value;
    Operations.PushBack(operation);
  }

  Json& Operations;
  std::vector<std::pair<Json, Json>> Open;  // the container pairs being compared
};

}  // namespace

Json Json::Diff(const Json& from, const Json& to) {
  Json operations = Array();
  TDiff(operations).Compare(from, to, "");
  return operations;
}

}  // namespace trellis
