// trellis::Json as text: Parse and TryParse over the engine's ReadJsonUtf8 (standard
// JSON unless the dialect is asked for), whose result names the error and its
// position, Parse of a whole stream (as events, for standard JSON), and Dump and operator<< through the standard
// JSON output.
#include <istream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

#include "trellis/Json.h"
#include "trellis/JsonEventReader.h"
#include "trellis/face/detail/Face.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/EventParser.h"
#include "trellis/reading/ReadJson.h"
#include "trellis/writing/StandardJson.h"

namespace trellis {
namespace {

// Codes without a case of their own, peNone among them, come out as BadCharacter, so this is
// called only once an error is known. A new engine code needs a case here to be told apart.
JsonSyntaxProblem ProblemOf(TJsonParseError code) {
  switch (code) {
    case peTooDeep: return JsonSyntaxProblem::TooDeep;
    case peUnexpectedEnd: return JsonSyntaxProblem::UnexpectedEnd;
    case peArraySeparator: return JsonSyntaxProblem::ArraySeparator;
    case peBadNameStart: return JsonSyntaxProblem::BadNameStart;
    case peColonExpected: return JsonSyntaxProblem::ColonExpected;
    case peMemberSeparator: return JsonSyntaxProblem::MemberSeparator;
    case peBadComment: return JsonSyntaxProblem::BadComment;
    case peTooLong: return JsonSyntaxProblem::TooLong;
    case peTrailingText: return JsonSyntaxProblem::TrailingText;
    case peBadUtf8: return JsonSyntaxProblem::BadUtf8;
    default: return JsonSyntaxProblem::BadCharacter;
  }
}

// "1:9: member separator expected"; a depth error names the limit and the option.
std::string SyntaxMessage(TJsonParseError code, const TJsonTextPosition& at, const JsonParseOptions& options) {
  std::string message = std::to_string(at.Line) + ":" + std::to_string(at.Column) + ": " + ParseErrorMessage(code);
  if (code == peTooDeep) {
    // Standard syntax names the caller's limit, raised to at least 1, so a MaxDepth of 0 reads as
    // "1 levels". The other syntaxes name the fixed DialectLevels.
    message += options.Syntax == JsonSyntax::Standard
                   ? " (JsonParseOptions::MaxDepth, " + std::to_string(std::max(options.MaxDepth, 1)) + " levels)"
                   : " (" + std::to_string(DialectLevels) + " levels in the dialect)";
  }
  return message;
}

// The one read behind Parse and TryParse.
JsonParseResult ReadDocument(std::string_view text, const JsonParseOptions& options) {
  TJsonReadOptions read;
  // A syntax that is neither Standard nor Dialect is read in Strict mode.
  read.Mode = options.Syntax == JsonSyntax::Standard  ? TJsonReadOptions::TMode::Standard
              : options.Syntax == JsonSyntax::Dialect ? TJsonReadOptions::TMode::Lenient
                                                      : TJsonReadOptions::TMode::Strict;
  read.AllowTrailingText = options.AllowTrailingText;
  read.MaxDepth = options.MaxDepth;
  TJsonReadResult result = ReadJsonUtf8(text, read);
  JsonParseResult answer;
  if (result) {
    // Exactly one of Value and Error gets set. Parse relies on this when it moves the value out
    // after checking only Error.
    answer.Value.emplace(std::move(result.Value));
  } else {
    answer.Error.emplace(ProblemOf(result.Error), SyntaxMessage(result.Error, result.Position, options),
                         result.Position.Line, result.Position.Column, result.Position.Offset);
  }
  return answer;
}

}  // namespace

// The message goes to the base class, while problem and position are kept as fields, so a caller
// need not take the text apart to find them.
JsonSyntaxError::JsonSyntaxError(JsonSyntaxProblem problem, const std::string& message, std::size_t line,
                                 std::size_t column, std::size_t offset)
    : JsonError(JsonErrorCode::Syntax, message),
      Reason(problem),
      ErrorLine(line),
      ErrorColumn(column),
      ErrorOffset(offset) {}

Json Json::Parse(std::string_view text, const JsonParseOptions& options) {
  JsonParseResult result = ReadDocument(text, options);
  if (result.Error) throw *result.Error;
  return std::move(*result.Value);
}

// Standard JSON is read as events, piece by piece, so that the text is never held
// whole: only the tree is. The dialect is read from the whole text.
Json Json::Parse(std::istream& in, const JsonParseOptions& options) {
  // A failed stream has no text position to report, so this is a plain JsonError and not a
  // JsonSyntaxError, though it shares the Syntax code.
  const auto failed = [] { return JsonError(JsonErrorCode::Syntax, "the stream failed while it was read"); };
  if (options.Syntax != JsonSyntax::Standard) {
    // Stream buffer iterators skip no whitespace, so the positions in an error match the stream's
    // own text.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw failed();
    return Parse(text, options);
  }
  // Parser and tree outlive the loop, because a piece can end in the middle of a token and the
  // next one must carry on from there.
  TJsonEventParser parser(options.MaxDepth, options.AllowTrailingText);
  TJsonEventTree tree;
  constexpr std::size_t PieceBytes = 1 << 16;
  const std::unique_ptr<char[]> piece(new char[PieceBytes]);
  bool reading = true;
  // Ends at the end of the stream, at the first parse error or, with trailing text allowed, once
  // the value is complete. Reading goes by whole pieces, so the stream may by then stand well past
  // the end of the value.
  while (reading && in && !(options.AllowTrailingText && parser.Complete())) {
    in.read(piece.get(), PieceBytes);
    // The last read usually comes up short and puts the stream in a failed state, yet gcount still
    // tells how many bytes arrived. They are fed before the loop tests the stream again: 70000
    // bytes come as 65536 and then 4464.
    reading = parser.Feed(std::string_view(piece.get(), static_cast<std::size_t>(in.gcount())), tree);
  }
  // Tested before the parser's verdict, since a read that broke off would otherwise be reported as
  // a syntax error in the text.
  if (in.bad()) throw failed();
  // Finish runs only if no piece was refused. When it fails, or a piece did, control falls through
  // to the throw below, which takes code and position from the parser.
  if (reading && parser.Finish(tree)) return Json(std::move(tree.Root));
  const TJsonTextPosition& at = parser.Position();
  throw JsonSyntaxError(ProblemOf(parser.Error()), SyntaxMessage(parser.Error(), at, options), at.Line, at.Column,
                        at.Offset);
}

// Bad text comes back in the result's Error, where Parse would throw it.
JsonParseResult Json::TryParse(std::string_view text, const JsonParseOptions& options) {
  return ReadDocument(text, options);
}

// Builds the same error that Parse throws, or nullopt while the parser has none. The syntax passed
// on is Standard, so that a depth error names this reader's own MaxDepth.
std::optional<JsonSyntaxError> JsonEventReader::Error() const {
  const TJsonParseError code = Parser.Error();
  if (code == peNone) return std::nullopt;
  const TJsonTextPosition& at = Parser.Position();
  return JsonSyntaxError(ProblemOf(code),
                         SyntaxMessage(code, at, {.Syntax = JsonSyntax::Standard, .MaxDepth = MaxDepth}), at.Line,
                         at.Column, at.Offset);
}

std::string Json::Dump(const JsonDumpOptions& options) const {
  // Has to come before the write below, which dereferences Held.
  if (!Held) return "null";
  TJsonWriteResult written;
  // The last branch of each choice catches the remaining values: a line break other than CrLf
  // becomes Lf, and a member order other than Input or ByName becomes the table's order.
  const TJsonWriteOptions write{.Indent = options.Indent,
                                .LineBreak = options.LineBreak == JsonLineBreak::CrLf ? lbCrLf : lbLf,
                                .Members = options.Members == JsonMemberOrder::Input    ? moInput
                                           : options.Members == JsonMemberOrder::ByName ? moByName
                                                                                        : moTable,
                                .Ascii = options.Ascii};
  std::string text = ToJsonTextUtf8(*Held, write, written);
  if (written) return text;
  // An empty path stands for the root, which has no name to show.
  const std::string path = written.Path.empty() ? "the value" : Utf16ToUtf8(written.Path);
  switch (written.Error) {
    case weNotFinite: throw JsonError(JsonErrorCode::NotFinite, "Dump: " + path + " is not finite");
    case weTooDeep:
      // The limit is not passed to the writer here, so DumpDepth must agree with the one the
      // writer applies for this message to be true.
      throw JsonError(JsonErrorCode::TooDeep,
                      "Dump: " + path + " nests deeper than the " + std::to_string(face::DumpDepth) + " levels Dump writes");
    case weSinkFailed:
      throw JsonError(JsonErrorCode::OutOfRange, "Dump: the text is longer than a string of the writer holds");
    default: throw JsonError(JsonErrorCode::WrongKind, "Dump: " + face::Describe(*this) + " has no JSON text");
  }
}

// The whole text is built before any of it is written, so when Dump throws, nothing has reached
// the stream.
std::ostream& operator<<(std::ostream& out, const Json& value) { return out << value.Dump(); }

}  // namespace trellis
