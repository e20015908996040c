// trellis: the command-line face of the engine. Reads a document from a file or
// stdin, then formats it, reads, writes or deletes at a path, or validates it
// against a schema. Exit status: 0 success, 1 a negative answer (path not found,
// document does not conform), 2 usage, input or output errors.
//
// Every document is read through ReadDocument and every value printed through
// WriteValue (tools/trellis/Input.h, Output.h); this file holds the options and
// the commands.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/trellis/Input.h"
#include "tools/trellis/Output.h"
#include "tools/trellis/Paths.h"
#include "tools/trellis/Schema.h"
#include "trellis/trellis.h"

namespace {

using namespace trellis;
using namespace trellis::cli;

constexpr int ExitOk = 0;
constexpr int ExitNegative = 1;
constexpr int ExitError = 2;

constexpr const char* UsageText = R"(usage: trellis COMMAND [OPTIONS] [ARGS] [FILE]

Reads FILE (or standard input when FILE is absent or "-") as UTF-8 JSON; one
leading byte-order mark is skipped. The default is the lenient dialect (comments,
single quotes, unquoted names, trailing commas); --strict reads RFC 8259 JSON only.
An empty document, a NUL byte and a document that is only a bare word are refused;
a document that does not read is reported as FILE:LINE:COLUMN: MESSAGE (standard
input is <stdin>), then its line (around the column when long) and a caret.
Output is standard JSON: controls escaped, numbers as they were read (lossless); a
number it cannot hold (1e400, an infinity) is an error naming its path.

commands:
  fmt [FILE]                  read the document and write it back
  get PATH [FILE]             print the value at PATH (exit 1 when there is none)
  put PATH VALUE [FILE]       store VALUE (JSON text; a bare word is a string) at
                              PATH and print the changed document; exit 1 when it
                              does not land there, 2 when the result would be
                              nested too deeply to read back
  delete PATH [FILE]          remove the value at PATH and print the changed
                              document; exit 1 when nothing was removed
                              A put or delete that changes nothing says why.
  validate SCHEMA [FILE]      check the document against the rules in the file
                              SCHEMA; print one line per violation in words
                              (".list[2]: duplicate value") and exit 1 when it
                              does not conform, 2 when the schema itself is not
                              valid (the message names the rule at fault)

options:
  --compact       write the text on one line (the default)
  --indent [N]    write indented text: LF line breaks, N spaces per level (1 to
                  16, default 2; 0 is the compact text), every member and element
                  on a line of its own; N is taken when the next argument is a number
  --sort-keys     write the members of every object sorted by name (code points)
  --ascii         write pure ASCII, escaping everything else (also --escape)
  -r, --raw-output  (get) print a string result as its text, without quotes
  --lines         FILE holds one document per line (NDJSON; blank lines are
                  skipped): each is run in turn, messages start FILE:LINE: (a
                  line that does not read: FILE:LINE:COLUMN:), and the exit
                  status is the worst of the lines
  --strict        read standard JSON (RFC 8259) only
  --ansi          read and write text in the current locale's code page, not UTF-8
  --defs FILE     (validate) a definitions document: an array of named rules
  --version       print the version
  --help, -h      show this text
The last of --compact and --indent wins.

Members are written in the engine's order (by a hash of the name) unless
--sort-keys is given; that order is stable across versions of the same major
release.

paths: member steps after ".", element steps in "[ ]", "[]" for the last element
(or append, for put): e.g. now.wind_direction, future[0].low, list[]. A member
whose name is no path step is a double-quoted name in brackets, a JSON string:
["first name"], a["x.y"].b. On an array document N or [N] is element N and []
the last one: 1.a.b, [1].a.b, [][0]. Text left over after a path ("first name")
is refused as a bad path, with its column.

exit status: 0 success, 1 a negative answer (no value at the path, a put or
delete that changed nothing, a document that does not conform), 2 usage, input
or output errors (also when standard output cannot be written).
)";

// Built with a sanitizer: every tree is released before exit, so that the leak
// checker sees a clean end.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ReleaseAtExit = true;
#elif defined(__has_feature)
constexpr bool ReleaseAtExit = __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer);
#else
constexpr bool ReleaseAtExit = false;
#endif

// The documents read whole. They are kept to the end of the run and, but for
// sanitized builds, left to the operating system: releasing a tree of a large
// document node by node takes about a third of the run.
std::vector<TJsonRef> Kept;

struct TOptions {
  TWriteSettings Write;
  bool Strict = false;
  bool Help = false;
  bool Version = false;
  bool Raw = false;
  bool Lines = false;
  std::optional<std::string> Definitions;
  std::vector<std::string> Arguments;
};

