// trellis: the command-line face of the engine. Reads a document from a file or
// stdin, then formats it, reads, writes or deletes at a path, or validates it
// against a schema. Exit status: 0 success, 1 a negative answer (path not found,
// document does not conform), 2 usage or input errors.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "trellis/trellis.h"

namespace {

using namespace trellis;

constexpr int ExitOk = 0;
constexpr int ExitNegative = 1;
constexpr int ExitError = 2;

constexpr const char* UsageText = R"(usage: trellis COMMAND [OPTIONS] [ARGS] [FILE]

Reads FILE (or standard input when FILE is absent or "-") as UTF-8 JSON; one
leading byte-order mark is skipped.

commands:
  fmt [FILE]                  read the document and write it back
  get PATH [FILE]             print the value at PATH (exit 1 when there is none)
  put PATH VALUE [FILE]       store VALUE (JSON text; a bare word is a string) at
                              PATH and print the changed document
  delete PATH [FILE]          remove the value at PATH and print the changed
                              document (exit 1 when there is none)
  validate SCHEMA [FILE]      check the document against the rules in the file
                              SCHEMA; print one line per violation (path: kind)
                              and exit 1 when it does not conform

options:
  --indent        write indented text (CR LF line breaks)
  --escape        write pure ASCII, escaping everything else
  --strict        reject the lenient syntax (bare words, unquoted names)
  --ansi          read and write text in the current locale's code page, not UTF-8
  --defs FILE     (validate) a definitions document: an array of named rules
  --help          show this text

paths: member steps after ".", element steps in "[ ]", "[]" for the last element
(or append, for put): e.g. now.wind_direction, future[0].low, list[].
)";

struct TOptions {
  bool Indent = false;
  bool Escape = false;
  bool Strict = false;
  bool Ansi = false;
  std::optional<std::string> Definitions;
  std::vector<std::string> Arguments;
};

class TUsageError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure to read an input, reported as "trellis: NAME: reason".
class TInputError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How an input is named in messages.
std::string DisplayName(const std::string& name) { return name == "-" ? "standard input" : name; }

