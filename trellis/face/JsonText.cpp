// trellis::Json as text: Parse and TryParse over the engine's ReadJsonUtf8, whose
// result names the error and its position, and Dump through the standard JSON output.
#include <string>

#include "trellis/Json.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/ReadJson.h"
#include "trellis/writing/StandardJson.h"

namespace trellis {
namespace {

std::string ParseErrorText(TJsonParseError code, std::size_t line, std::size_t column) {
  return std::to_string(line) + ":" + std::to_string(column) + ": " + ParseErrorMessage(code);
}

// The one read behind Parse and TryParse.
JsonParseResult ReadDocument(std::string_view text, const JsonParseOptions& options) {
  TJsonReadResult read = ReadJsonUtf8(text, options);
  JsonParseResult result;
  if (read) {
    result.Value.emplace(std::move(read.Value));
  } else {
    result.Error.emplace(read.Error, read.Position.Line, read.Position.Column, read.Position.Offset);
  }
  return result;
}

}  // namespace

JsonParseError::JsonParseError(TJsonParseError code, std::size_t line, std::size_t column, std::size_t offset)
    : JsonError(ParseErrorText(code, line, column)),
      ErrorCode(code),
      ErrorLine(line),
      ErrorColumn(column),
      ErrorOffset(offset) {}

Json Json::Parse(std::string_view text, const JsonParseOptions& options) {
  JsonParseResult result = ReadDocument(text, options);
  if (result.Error) throw *result.Error;
  return std::move(*result.Value);
}

JsonParseResult Json::TryParse(std::string_view text, const JsonParseOptions& options) {
  return ReadDocument(text, options);
}

std::string Json::Dump(const JsonDumpOptions& options) const {
  if (!Held) return "null";
  TJsonWriteResult written;
  const TJsonWriteOptions write{
      .Indent = options.Indent, .LineBreak = options.LineBreak, .Members = options.Members, .Ascii = options.Ascii};
  std::string text = ToJsonTextUtf8(*Held, write, written);
  if (written) return text;
  const std::string path = written.Path.empty() ? "the value" : Utf16ToUtf8(written.Path);
  switch (written.Error) {
    case weNotFinite: throw JsonError("Dump: " + path + " is not finite");
    case weTooDeep: throw JsonError("Dump: " + path + " nests deeper than the writer goes");
    case weSinkFailed: throw JsonError("Dump: the text is longer than a string of the writer holds");
    default: throw JsonError("Dump: the value has no JSON text");
  }
}

}  // namespace trellis
