// The path answers of put and delete; see Paths.h.
#include "tools/trellis/Paths.h"

#include <limits>
#include <optional>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberIter.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/detail/PathSteps.h"
#include "trellis/reading/detail/PlainPath.h"

namespace trellis::cli {

namespace {

// Calls `visit(i, depth)` for each unit of `path` outside quotes, with the number of
// brackets and parentheses open before it. Answers the offset of the "(" left open at
// the end, if any.
template <typename TVisit>
std::optional<std::size_t> ScanOutsideQuotes(std::u16string_view path, TVisit visit) {
  std::vector<std::size_t> opens;
  char16_t quote = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char16_t unit = path[i];
    if (quote) {
      if (unit == u'\\')
        ++i;
      else if (unit == quote)
        quote = 0;
      continue;
    }
    if (unit == u'"' || unit == u'\'') {
      quote = unit;
      continue;
    }
    visit(i, opens.size());
    if (unit == u'[' || unit == u'(') opens.push_back(i);
    if ((unit == u']' || unit == u')') && !opens.empty()) opens.pop_back();
  }
  for (const std::size_t open : opens)
    if (path[open] == u'(') return open;
  return std::nullopt;
}

// Where the steps of `path` end: before each "." or "[" that starts a step at the
// outer level, and at the end. Brackets, parentheses and quotes inside a step (an
// index that is itself a path, a call's arguments) are passed over.
std::vector<std::size_t> StepEnds(std::u16string_view path) {
  std::vector<std::size_t> ends;
  ScanOutsideQuotes(path, [&](std::size_t i, std::size_t depth) {
    if (depth == 0 && (path[i] == u'.' || path[i] == u'[') && i > 0 && path[i - 1] != u'.') ends.push_back(i);
  });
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

// The most digits a position of the tool's own steps has.
constexpr std::size_t MaxIndexDigits = 10;

// The value of `text` when it is a position of the tool's steps: nothing but decimal
// digits, at most MaxIndexDigits of them.
std::optional<std::int64_t> IndexValue(std::u16string_view text) {
  detail::TPathScanner<char16_t> scan(text);
  if (scan.DigitCount() > MaxIndexDigits) return std::nullopt;
  std::uint64_t value;
  if (!scan.Position<std::numeric_limits<std::int64_t>::max()>(value) || !scan.AtEnd()) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

bool IsIndexDigits(std::u16string_view text) { return IndexValue(text).has_value(); }

// The position a step `[]` or `[-N]` counts from the end of an array (1 for the last
// element), or nothing when `step` is not one.
std::optional<std::int64_t> FromEnd(std::u16string_view step) {
  if (!step.starts_with(u'[') || !step.ends_with(u']')) return std::nullopt;
  const std::u16string_view inner = WithoutBlankEnds(step.substr(1, step.size() - 2));
  if (inner.empty()) return 1;
  if (!inner.starts_with(u'-')) return std::nullopt;
  return IndexValue(inner.substr(1));
}

// A path cut where the tool takes over from the engine: runs of the engine's path text,
// quoted-name steps and steps counted from the end, in order.
struct TSegment {
  std::u16string_view Text;            // the segment as written
  std::optional<std::u16string> Name;  // set for a quoted-name step
  std::optional<std::int64_t> Back;    // set for a step counted from the end
  std::size_t Offset = 0;              // where it starts in the path
};

// `appendAtEnd`: a last step `[]` stays in the engine's text, which appends there (a
// put), making the containers on its way.
std::vector<TSegment> Segments(std::u16string_view path, bool appendAtEnd) {
  std::vector<TSegment> segments;
  std::size_t start = 0, runStart = 0;
  for (const std::size_t end : StepEnds(path)) {
    const std::u16string_view step = path.substr(start, end - start);
    std::optional<std::u16string> name = QuotedName(step);
    std::optional<std::int64_t> back = name ? std::nullopt : FromEnd(step);
    if (back && appendAtEnd && end == path.size() && WithoutBlankEnds(step.substr(1, step.size() - 2)).empty()) {
      back.reset();
    }
    if (name || back) {
      if (start > runStart) segments.push_back({path.substr(runStart, start - runStart), {}, {}, runStart});
      segments.push_back({step, std::move(name), back, start});
      runStart = end;
    }
    start = end;
  }
  if (path.size() > runStart || segments.empty()) segments.push_back({path.substr(runStart), {}, {}, runStart});
  return segments;
}

// The engine's text for a run of path text that goes on from `holder`: its leading dots
// go (jq's ".a.b" is "a.b", and a run after the tool's own step starts with its "."), and a
// leading [N] on an array becomes the engine's element form N, or with `append` and
// nothing after it, a leading [] the position one past the last element. Nothing when
// the run cannot go on from `holder`: an index step after a value that is not an array.
std::optional<std::u16string> EngineForm(std::u16string_view run, IJsonValue* holder, bool first, bool append) {
  run = WithoutLeadingDots(run);
  if (!run.starts_with(u'[')) return std::u16string(run);
  const TJsonArray* array = holder ? holder->ToArray() : nullptr;
  const std::size_t close = run.find(u']');
  const std::u16string_view inner = WithoutBlankEnds(run.substr(1, close == std::u16string_view::npos ? 0 : close - 1));
  if (!array || close == std::u16string_view::npos || (!inner.empty() && !IsIndexDigits(inner))) {
    if (first) return std::u16string(run);  // the engine's own reading (a literal, say)
    return std::nullopt;
  }
  const std::u16string_view rest = run.substr(close + 1);
  if (!inner.empty()) return std::u16string(inner) + std::u16string(rest);
  if (!append || !rest.empty()) return std::nullopt;
  return Words(std::to_string(array->ElementCount()));
}

// Whether a run that stopped with `tokenizer`'s error on an empty container, making
// its way, is wrong whatever the document: a path left unfinished or followed by more
// text, or a literal in it that does not read.
bool Malformed(const TJsonTokenizer& tokenizer, std::size_t length) {
  switch (tokenizer.ErrorCode) {
    case pePathLeftover:
    case peUnexpectedEnd:
    case peBadCharacter:
    case peBadComment:
    case peTooDeep:
    case peArraySeparator:
    case peMemberSeparator:
    case peBadNameStart:
    case peColonExpected: return true;
    case pePathNotArray: return tokenizer.Consumed >= length;  // an index left open at the end
    default: return false;
  }
}

// Raises TPathError when the engine's path reader refuses `engine` whatever the
// document: it is run on an empty object and on an empty array, creating its way, so
// that it reads as far as it can. `column` is where `engine` starts in `path`, from 1.
void CheckRun(std::u16string_view path, std::u16string_view engine, std::size_t column) {
  for (const TJsonValueKind kind : {skObject, skArray}) {
    TJsonRef scratch(TJsonValue::Make(kind));
    TJsonTokenizer tokenizer;
    TJsonValue::ParseWithTokenizer(tokenizer, engine, false, scratch, poCreatePath, TJsonRef(), skNull);
    if (!Malformed(tokenizer, engine.size())) continue;
    const std::string why = tokenizer.ErrorCode == pePathNotArray ? "an index without its closing ]"
                                                                  : ParseErrorMessage(tokenizer.ErrorCode);
    throw TPathError("bad path '" + Utf16ToUtf8(path) + "': " + why + " at column " +
                     std::to_string(column + tokenizer.Consumed));
  }
}

// Raises TPathError for a path that no document could answer: every run of engine
// text is checked before anything is done.
void CheckPath(std::u16string_view path, const std::vector<TSegment>& segments) {
  // The engine skips a "(" where a value starts, so an unclosed call would quietly
  // name another place; the tool refuses it as the malformed path it is.
  if (const std::optional<std::size_t> open = ScanOutsideQuotes(path, [](std::size_t, std::size_t) {}))
    throw TPathError("bad path '" + Utf16ToUtf8(path) + "': a call without its closing ) at column " +
                     std::to_string(*open + 1));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const TSegment& segment = segments[i];
    if (segment.Name || segment.Back) continue;
    TJsonRef sample(TJsonValue::Make(skArray));  // a leading [N] reads as on an array
    const std::optional<std::u16string> engine = EngineForm(segment.Text, sample.Get(), i == 0, false);
    if (!engine) continue;
    CheckRun(path, *engine, segment.Offset + segment.Text.size() - engine->size() + 1);
  }
}

enum class TOperation { Get, Put, Delete };

// The element `back` places from the end of `holder`, as a position; nothing when
// `holder` is no array or has fewer elements.
std::optional<std::int32_t> BackPosition(IJsonValue& holder, std::int64_t back) {
  const TJsonArray* array = holder.ToArray();
  if (!array || back > array->ElementCount()) return std::nullopt;
  return static_cast<std::int32_t>(array->ElementCount() - back);
}

// Does one tool step: a quoted name or a position from the end. Answers the value
// reached (for a get), absent otherwise.
TJsonRef RunToolStep(IJsonValue& holder, const TSegment& segment, TOperation operation, const TJsonRef& value) {
  if (segment.Back) {
    const std::optional<std::int32_t> at = BackPosition(holder, *segment.Back);
    if (!at) return TJsonRef();
    TJsonArray& array = *holder.ToArray();
    if (operation == TOperation::Get) return array.GetElement(*at);
    if (operation == TOperation::Put) {
      array.PutElement(*at, value);
    } else {
      TJsonRef removed;
      array.DeleteElement(*at, removed);
    }
    return TJsonRef();
  }
  TJsonTableString* table = holder.GetKind() == skObject ? holder.ToTable() : nullptr;
  if (!table) return TJsonRef();
  if (operation == TOperation::Get) return table->GetMember(*segment.Name);
  if (operation == TOperation::Put) {
    table->PutMember(*segment.Name, value);
  } else {
    TJsonRef removed;
    table->DeleteMember(*segment.Name, removed);
  }
  return TJsonRef();
}

// Whether `path` names the whole document: nothing but blanks and a dot.
bool NamesDocument(std::u16string_view path) {
  const std::u16string_view inner = WithoutBlankEnds(path);
  return inner.empty() || inner == u".";
}

// Runs `path` on `document`: every segment but the last is looked up, the last one
// read, stored into or deleted from. Answers the value read (absent for a put or
// delete, or when the path leads nowhere). A bad path raises TPathError first.
TJsonRef RunPath(IJsonValue& document, std::u16string_view path, TOperation operation, const TJsonRef& value) {
  if (NamesDocument(path)) {
    if (operation != TOperation::Get) throw TPathError("the path names the whole document, not a place in it");
    return TJsonRef(&document);
  }
  const std::vector<TSegment> segments = Segments(path, operation == TOperation::Put);
  CheckPath(path, segments);
  TJsonRef holder(&document);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const TSegment& segment = segments[i];
    const bool last = i + 1 == segments.size();
    const TOperation step = last ? operation : TOperation::Get;
    if (segment.Name || segment.Back) {
      holder = RunToolStep(*holder, segment, step, value);
    } else {
      const std::optional<std::u16string> engine =
          EngineForm(segment.Text, holder.Get(), i == 0, step == TOperation::Put);
      if (!engine) return TJsonRef();
      if (step == TOperation::Get)
        holder = holder->GetAt(*engine);
      else if (step == TOperation::Put)
        holder->PutAt(*engine, value);
      else
        holder->DeleteAt(*engine);
    }
    if (step != TOperation::Get || !holder) return TJsonRef();
  }
  return holder;
}

}  // namespace

