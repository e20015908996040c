// The path answers of put and delete; see Paths.h.
#include "tools/trellis/Paths.h"

#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/MemberIter.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/detail/Tokenizer.h"

namespace trellis::cli {

namespace {

// Where the steps of `path` end: before each "." or "[" that starts a step at the
// outer level, and at the end. Brackets, parentheses and quotes inside a step (an
// index that is itself a path, a call's arguments) are passed over.
std::vector<std::size_t> StepEnds(std::u16string_view path) {
  std::vector<std::size_t> ends;
  int depth = 0;
  char16_t quote = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char16_t unit = path[i];
    if (quote) {
      if (unit == u'\\') ++i;
      else if (unit == quote) quote = 0;
    } else if (unit == u'"' || unit == u'\'') {
      quote = unit;
    } else if (depth == 0 && (unit == u'.' || unit == u'[') && i > 0 && path[i - 1] != u'.') {
      ends.push_back(i);
    }
    if (!quote && (unit == u'[' || unit == u'(')) ++depth;
    if (!quote && (unit == u']' || unit == u')') && depth > 0) --depth;
  }
  ends.push_back(path.size());
  return ends;
}

std::u16string_view WithoutTrailingDots(std::u16string_view path) {
  while (path.ends_with(u'.')) path.remove_suffix(1);
  return path;
}

std::u16string Words(const std::string& text) { return Utf8ToUtf16(text); }

std::int32_t EntriesOf(IJsonValue& container) {
  if (const TJsonArray* elements = container.ToArray()) return elements->ElementCount();
  if (const TJsonTableString* table = container.ToTable()) return table->EntryCount();
  return 0;
}

bool Deeper(IJsonValue& value, std::int32_t level) {
  if (level >= TJsonTokenizer::MaxLevels) return true;
  if (const TJsonArray* elements = value.ToArray()) {
    for (std::int32_t i = 0; i < elements->ElementCount(); ++i) {
      if (IJsonValue* element = elements->ElementAt(i); element && Deeper(*element, level + 1)) return true;
    }
  } else if (value.GetKind() == skObject) {
    for (auto enumerator = value.NewEnumerator(); enumerator->MoveNext();) {
      if (TJsonRef member = enumerator->CurrentValue(); member && Deeper(*member, level + 1)) return true;
    }
  }
  return false;
}

}  // namespace

std::string KindInWords(TJsonValueKind kind) {
  switch (kind) {
    case skNull: return "null";
    case skBoolean: return "a boolean";
    case skDouble:
    case skCurrency:
    case skInteger: return "a number";
    case skObject: return "an object";
    case skArray: return "an array";
    case skString: return "a string";
    case skMethod: return "a method";
  }
  return "a value";
}

std::u16string WhyNothingAt(IJsonValue& document, std::u16string_view path) {
  TJsonRef parent(&document);
  std::size_t start = 0;
  for (const std::size_t end : StepEnds(path)) {
    const std::u16string_view step = path.substr(start, end - start);
    const std::u16string_view parentPath = WithoutTrailingDots(path.substr(0, start));
    const std::u16string_view prefix = WithoutTrailingDots(path.substr(0, end));
    start = end;
    if (prefix.empty()) continue;
    if (TJsonRef value = document.GetAt(prefix)) {
      parent = std::move(value);
      continue;
    }
    const std::u16string parentName = parentPath.empty() ? u"(document)" : std::u16string(parentPath);
    const bool index = step.starts_with(u'[');
    const TJsonValueKind kind = parent->GetKind();
    if (kind != (index ? skArray : skObject)) {
      return parentName + u" is " + Words(KindInWords(kind)) + (index ? u", not an array" : u", not an object");
    }
    if (index) {
      return parentName + u" has no element " + std::u16string(step) + u" (it has " +
             Words(std::to_string(EntriesOf(*parent))) + u")";
    }
    std::u16string_view name = step;
    while (name.starts_with(u'.')) name.remove_prefix(1);
    return parentName + u" has no member " + std::u16string(name);
  }
  return {};
}

bool DeleteFrom(IJsonValue& document, std::u16string_view path) {
  const std::vector<std::size_t> ends = StepEnds(path);
  const std::u16string_view parentPath = WithoutTrailingDots(path.substr(0, ends.size() > 1 ? ends[ends.size() - 2] : 0));
  TJsonRef parent = parentPath.empty() ? TJsonRef(&document) : document.GetAt(parentPath);
  if (!parent) return false;
  const std::int32_t before = EntriesOf(*parent);
  return document.DeleteAt(path) && EntriesOf(*parent) < before;
}

bool ReadsBack(IJsonValue& value) { return !Deeper(value, 0); }

std::int32_t ReaderLevelLimit() noexcept { return TJsonTokenizer::MaxLevels; }

}  // namespace trellis::cli
