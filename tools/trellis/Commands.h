// The tool's commands: a command read from the command line and made ready (its
// arguments checked, its VALUE, SCHEMA and definitions read), and its run on one
// document. Each command is one function of the document, so that a command that
// needs no tree can be given a path of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/trellis/Options.h"
#include "tools/trellis/Output.h"
#include "tools/trellis/Schema.h"
#include "trellis/model/JsonValueIntf.h"

namespace trellis::cli {

constexpr int ExitOk = 0;
constexpr int ExitNegative = 1;
constexpr int ExitError = 2;

struct TCommand {
  std::string Name;
  std::string PathArgument;  // as given; empty when the command takes none
  std::u16string Path;
  TJsonRef Value;  // put's
  TJsonRef Rules;  // validate's, with the definitions and what the tool says of them
  TJsonRef Definitions;
  std::shared_ptr<TSchemaReader> Schema;
  std::vector<std::string> Inputs;  // the files to read, "-" for standard input

  bool Edits() const noexcept { return Name == "put" || Name == "delete"; }
  bool WritesDocument() const noexcept { return Edits() || Name == "fmt"; }
  // A copy whose values share nothing with this one's, for another thread.
  TCommand Copy() const;
};

// Reads the command's arguments; raises TUsageError for a command line it cannot run
// (a malformed path among them) and TInputError for a VALUE or SCHEMA that does not
// read.
TCommand Prepare(const TOptions& options);

// One document's run: where its output goes, where its messages go (whole lines,
// "trellis: WHERE: ..."), and how it is named in them: "FILE", or "FILE:LINE" for a
// line of --lines.
struct TDocumentRun {
  TOutputSink& Out;
  std::string& Messages;
  std::string Where;
  // Set for --lines: a put or delete that changes nothing writes the document as it
  // was, without a message.
  bool PassThrough = false;
  // Set when the run reads several inputs: violations start "WHERE: " too.
  bool NameViolations = false;
};

// Runs the command on `document`; answers the exit status. A document the writer
// refuses is reported before any of it is written.
int RunCommand(const TCommand& command, const TOptions& options, const TJsonRef& document, TDocumentRun& run);

// What get does once its path has led to `value` (a value read without the rest of
// its document): as RunCommand answers for a document whose path leads there.
int ShowValue(const TCommand& command, const TOptions& options, const TJsonRef& value, TDocumentRun& run);
// What get does when its path leads to no value (found without the whole tree), `why`
// as WhyNothingAt (Paths.h) says it.
int ShowNothing(const TCommand& command, const std::u16string& why, TDocumentRun& run);

}  // namespace trellis::cli
