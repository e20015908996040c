// Picks the paths the lookup cases read: leaves of the document reached through
// identifier-named members and element indexes, spread evenly over the document,
// each spelled for every library (steps, JSON Pointer, dotted, UTF-16 dotted).
#include <rapidjson/document.h>

#include "BenchData.h"

namespace bench {
namespace {

// Accepts ASCII letters, underscores and, after the first character, digits: "a1" passes, "1a" and
// an empty name do not. The literal words are refused because a dotted-path reader could take them
// for values.
bool IsPlainIdentifier(const char* name, rapidjson::SizeType length) {
  if (length == 0) return false;
  const std::string_view text(name, length);
  if (text == "null" || text == "true" || text == "false") return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// Depth-first walk in document order. The steps vector is one shared stack: each push is matched
// by a pop after the recursion, and a leaf stores a copy of it. A member with a refused name drops
// its whole subtree, and empty containers add nothing.
void Walk(const rapidjson::Value& value, std::vector<TPathStep>& steps, std::vector<std::vector<TPathStep>>& out) {
  if (value.IsObject()) {
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
      if (!IsPlainIdentifier(it->name.GetString(), it->name.GetStringLength())) continue;
      steps.push_back({it->name.GetString(), 0, false});
      Walk(it->value, steps, out);
      steps.pop_back();
    }
  } else if (value.IsArray()) {
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
      steps.push_back({"", i, true});
      Walk(value[i], steps, out);
      steps.pop_back();
    }
  } else if (!steps.empty() && !steps.front().IsIndex) {
    out.push_back(steps);
  }
}

// Steps statuses, 3, user become "/statuses/3/user" and "statuses[3].user". The pointer needs no
// ~0 or ~1 escapes because plain identifiers contain neither "~" nor "/".
TLookupPath Spell(std::vector<TPathStep> steps) {
  TLookupPath path;
  for (const TPathStep& step : steps) {
    const std::string text = step.IsIndex ? std::to_string(step.Index) : step.Name;
    path.Pointer += "/" + text;
    if (step.IsIndex) {
      path.Dotted += "[" + text + "]";
    } else {
      if (!path.Dotted.empty()) path.Dotted += ".";
      path.Dotted += text;
    }
  }
  path.Wide.assign(path.Dotted.begin(), path.Dotted.end());  // identifiers and digits: ASCII
  path.Steps = std::move(steps);
  return path;
}

}  // namespace

std::vector<TLookupPath> CollectLookupPaths(const std::string& bytes, std::size_t limit) {
  rapidjson::Document doc;
  doc.Parse(bytes.data(), bytes.size());
  std::vector<std::vector<TPathStep>> leaves;
  if (doc.HasParseError()) return {};
  std::vector<TPathStep> steps;
  Walk(doc, steps, leaves);
  std::vector<TLookupPath> picked;
  if (leaves.empty() || limit == 0) return picked;
  const std::size_t count = std::min(limit, leaves.size());
  picked.reserve(count);
  // Multiplying before dividing spreads the picks: 5000 leaves with a count of 2000 give indexes
  // 0, 2, 5, 7 and so on up to 4997. As count never exceeds the number of leaves, no index
  // repeats.
  for (std::size_t i = 0; i < count; ++i) picked.push_back(Spell(leaves[i * leaves.size() / count]));
  return picked;
}

}  // namespace bench