TJsonRef GetAtPath(IJsonValue& document, std::u16string_view path) {
  return RunPath(document, path, TOperation::Get, TJsonRef());
}

void PutAtPath(IJsonValue& document, std::u16string_view path, const TJsonRef& value) {
  RunPath(document, path, TOperation::Put, value);
}

std::optional<std::vector<TPlainStep>> PlainSteps(std::u16string_view path, bool arrayRoot) {
  // A last step counted from the end, which the tool takes from the array that the
  // rest of the path leads to. It is a step of its own where StepEnds cuts the path:
  // after no "." and outside quotes (a path with a quote has no such step here).
  if (const std::size_t open = path.rfind(u'['); open != std::u16string_view::npos && path.ends_with(u']')) {
    if (const std::optional<std::int64_t> back = FromEnd(path.substr(open))) {
      if (*back < 1 || *back > std::numeric_limits<std::int32_t>::max() || (open > 0 && path[open - 1] == u'.') ||
          path.find(u'\'') != std::u16string_view::npos)
        return std::nullopt;
      std::optional<std::vector<TPlainStep>> steps =
          open == 0 ? std::vector<TPlainStep>() : PlainSteps(path.substr(0, open), arrayRoot);
      if (!steps || (!steps->empty() && steps->back().FromEnd)) return std::nullopt;
      steps->push_back({.Named = false, .Name = {}, .Position = static_cast<std::uint32_t>(*back), .FromEnd = true});
      return steps;
    }
  }
  if (NamesDocument(path)) return std::nullopt;
  // The engine's text of the path, as EngineForm makes it on such a root.
  std::u16string engine(WithoutLeadingDots(path));
  if (arrayRoot && engine.starts_with(u'[')) {
    const std::size_t close = engine.find(u']');
    if (close == std::u16string::npos || !IsIndexDigits(std::u16string_view(engine).substr(1, close - 1)))
      return std::nullopt;
    engine.erase(close, 1).erase(0, 1);
  }
  if (engine.empty()) return std::nullopt;
  // The steps as the engine's plain-path walk takes them, listed instead of looked up.
  struct TListedSteps {
    static constexpr std::uint32_t HashStep(std::uint32_t, char16_t) noexcept { return 0; }
    bool Member(bool, std::u16string_view name, std::uint32_t) {
      Steps.push_back({.Named = true, .Name = std::u16string(name)});
      return true;
    }
    bool Element(bool, std::int32_t position) {
      Steps.push_back({.Named = false, .Name = {}, .Position = static_cast<std::uint32_t>(position)});
      return true;
    }
    static bool Into(bool, bool) noexcept { return true; }
    std::vector<TPlainStep> Steps;
  } listed;
  bool walked;
  if (!detail::WalkPlainSteps(engine, !arrayRoot, listed, true, walked)) return std::nullopt;
  return std::move(listed.Steps);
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
  return WhyNothingAt(path, [&document](std::u16string_view prefix) -> std::optional<TPlace> {
    const TJsonRef value = GetAtPath(document, prefix);
    if (!value) return std::nullopt;
    const TJsonArray* elements = value->ToArray();
    return TPlace{value->GetKind(), elements ? static_cast<std::uint64_t>(elements->ElementCount()) : 0};
  });
}

std::u16string WhyNothingAt(std::u16string_view path,
                            const std::function<std::optional<TPlace>(std::u16string_view prefix)>& placeAt) {
  std::optional<TPlace> parent = placeAt(u"");
  std::size_t start = 0;
  for (const std::size_t end : StepEnds(path)) {
    const std::u16string_view step = path.substr(start, end - start);
    const std::u16string_view parentPath = WithoutTrailingDots(path.substr(0, start));
    const std::u16string_view prefix = WithoutTrailingDots(path.substr(0, end));
    start = end;
    if (prefix.empty()) continue;
    if (std::optional<TPlace> place = placeAt(prefix)) {
      parent = place;
      continue;
    }
    const std::u16string parentName = parentPath.empty() ? u"(document)" : std::u16string(parentPath);
    const bool index = step.starts_with(u'[') && !QuotedName(step);
    const TJsonValueKind kind = parent->Kind;
    if (kind != (index ? skArray : skObject)) {
      return parentName + u" is " + Words(KindInWords(kind)) + (index ? u", not an array" : u", not an object");
    }
    if (index) {
      return parentName + u" has no element " + std::u16string(step) + u" (it has " +
             Words(std::to_string(parent->Elements)) + u")";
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

}  // namespace trellis::cli
