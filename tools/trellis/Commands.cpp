// The commands and their preparation; see Commands.h.
#include "tools/trellis/Commands.h"

#include <algorithm>
#include <sys/stat.h>

#include "tools/trellis/Input.h"
#include "tools/trellis/Paths.h"
#include "trellis/model/CodePage.h"
#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberIter.h"
#include "trellis/model/Utf8.h"

namespace trellis::cli {

namespace {

using TCommandFunction = int (*)(const TCommand&, const TOptions&, const TJsonRef&, TDocumentRun&);

// The line is added to run.Messages rather than printed; RunInput and RunSlurped send the gathered
// text to stderr once the command has returned.
void Report(TDocumentRun& run, const std::string& text) {
  run.Messages += "trellis: " + run.Where + ": " + text + "\n";
}

// "get a.b: " and so on, leading the messages about a path.
std::string Lead(const TCommand& command) { return command.Name + " " + command.PathArgument + ": "; }

// WhyNothingAt's answer as messages say it.
std::string InWords(const std::u16string& why) {
  // An empty reason is a valid answer and gets a general wording, so a message does not end in a
  // bare colon.
  return why.empty() ? "the path leads to no place in the document" : Utf16ToUtf8(why);
}

std::string WhyNothing(IJsonValue& document, const TCommand& command) {
  return InWords(WhyNothingAt(document, command.Path));
}

// Shared by ValueAt and ShowNothing, so a missing value is worded alike whichever way it was
// looked up.
void ReportNothing(const TCommand& command, const std::string& why, TDocumentRun& run) {
  Report(run, Lead(command) + "no value there: " + why);
}

// The value at the command's path; absent, after saying why, when there is none.
TJsonRef ValueAt(const TCommand& command, const TJsonRef& document, TDocumentRun& run) {
  // An absent value is an empty reference. A JSON null found at the path is a real value and goes
  // on to the caller, which is why Show can test for skNull.
  TJsonRef value = GetAtPath(*document, command.Path);
  if (!value) ReportNothing(command, WhyNothing(*document, command), run);
  return value;
}

// The writer gets its depth from the read options, the same figure that Check passes to
// WriteRefusal.
void Print(IJsonValue& value, const TOptions& options, TDocumentRun& run) {
  WriteValue(value, run.Out, options.Write, options.Read.Depth());
}

int Fmt(const TCommand&, const TOptions& options, const TJsonRef& document, TDocumentRun& run) {
  Print(*document, options, run);
  return ExitOk;
}

// The document has already been read when this runs, so text that does not parse was refused
// earlier. What is left to find out is whether the tree could be written again; success prints
// nothing.
int Check(const TCommand&, const TOptions& options, const TJsonRef& document, TDocumentRun& run) {
  if (const std::string why = WriteRefusal(*document, options.Read.Depth()); !why.empty()) {
    Report(run, why);
    return ExitError;
  }
  return ExitOk;
}

// get's answer once the value at its path is found.
int Show(const TCommand& command, const TOptions& options, const TJsonRef& value, TDocumentRun& run) {
  const TJsonValueKind kind = value->GetKind();
  if (options.Raw && kind == skString) {
    run.Out.Write(value->ToText());
    run.Out.Write(u"\n");
  } else {
    Print(*value, options, run);
  }
  // The value is already written at this point: with --exit-status a null or false is printed and
  // also gives ExitNegative. Other values, 0 and the empty string included, count as success.
  if (options.ExitStatus && (kind == skNull || (kind == skBoolean && !value->ToBoolean()))) {
    Report(run, Lead(command) + (kind == skNull ? "null" : "false") + " (--exit-status)");
    return ExitNegative;
  }
  return ExitOk;
}

int Get(const TCommand& command, const TOptions& options, const TJsonRef& document, TDocumentRun& run) {
  const TJsonRef value = ValueAt(command, document, run);
  // ValueAt has already reported a missing value, so only the status is left to return.
  return value ? Show(command, options, value, run) : ExitNegative;
}

// Writes `original` for a document that --lines passes through unchanged.
int Unchanged(const TCommand& command, const TOptions& options, const TJsonRef& original, TDocumentRun& run,
              const std::string& why) {
  // Without PassThrough the reason is reported and no document is written. With it the document is
  // written and the reason dropped. Both ways return ExitNegative, so the caller can still tell
  // that the edit did not take place.
  if (!run.PassThrough) {
    Report(run, Lead(command) + why);
    return ExitNegative;
  }
  Print(*original, options, run);
  return ExitNegative;
}

int Put(const TCommand& command, const TOptions& options, const TJsonRef& document, TDocumentRun& run) {
  // Each document gets its own copy of VALUE, so that no two documents share it; a
  // line passed through is written as it was read, before the put made its way.
  const TJsonRef value = command.Value->DeepCopy();
  // The copy is made only for PassThrough, since it costs a whole tree. The empty reference is
  // harmless otherwise: Unchanged returns before it would print it.
  const TJsonRef original = run.PassThrough ? document->DeepCopy() : TJsonRef();
  PutAtPath(*document, command.Path, value);
  // Success is judged by reading the path back: unless that yields the value just put, the edit
  // counts as not done. WhyNothing then looks at the document as the attempt left it.
  if (GetAtPath(*document, command.Path) != value) {
    return Unchanged(command, options, original, run, WhyNothing(*document, command));
  }
  Print(*document, options, run);
  return ExitOk;
}

int Delete(const TCommand& command, const TOptions& options, const TJsonRef& document, TDocumentRun& run) {
  // Unlike Put, this hands the document itself to Unchanged without a prior copy, so it relies on
  // DeleteFrom changing nothing when it returns false.
  if (!DeleteFrom(*document, command.Path)) {
    return Unchanged(command, options, document, run, WhyNothing(*document, command));
  }
  Print(*document, options, run);
  return ExitOk;
}

// The context that Validate passes through the callback's untyped pointer. Its pointers are
// borrowed and it lives on Validate's stack, so it must not be used after that call returns.
struct TViolationSink {
  TOutputSink* Out;
  const TSchemaReader* Schema;
  IJsonValue* Document;
  std::u16string Prefix;
};

// Violations are the command's answer and go to the output, not to run.Messages. An empty path
// stands for the root and is shown as "(document)".
void ReportViolation(void* data, TJsonSchemaError error, const std::u16string& path) {
  auto& sink = *static_cast<TViolationSink*>(data);
  sink.Out->Write(sink.Prefix);
  sink.Out->Write(path.empty() ? u"(document)" : path);
  sink.Out->Write(u": " + sink.Schema->Describe(error, path, *sink.Document) + u"\n");
}

int Validate(const TCommand& command, const TOptions&, const TJsonRef& document, TDocumentRun& run) {
  TViolationSink sink{&run.Out, command.Schema.get(), document.Get(),
                      run.NameViolations ? Utf8ToUtf16(run.Where + ": ") : u""};
  // Rules, Definitions and Schema come from Prepare. Definitions may be empty, as --definitions is
  // optional, but Schema must be set because ReportViolation dereferences it.
  return document->Validate(command.Rules, command.Definitions, ReportViolation, &sink) ? ExitOk : ExitNegative;
}

// A value the tool makes to print it.
TJsonRef Made(TJsonValue* value) { return TJsonRef(value); }

int Keys(const TCommand& command, const TOptions& options, const TJsonRef& document, TDocumentRun& run) {
  const TJsonRef value = ValueAt(command, document, run);
  if (!value) return ExitNegative;
  const TJsonRef keys = Made(TJsonValue::Make(skArray));
  TJsonArray& list = *keys->ToArray();
  // ToArray doubles as the kind test: it gives null for a value that is not an array. An array's
  // keys are its indexes, so three elements give [0,1,2] and an empty array gives [].
  if (const TJsonArray* elements = value->ToArray()) {
    for (std::int32_t i = 0; i < elements->ElementCount(); ++i)
      list.AppendElement(Made(TJsonValue::Make(std::int64_t{i})));
  } else if (value->GetKind() == skObject) {
    // The views borrow the members' names, so the value must stay unchanged until the last loop
    // has made its strings from them.
    std::vector<std::u16string_view> names;
    for (const TJsonMember& member : MembersInInputOrder(value)) names.push_back(member.Name);
    // Comparing UTF-16 units would put U+10000 (D800 DC00) before U+FF5E; in code point order it
    // comes after.
    if (options.Write.SortKeys) std::sort(names.begin(), names.end(), CodePointLess);
    for (const std::u16string_view name : names) list.AppendElement(Made(TJsonValue::Make(name)));
  } else {
    Report(run, Lead(command) + KindInWords(value->GetKind()) + " has no keys");
    return ExitNegative;
  }
  Print(*keys, options, run);
  return ExitOk;
}

std::int64_t CodePoints(std::u16string_view text) {
  // A surrogate pair takes two units but is one code point, so its low half is subtracted: "a"
  // followed by U+1F600 has three units, one of them a low surrogate, and counts 2.
  return static_cast<std::int64_t>(text.size()) - std::count_if(text.begin(), text.end(), IsLowSurrogate);
}

int Length(const TCommand& command, const TOptions& options, const TJsonRef& document, TDocumentRun& run) {
  const TJsonRef value = ValueAt(command, document, run);
  if (!value) return ExitNegative;
  std::int64_t length;
  if (const TJsonArray* elements = value->ToArray()) {
    length = elements->ElementCount();
  } else if (value->GetKind() == skObject) {
    length = value->ToTable()->EntryCount();
  } else if (value->GetKind() == skString) {
    length = CodePoints(value->ToText());
  } else {
    Report(run, Lead(command) + KindInWords(value->GetKind()) + " has no length");
    return ExitNegative;
  }
  Print(*Made(TJsonValue::Make(length)), options, run);
  return ExitOk;
}

int Type(const TCommand& command, const TOptions& options, const TJsonRef& document, TDocumentRun& run) {
  const TJsonRef value = ValueAt(command, document, run);
  if (!value) return ExitNegative;
  std::u16string_view name;
  // The three numeric kinds share one name, as JSON knows a single number type. There is no
  // default branch, so a kind added later needs its own case or the name stays empty.
  switch (value->GetKind()) {
    case skNull: name = u"null"; break;
    case skBoolean: name = u"boolean"; break;
    case skInteger:
    case skDouble:
    case skCurrency: name = u"number"; break;
    case skString: name = u"string"; break;
    case skArray: name = u"array"; break;
    case skObject: name = u"object"; break;
    case skMethod: name = u"method"; break;
  }
  if (options.Raw) {
    run.Out.Write(name);
    run.Out.Write(u"\n");
  } else {
    Print(*Made(TJsonValue::Make(name)), options, run);
  }
  return ExitOk;
}

// Each command: its name, the arguments it takes before the files (an optional PATH
// for the reading helpers) and its function.
struct TCommandEntry {
  const char* Name;
  // How many leading arguments Prepare demands and skips before the inputs; put's 2 are PATH and
  // VALUE.
  std::size_t Fixed;
  bool OptionalPath;
  TCommandFunction Function;
};
constexpr TCommandEntry Commands[] = {
    {"fmt", 0, false, Fmt},  {"check", 0, false, Check},   {"get", 1, false, Get},
    {"put", 2, false, Put},  {"delete", 1, false, Delete}, {"validate", 1, false, Validate},
    {"keys", 0, true, Keys}, {"length", 0, true, Length},  {"type", 0, true, Type}};

const TCommandEntry* Find(const std::string& name) {
  const auto* found = std::find_if(std::begin(Commands), std::end(Commands),
                                   [&](const TCommandEntry& entry) { return name == entry.Name; });
  return found == std::end(Commands) ? nullptr : found;
}

// Arguments follow the write option's code page, not Read.Ansi, which governs the text of files.
std::u16string DecodeArgument(const std::string& text, const TOptions& options) {
  return options.Write.Ansi ? AnsiToWide(text) : Utf8ToUtf16(text);
}

// Anything that stat finds counts, directories included. A mistyped file name is therefore taken
// for a PATH by keys, length and type.
bool IsInput(const std::string& argument) {
  struct stat info {};
  return argument == "-" || stat(argument.c_str(), &info) == 0;
}

TJsonRef ReadValue(const std::string& text, const TOptions& options) {
  // The text is not parsed here, so 12 becomes the string "12" and not a number.
  if (options.String) return Made(TJsonValue::Make(DecodeArgument(text, options)));
  try {
    return ReadDocument(WithoutOwnMark(Utf16ToUtf8(DecodeArgument(text, options))), options.Read, "VALUE");
  } catch (const TInputError& error) {
    throw TInputError(std::string(error.what()) + "\n(VALUE is JSON text; --string takes it as a plain string)");
  }
}

TJsonRef ReadRules(const std::string& name, const TOptions& options) {
  return ReadDocument(ReadText(name, options.Read.Ansi), options.Read, DisplayName(name));
}

}  // namespace

// A plain copy would share its trees with the original, so each is copied deeply. Schema is built
// over Rules and Definitions and has to be rebuilt from the new ones, after both are copied.
TCommand TCommand::Copy() const {
  TCommand copy = *this;
  if (Value) copy.Value = Value->DeepCopy();
  if (Rules) copy.Rules = Rules->DeepCopy();
  if (Definitions) copy.Definitions = Definitions->DeepCopy();
  if (Schema) copy.Schema = std::make_shared<TSchemaReader>(copy.Rules, copy.Definitions);
  return copy;
}

// Settles all that does not depend on an input, so a bad command line, path, schema or VALUE stops
// the run before the first document is read. Schema and VALUE are read once for all inputs.
TCommand Prepare(const TOptions& options) {
  if (options.Command.empty()) throw TUsageError("missing command");
  const TCommandEntry* entry = Find(options.Command);
  if (!entry) throw TUsageError("unknown command: " + options.Command);
  TCommand command;
  command.Name = entry->Name;
  const std::vector<std::string>& args = options.Arguments;
  if (args.size() < entry->Fixed) throw TUsageError(command.Name + ": missing argument");
  std::size_t used = entry->Fixed;
  // For "keys a.b x.json", a.b is the path if no such file exists, and x.json the input. If a.b
  // does exist, both are inputs and Path stays empty.
  if (entry->OptionalPath && !args.empty() && !IsInput(args[0])) used = 1;
  if (entry->Fixed > 0 || used > 0) {
    if (command.Name == "validate") {
      command.Rules = ReadRules(args[0], options);
      if (options.Definitions) command.Definitions = ReadRules(*options.Definitions, options);
      command.Schema = std::make_shared<TSchemaReader>(command.Rules, command.Definitions);
      if (const std::u16string fault = command.Schema->Fault(); !fault.empty()) {
        throw TInputError(DisplayName(args[0]) + ": not a valid schema: " + Utf16ToUtf8(fault));
      }
    } else {
      // The argument is kept as typed for messages; the decoded form is what the lookups use.
      command.PathArgument = args[0];
      command.Path = DecodeArgument(args[0], options);
      try {
        // A bad path is refused whatever the document; an empty object tells.
        const TJsonRef probe = Made(TJsonValue::Make(skObject));
        if (command.Edits()) {
          // put inserts the probe itself as the value, so the target must be another object, or
          // the probe would end up inside itself. Only a TPathError matters here; finding nothing
          // in the empty object is no fault.
          const TJsonRef copy = probe->DeepCopy();
          command.Name == "put" ? PutAtPath(*copy, command.Path, probe)
                                : static_cast<void>(DeleteFrom(*copy, command.Path));
        } else {
          GetAtPath(*probe, command.Path);
        }
      } catch (const TPathError& error) {
        throw TUsageError(command.Name + ": " + error.what());
      }
    }
  }
  // args[1] exists because put's Fixed count of 2 was checked above.
  if (command.Name == "put") command.Value = ReadValue(args[1], options);
  command.Inputs.assign(args.begin() + static_cast<std::ptrdiff_t>(used), args.end());
  // Standard input is filled in before the --in-place checks, so --in-place without a file is
  // refused as well.
  if (command.Inputs.empty()) command.Inputs.push_back("-");
  if (options.InPlace) {
    if (!command.WritesDocument()) throw TUsageError("--in-place rewrites the files of fmt, put and delete only");
    if (options.Slurp) throw TUsageError("--in-place and --slurp do not go together");
    for (const std::string& input : command.Inputs)
      if (input == "-") throw TUsageError("--in-place needs a FILE, not standard input");
  }
  if (options.Jobs > 1 && !options.Lines) throw TUsageError("-j works on the documents of --lines");
  if (options.String && command.Name != "put") throw TUsageError("--string is for put's VALUE");
  return command;
}

namespace {

// Runs `function`; an output that fails is reported as the run's error.
int Reporting(TCommandFunction function, const TCommand& command, const TOptions& options, const TJsonRef& value,
              TDocumentRun& run) {
  // Only output failures are turned into a status here; a TInputError passes through to the
  // caller.
  try {
    return function(command, options, value, run);
  } catch (const TOutputError& error) {
    Report(run, error.what());
    return ExitError;
  }
}

}  // namespace

int RunCommand(const TCommand& command, const TOptions& options, const TJsonRef& document, TDocumentRun& run) {
  // Find cannot return null for a command made by Prepare, which took the name from the same
  // table.
  return Reporting(Find(command.Name)->Function, command, options, document, run);
}

// Enters Show with a value already found, skipping Get's lookup; together with ShowNothing it
// gives get's messages and statuses.
int ShowValue(const TCommand& command, const TOptions& options, const TJsonRef& value, TDocumentRun& run) {
  return Reporting(Show, command, options, value, run);
}

int ShowNothing(const TCommand& command, const std::u16string& why, TDocumentRun& run) {
  ReportNothing(command, InWords(why), run);
  return ExitNegative;
}

}  // namespace trellis::cli