class TUsageError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::u16string DecodeArgument(const std::string& text, const TOptions& options) {
  return options.Write.Ansi ? AnsiToWide(text) : Utf8ToUtf16(text);
}

TJsonRef ReadFile(const std::string& name, const TOptions& options) {
  TJsonRef document = ReadDocument(ReadText(name, options.Write.Ansi), options.Strict, DisplayName(name));
  Kept.push_back(document);
  return document;
}

struct TViolationSink {
  TOutputSink* Out;
  const TSchemaReader* Schema;
  IJsonValue* Document;
  std::u16string Prefix;  // "FILE:LINE: " for a line of --lines
};

void ReportViolation(void* data, TJsonSchemaError error, const std::u16string& path) {
  auto& sink = *static_cast<TViolationSink*>(data);
  sink.Out->Write(sink.Prefix);
  sink.Out->Write(path.empty() ? u"(document)" : path);
  sink.Out->Write(u": " + sink.Schema->Describe(error, path, *sink.Document) + u"\n");
}

// A command with everything it needs but the document: its arguments checked and
// its VALUE, SCHEMA and definitions read.
struct TCommand {
  std::string Name;
  std::string PathArgument;
  std::u16string Path;
  TJsonRef Value;
  TJsonRef Rules;
  TJsonRef Definitions;
  std::shared_ptr<TSchemaReader> Schema;
  std::string Input;
};

// The FILE argument is optional after a command's own arguments.
TCommand Prepare(const TOptions& options) {
  const auto& args = options.Arguments;
  if (args.empty()) throw TUsageError("missing command");
  TCommand command;
  command.Name = args[0];
  static const std::pair<const char*, std::size_t> Commands[] = {
      {"fmt", 0}, {"get", 1}, {"put", 2}, {"delete", 1}, {"validate", 1}};
  const auto known = std::find_if(std::begin(Commands), std::end(Commands),
                                  [&](const auto& entry) { return command.Name == entry.first; });
  if (known == std::end(Commands)) throw TUsageError("unknown command: " + command.Name);
  const std::size_t fixed = known->second;
  if (args.size() < fixed + 1) throw TUsageError(command.Name + ": missing argument");
  if (args.size() > fixed + 2) throw TUsageError("too many arguments");
  command.Input = args.size() == fixed + 2 ? args.back() : "-";
  if (command.Name == "validate") {
    command.Rules = ReadFile(args[1], options);
    if (options.Definitions) command.Definitions = ReadFile(*options.Definitions, options);
    command.Schema = std::make_shared<TSchemaReader>(command.Rules, command.Definitions);
    if (const std::u16string fault = command.Schema->Fault(); !fault.empty()) {
      throw TInputError(DisplayName(args[1]) + ": not a valid schema: " + Utf16ToUtf8(fault));
    }
  } else if (fixed > 0) {
    command.PathArgument = args[1];
    command.Path = DecodeArgument(args[1], options);
  }
  if (command.Name == "put") {
    command.Value = ParseJson(DecodeArgument(args[2], options));
    if (!command.Value) throw TInputError("VALUE: not a readable JSON value");
  }
  return command;
}

// Runs the command on one document. `where` is empty for a whole input, "FILE:LINE"
// for a line of --lines, and leads the messages about that document.
int Apply(const TCommand& command, const TJsonRef& document, const TOptions& options, TOutputSink& out,
          const std::string& where) {
  const std::string lead = where.empty() ? "" : where + ": ";
  const auto refused = [&](const std::u16string& why) {
    std::cerr << "trellis: " << lead << command.Name << ' ' << command.PathArgument << ": "
              << (why.empty() ? "the path leads to no place in the document" : Utf16ToUtf8(why)) << '\n';
    return ExitNegative;
  };
  if (command.Name == "get") {
    TJsonRef value = GetAtPath(*document, command.Path);
    if (!value) {
      if (!where.empty()) std::cerr << "trellis: " << lead << "no value at " << command.PathArgument << '\n';
      return ExitNegative;
    }
    if (options.Raw && value->GetKind() == skString) {
      out.Write(value->ToText());
      out.Write(u"\n");
    } else {
      WriteValue(*value, out, options.Write);
    }
    return ExitOk;
  }
  if (command.Name == "put") {
    // Each document gets its own copy of VALUE, so that a line's put never shares it.
    TJsonRef value = where.empty() ? command.Value : command.Value->DeepCopy();
    PutAtPath(*document, command.Path, value);
    if (GetAtPath(*document, command.Path) != value) return refused(WhyNothingAt(*document, command.Path));
    if (!ReadsBack(*document)) {
      throw TInputError(lead + "put " + command.PathArgument +
                        ": the result would be nested deeper than the reader's limit of " +
                        std::to_string(ReaderLevelLimit()) + " levels");
    }
  } else if (command.Name == "delete") {
    if (!DeleteFrom(*document, command.Path)) return refused(WhyNothingAt(*document, command.Path));
  } else if (command.Name == "validate") {
    TViolationSink sink{&out, command.Schema.get(), document.Get(), Utf8ToUtf16(lead)};
    return document->Validate(command.Rules, command.Definitions, ReportViolation, &sink) ? ExitOk : ExitNegative;
  }
  WriteValue(*document, out, options.Write);
  return ExitOk;
}

