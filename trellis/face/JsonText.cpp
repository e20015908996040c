// trellis::Json as text: Parse and TryParse over the engine's reader, with the
// position of a failure worked out in the UTF-8 text, and Dump through its writer.
#include <algorithm>
#include <string>

#include "trellis/Json.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/detail/Tokenizer.h"
#include "trellis/structure/Utf8Access.h"

namespace trellis {
namespace {

struct TTextPosition {
  std::size_t Offset = 0;  // bytes
  std::size_t Line = 1;
  std::size_t Column = 1;  // characters
};

// Where in the UTF-8 `text` the reader stopped after `units` UTF-16 units. The byte
// offset is the longest prefix that widens to at most `units` units (widening is
// monotonic in the prefix, so a binary search finds it with the converter's own
// rules for ill-formed bytes), moved back to the start of its character.
TTextPosition LocateUnits(std::string_view text, std::size_t units) {
  std::size_t low = 0, high = text.size();
  while (low < high) {
    const std::size_t middle = low + (high - low + 1) / 2;
    if (Utf8ToUtf16(text.substr(0, middle)).size() <= units) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  const auto continuation = [&text](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  while (low > 0 && low < text.size() && continuation(low)) --low;
  TTextPosition position;
  position.Offset = low;
  const std::string_view before = text.substr(0, low);
  position.Line += static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  for (std::size_t at = lineStart; at < low; ++at) position.Column += continuation(at) ? 0 : 1;
  return position;
}

std::string ParseErrorText(TJsonParseError code, std::size_t line, std::size_t column) {
  return std::to_string(line) + ":" + std::to_string(column) + ": " + ParseErrorMessage(code);
}

// The one read behind Parse and TryParse: the document, or absent with `error` set.
TJsonRef ReadDocument(std::string_view text, const JsonParseOptions& options, std::optional<JsonParseError>* error) {
  const std::string_view body = WithoutByteOrderMark(text);
  const std::u16string wide = Utf8ToUtf16(body);
  TJsonTokenizer tokenizer;
  const bool strict = options.Mode == JsonParseOptions::TMode::Strict;
  TJsonRef value = TJsonValue::ParseWithTokenizer(tokenizer, wide, strict, nullptr, poNone, nullptr, skNull);
  TJsonParseError code = tokenizer.ErrorCode;
  if (code == peNone && !value) code = peUnexpectedEnd;
  if (code == peNone && !options.AllowTrailingText && !StoppedAtTerminator(wide, tokenizer.Consumed)) {
    code = peTrailingText;
  }
  if (code == peNone) return value;
  if (error) {
    const TTextPosition at = LocateUnits(body, tokenizer.Consumed);
    error->emplace(code, at.Line, at.Column, at.Offset + (text.size() - body.size()));
  }
  return {};
}

}  // namespace

JsonParseError::JsonParseError(TJsonParseError code, std::size_t line, std::size_t column, std::size_t offset)
    : JsonError(ParseErrorText(code, line, column)),
      ErrorCode(code),
      ErrorLine(line),
      ErrorColumn(column),
      ErrorOffset(offset) {}

Json Json::Parse(std::string_view text, const JsonParseOptions& options) {
  std::optional<JsonParseError> error;
  TJsonRef value = ReadDocument(text, options, &error);
  if (error) throw *error;
  return Json(std::move(value));
}

std::optional<Json> Json::TryParse(std::string_view text, const JsonParseOptions& options) {
  TJsonRef value = ReadDocument(text, options, nullptr);
  if (!value) return std::nullopt;
  return Json(std::move(value));
}

std::string Json::Dump(const JsonDumpOptions& options) const {
  return Held ? ToJsonTextUtf8(*Held, options.Indent, options.Ascii) : std::string("null");
}

}  // namespace trellis