std::string ReadInput(const std::string& name) {
  if (name == "-") {
    std::ostringstream bytes;
    bytes << std::cin.rdbuf();
    return bytes.str();
  }
  struct stat info {};
  if (stat(name.c_str(), &info) != 0) throw TInputError(name + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw TInputError(name + ": is a directory");
  std::ifstream file(name, std::ios::binary);
  if (!file) throw TInputError(name + ": " + std::strerror(errno));
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::u16string DecodeInput(const std::string& name, const std::string& bytes, const TOptions& options) {
  if (options.Ansi) return AnsiToWide(bytes);
  const std::string_view text = WithoutByteOrderMark(bytes);
  const std::size_t bad = FindInvalidUtf8(text);
  if (bad != std::string::npos) {
    throw TInputError(DisplayName(name) + ": invalid UTF-8 at byte " + std::to_string(bad + bytes.size() - text.size()));
  }
  return Utf8ToUtf16(text);
}

std::string EncodeOutput(std::u16string_view text, const TOptions& options) {
  return options.Ansi ? WideToAnsi(text) : Utf16ToUtf8(text);
}

std::u16string DecodeArgument(const std::string& text, const TOptions& options) {
  return options.Ansi ? AnsiToWide(text) : Utf8ToUtf16(text);
}

TJsonRef ReadDocument(const std::string& name, const TOptions& options) {
  const std::u16string text = DecodeInput(name, ReadInput(name), options);
  TJsonRef document = TJsonValue::ParseText(text, options.Strict, false, nullptr, poNone, nullptr, skNull);
  if (!document) throw TInputError(DisplayName(name) + ": not a readable JSON document");
  return document;
}

void Print(IJsonValue& value, const TOptions& options) {
  std::cout << EncodeOutput(value.ToJsonText(options.Indent, options.Escape), options) << '\n';
}

const char* ViolationName(TJsonSchemaError error) {
  static const char* const Names[] = {"invalid rule",      "required value missing", "wrong kind",
                                      "member missing",    "unexpected member",      "duplicate",
                                      "not in enum",       "bad length",             "out of range"};
  return error < std::size(Names) ? Names[error] : "unknown violation";
}

struct TViolationSink {
  const TOptions* Options;
  std::size_t Count = 0;
};

void ReportViolation(void* data, TJsonSchemaError error, const std::u16string& path) {
  auto& sink = *static_cast<TViolationSink*>(data);
  ++sink.Count;
  std::cout << (path.empty() ? std::string("(document)") : EncodeOutput(path, *sink.Options)) << ": "
            << ViolationName(error) << '\n';
}

// The FILE argument is optional after a command's own arguments.
std::string InputName(const TOptions& options, std::size_t fixedArguments) {
  const auto& args = options.Arguments;
  if (args.size() > fixedArguments + 2) throw TUsageError("too many arguments");
  return args.size() == fixedArguments + 2 ? args.back() : "-";
}

int Run(const TOptions& options) {
  const auto& args = options.Arguments;
  if (args.empty()) throw TUsageError("missing command");
  const std::string& command = args[0];
  const auto need = [&](std::size_t count) {
    if (args.size() < count + 1) throw TUsageError(command + ": missing argument");
  };

  if (command == "fmt") {
    TJsonRef document = ReadDocument(InputName(options, 0), options);
    Print(*document, options);
    return ExitOk;
  }
  if (command == "get") {
    need(1);
    TJsonRef document = ReadDocument(InputName(options, 1), options);
    TJsonRef value = document->GetAt(DecodeArgument(args[1], options));
    if (!value) return ExitNegative;
    Print(*value, options);
    return ExitOk;
  }
  if (command == "put") {
    need(2);
    TJsonRef document = ReadDocument(InputName(options, 2), options);
    TJsonRef value = ParseJson(DecodeArgument(args[2], options));
    if (!value) throw TInputError("VALUE: not a readable JSON value");
    const std::u16string path = DecodeArgument(args[1], options);
    document->PutAt(path, value);
    TJsonRef stored = document->GetAt(path);
    if (stored != value) return ExitNegative;
    Print(*document, options);
    return ExitOk;
  }
  if (command == "delete") {
    need(1);
    TJsonRef document = ReadDocument(InputName(options, 1), options);
    if (!document->DeleteAt(DecodeArgument(args[1], options))) return ExitNegative;
    Print(*document, options);
    return ExitOk;
  }
  if (command == "validate") {
    need(1);
    TJsonRef document = ReadDocument(InputName(options, 1), options);
    TJsonRef rules = ReadDocument(args[1], options);
    TJsonRef definitions = options.Definitions ? ReadDocument(*options.Definitions, options) : TJsonRef();
    TViolationSink sink{&options};
    const bool conforms = document->Validate(rules, definitions, ReportViolation, &sink);
    return conforms ? ExitOk : ExitNegative;
  }
  throw TUsageError("unknown command: " + command);
}

TOptions ParseArguments(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--indent") {
      options.Indent = true;
    } else if (arg == "--escape") {
      options.Escape = true;
    } else if (arg == "--strict") {
      options.Strict = true;
    } else if (arg == "--ansi") {
      options.Ansi = true;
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
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << UsageText;
      return ExitOk;
    }
  }
  try {
    const TOptions options = ParseArguments(argc, argv);
    if (options.Ansi) std::setlocale(LC_ALL, "");
    return Run(options);
  } catch (const TUsageError& error) {
    std::cerr << "trellis: " << error.what() << "\n(see trellis --help)\n";
  } catch (const TInputError& error) {
    std::cerr << "trellis: " << error.what() << '\n';
  } catch (const std::exception& error) {
    std::cerr << "trellis: " << error.what() << '\n';
  }
  return ExitError;
}