bool IsBlank(std::u16string_view text) { return text.find_first_not_of(u" \t") == std::u16string_view::npos; }

// --lines: every line holds a document (blank lines are skipped); each is run in turn
// and the worst status wins. A line that does not read is reported and passed over;
// an input that cannot be read (a NUL byte, ill-formed UTF-8) ends the run.
int RunLines(const TCommand& command, const TOptions& options, TOutputSink& out) {
  int worst = ExitOk;
  ReadLines(command.Input, options.Write.Ansi, [&](std::uint64_t number, std::u16string_view text) {
    if (IsBlank(text)) return;
    const std::string name = DisplayName(command.Input);
    const std::string where = name + ":" + std::to_string(number);
    try {
      worst = std::max(worst, Apply(command, ReadDocument(text, options.Strict, name, number), options, out, where));
    } catch (const TInputError& error) {
      std::cerr << "trellis: " << error.what() << '\n';
      worst = ExitError;
    }
  });
  return worst;
}

int Run(const TOptions& options, TOutputSink& out) {
  const TCommand command = Prepare(options);
  if (options.Lines) return RunLines(command, options, out);
  return Apply(command, ReadFile(command.Input, options), options, out, "");
}

constexpr int MaxIndentWidth = 16;

// The width of --indent, --indent=N or --indent N (N taken when the next argument is
// a number); 2 by default.
int IndentWidth(const std::string& arg, int argc, char** argv, int& i) {
  std::string width = arg.size() > 9 ? arg.substr(9) : "";
  const auto isNumber = [](const std::string& text) {
    return !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (arg == "--indent") {
    if (i + 1 < argc && isNumber(argv[i + 1]))
      width = argv[++i];
    else
      return 2;
  }
  if (!isNumber(width) || std::stoi(width) > MaxIndentWidth) {
    throw TUsageError("--indent takes a number of spaces from 0 to " + std::to_string(MaxIndentWidth));
  }
  return std::stoi(width);
}

TOptions ParseArguments(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.Help = true;
      return options;
    }
    if (arg == "--version") {
      options.Version = true;
      return options;
    }
    if (arg == "--indent" || arg.starts_with("--indent=")) {
      options.Write.Indent = IndentWidth(arg, argc, argv, i);
    } else if (arg == "--compact") {
      options.Write.Indent = 0;
    } else if (arg == "--sort-keys") {
      options.Write.SortKeys = true;
    } else if (arg == "--ascii" || arg == "--escape") {
      options.Write.Ascii = true;
    } else if (arg == "-r" || arg == "--raw-output") {
      options.Raw = true;
    } else if (arg == "--lines") {
      options.Lines = true;
    } else if (arg == "--strict") {
      options.Strict = true;
    } else if (arg == "--ansi") {
      options.Write.Ansi = true;
    } else if (arg == "--defs") {
      if (++i == argc) throw TUsageError("--defs needs a file");
      options.Definitions = argv[i];
    } else if (arg.size() > 2 && arg.starts_with("--")) {
      throw TUsageError("unknown option: " + arg);
    } else {
      options.Arguments.push_back(arg);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  int status = ExitError;
  try {
    const TOptions options = ParseArguments(argc, argv);
    if (options.Write.Ansi) std::setlocale(LC_ALL, "");
    TOutputSink out(stdout, "standard output", options.Write);
    if (options.Help || options.Version) {
      out.Write(Utf8ToUtf16(options.Help ? UsageText : "trellis " TRELLIS_VERSION "\n"));
      status = ExitOk;
    } else {
      status = Run(options, out);
    }
    out.Finish();
    if (!ReleaseAtExit) {
      std::fflush(stderr);
      std::_Exit(status);
    }
    Kept.clear();
    return status;
  } catch (const TUsageError& error) {
    std::cerr << "trellis: " << error.what() << "\n(see trellis --help)\n";
  } catch (const std::exception& error) {
    std::cerr << "trellis: " << error.what() << '\n';
  }
  Kept.clear();
  return ExitError;
}
