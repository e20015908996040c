// The path answers of put and delete; see Paths.h.
#include "tools/trellis/Paths.h"

#include <optional>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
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
      if (unit == u'\\')
        ++i;
      else if (unit == quote)
        quote = 0;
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

std::u16string_view WithoutLeadingDots(std::u16string_view path) {
  while (path.starts_with(u'.')) path.remove_prefix(1);
  return path;
}

std::u16string Words(const std::string& text) { return Utf8ToUtf16(text); }

std::int32_t EntriesOf(IJsonValue& container) {
  if (const TJsonArray* elements = container.ToArray()) return elements->ElementCount();
  if (const TJsonTableString* table = container.ToTable()) return table->EntryCount();
  return 0;
}

bool IsBlankUnit(char16_t unit) noexcept { return unit == u' ' || unit == u'\t'; }

// The text inside a step's brackets without the blanks around it.
std::u16string_view WithoutBlankEnds(std::u16string_view text) {
  while (!text.empty() && IsBlankUnit(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankUnit(text.back())) text.remove_suffix(1);
  return text;
}

// The name of a step `["name"]` (blanks allowed inside the brackets), or nothing when
// `step` is not one.
std::optional<std::u16string> QuotedName(std::u16string_view step) {
  if (!step.starts_with(u'[') || !step.ends_with(u']')) return std::nullopt;
  const std::u16string_view inner = WithoutBlankEnds(step.substr(1, step.size() - 2));
  if (inner.size() < 2 || !inner.starts_with(u'"') || !inner.ends_with(u'"')) return std::nullopt;
  TJsonRef name = TJsonValue::ParseText(inner, true, false, TJsonRef(), poNone, TJsonRef(), skNull);
  if (!name || name->GetKind() != skString) return std::nullopt;
  return name->ToText();
}

// A path cut where the tool takes over from the engine: runs of the engine's path text
// and quoted-name steps, in order.
struct TSegment {
  std::u16string_view Text;            // the segment as written
  std::optional<std::u16string> Name;  // set for a quoted-name step
  std::size_t Offset = 0;              // where it starts in the path
};

std::vector<TSegment> Segments(std::u16string_view path) {
  std::vector<TSegment> segments;
  std::size_t start = 0, runStart = 0;
  for (const std::size_t end : StepEnds(path)) {
    const std::u16string_view step = path.substr(start, end - start);
    if (std::optional<std::u16string> name = QuotedName(step)) {
      if (start > runStart) segments.push_back({path.substr(runStart, start - runStart), std::nullopt, runStart});
      segments.push_back({step, std::move(name), start});
      runStart = end;
    }
    start = end;
  }
  if (path.size() > runStart || segments.empty()) {
    segments.push_back({path.substr(runStart), std::nullopt, runStart});
  }
  return segments;
}

bool IsIndexDigits(std::u16string_view text) {
  return !text.empty() && text.size() <= 10 && text.find_first_not_of(u"0123456789") == std::u16string_view::npos;
}

// The engine's text for a run of path text that goes on from `holder`: after the first
// segment its leading dots go (the engine takes ".name" only after a step), and a
// leading [N] or [] on an array becomes the engine's element form N ([] the last
// element, or one past it when `append`s and nothing follows). Nothing when the run
// cannot go on from `holder`: an index step after a value that is not an array.
std::optional<std::u16string> EngineForm(std::u16string_view run, IJsonValue& holder, bool first, bool append) {
  if (!first) run = WithoutLeadingDots(run);
  if (!run.starts_with(u'[')) return std::u16string(run);
  const TJsonArray* array = holder.ToArray();
  const std::size_t close = run.find(u']');
  const std::u16string_view inner = WithoutBlankEnds(run.substr(1, close == std::u16string_view::npos ? 0 : close - 1));
  if (!array || close == std::u16string_view::npos || (!inner.empty() && !IsIndexDigits(inner))) {
    if (first) return std::u16string(run);  // the engine's own reading (a literal, say)
    return std::nullopt;
  }
  const std::u16string_view rest = run.substr(close + 1);
  std::u16string index(inner);
  if (inner.empty()) {
    const std::int32_t at = array->ElementCount() - (append && rest.empty() ? 0 : 1);
    if (at < 0) return std::nullopt;
    index = Words(std::to_string(at));
  }
  return index + std::u16string(rest);
}

// Raises TPathError when the engine's path reader refuses `engine` whatever the
// document: it is run on an empty container of `holder`'s kind, creating its way, so
// that it reads as far as it can. `shift` is the count of units of the written run
// that `engine` lacks at its front, `offset` where the run starts in `path`.
void CheckRun(std::u16string_view path, std::u16string_view engine, IJsonValue& holder, std::size_t offset,
              std::size_t shift) {
  TJsonRef scratch(TJsonValue::Make(holder.GetKind() == skArray ? skArray : skObject));
  TJsonTokenizer tokenizer;
  TJsonValue::ParseWithTokenizer(tokenizer, engine, false, scratch, poCreatePath, TJsonRef(), skNull);
  if (tokenizer.ErrorCode != pePathLeftover) return;
  const std::size_t column = offset + shift + tokenizer.Consumed + 1;
  throw TPathError("bad path '" + Utf16ToUtf8(path) + "': " + ParseErrorMessage(pePathLeftover) + " at column " +
                   std::to_string(column));
}

enum class TOperation { Get, Put, Delete };

// Runs `path` on `document`: every segment but the last is looked up, the last one
// read, stored into or deleted from. Answers the value read (absent for a put or
// delete, or when the path leads nowhere).
TJsonRef RunPath(IJsonValue& document, std::u16string_view path, TOperation operation, const TJsonRef& value) {
  const std::vector<TSegment> segments = Segments(path);
  TJsonRef holder(&document);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const TSegment& segment = segments[i];
    const bool last = i + 1 == segments.size();
    const TOperation step = last ? operation : TOperation::Get;
    if (segment.Name) {
      TJsonTableString* table = holder->GetKind() == skObject ? holder->ToTable() : nullptr;
      if (!table) return TJsonRef();
      if (step == TOperation::Get) {
        holder = table->GetMember(*segment.Name);
      } else if (step == TOperation::Put) {
        table->PutMember(*segment.Name, value);
      } else {
        TJsonRef removed;
        table->DeleteMember(*segment.Name, removed);
      }
    } else {
      const std::optional<std::u16string> engine = EngineForm(segment.Text, *holder, i == 0, step == TOperation::Put);
      if (!engine) return TJsonRef();
      CheckRun(path, *engine, *holder, segment.Offset, segment.Text.size() - engine->size());
      if (step == TOperation::Get)
        holder = holder->GetAt(*engine);
      else if (step == TOperation::Put)
        holder->PutAt(*engine, value);
      else
        holder->DeleteAt(*engine);
    }
    if (step != TOperation::Get) return TJsonRef();
    if (!holder) return TJsonRef();
  }
  return holder;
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

TJsonRef GetAtPath(IJsonValue& document, std::u16string_view path) {
  return RunPath(document, path, TOperation::Get, TJsonRef());
}

void PutAtPath(IJsonValue& document, std::u16string_view path, const TJsonRef& value) {
  RunPath(document, path, TOperation::Put, value);
}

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
    if (TJsonRef value = GetAtPath(document, prefix)) {
      parent = std::move(value);
      continue;
    }
    const std::u16string parentName = parentPath.empty() ? u"(document)" : std::u16string(parentPath);
    const bool index = step.starts_with(u'[') && !QuotedName(step);
    const TJsonValueKind kind = parent->GetKind();
    if (kind != (index ? skArray : skObject)) {
      return parentName + u" is " + Words(KindInWords(kind)) + (index ? u", not an array" : u", not an object");
    }
    if (index) {
      return parentName + u" has no element " + std::u16string(step) + u" (it has " +
             Words(std::to_string(EntriesOf(*parent))) + u")";
    }
    return parentName + u" has no member " + std::u16string(WithoutLeadingDots(step));
  }
  return {};
}

bool DeleteFrom(IJsonValue& document, std::u16string_view path) {
  const std::vector<std::size_t> ends = StepEnds(path);
  const std::u16string_view parentPath =
      WithoutTrailingDots(path.substr(0, ends.size() > 1 ? ends[ends.size() - 2] : 0));
  TJsonRef parent = parentPath.empty() ? TJsonRef(&document) : GetAtPath(document, parentPath);
  if (!parent) return false;
  const std::int32_t before = EntriesOf(*parent);
  RunPath(document, path, TOperation::Delete, TJsonRef());
  return EntriesOf(*parent) < before;
}

bool ReadsBack(IJsonValue& value) { return !Deeper(value, 0); }

std::int32_t ReaderLevelLimit() noexcept { return TJsonTokenizer::MaxLevels; }

}  // namespace trellis::cli
