// JSON Merge Patch (RFC 7396) for trellis::Json, applied in place with an explicit
// stack of (target object, patch object) pairs, so depth costs no call stack. The
// patch is copied first: the document never shares values with it, and a patch
// that contains itself has its loop cut as Clone cuts it.
#include <utility>
#include <vector>

#include "trellis/Json.h"
#include "trellis/model/JsonValue.h"

namespace trellis {

void Json::MergePatch(const Json& patch) {
  Json source = patch.Clone();
  if (!source.IsObject()) {
    Held = std::move(source.Held);
    return;
  }
  if (!IsObject()) Held = NewObject();
  std::vector<std::pair<Json, Json>> pending{{*this, source}};
  while (!pending.empty()) {
    auto [target, members] = std::move(pending.back());
    pending.pop_back();
    for (const auto& [name, value] : members.Items()) {
      if (value.IsNull()) {
        target.Erase(name);
        continue;
      }
      if (!value.IsObject()) {
        target.PutMember(name, value);
        continue;
      }
      std::optional<Json> inner = target.Find(name);
      if (!inner || !inner->IsObject()) {
        inner = Object();
        target.PutMember(name, *inner);
      }
      pending.emplace_back(*inner, value);
    }
  }
}

}  // namespace trellis
