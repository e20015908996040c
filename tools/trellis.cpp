// trellis: the command-line face of the engine. Reads JSON documents from files or
// standard input, then formats them, reads, writes or deletes at a path, lists keys,
// lengths or types, checks them, or validates them against a schema. Exit status: 0
// success, 1 a negative answer, 2 usage, input or output errors (see --help).
//
// Options are read in tools/trellis/Options.*, documents through ReadDocument and
// values written through WriteValue (Input.h, Output.h); the commands are in
// Commands.*, the lines of --lines in Lines.*, the commands read as events in
// Streaming.*. This file holds the run over the
// inputs: one after another, into one array (--slurp), or each rewritten in place.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/File.h"
#include "tools/trellis/Commands.h"
#include "tools/trellis/Input.h"
#include "tools/trellis/Lines.h"
#include "tools/trellis/Options.h"
#include "tools/trellis/Output.h"
#include "tools/trellis/Streaming.h"
#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/trellis.h"

namespace {

using namespace trellis;
using namespace trellis::cli;

// Built with a sanitizer: every tree is released before exit, so that the leak
// checker sees a clean end.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ReleaseAtExit = true;
#elif defined(__has_feature)
constexpr bool ReleaseAtExit = __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer);
#else
constexpr bool ReleaseAtExit = false;
#endif

// The last document read whole. It is kept to the end of the run and, but for
// sanitized builds, left to the operating system: releasing a tree of a large
// document node by node takes about a third of the run.
TJsonRef Kept;

TJsonRef ReadFile(const std::string& name, const TOptions& options) {
  Kept = TJsonRef();
  Kept = ReadDocument(ReadText(name, options.Read.Ansi), options.Read, DisplayName(name));
  return Kept;
}

void Tell(const std::string& messages) { std::fputs(messages.c_str(), stderr); }

// Runs the command on one input into `out`: its lines, or the document it holds.
int RunInput(const TCommand& command, const TOptions& options, const std::string& input, TOutputSink& out, bool flush) {
  std::string messages;
  int status;
  try {
    if (options.Lines) return RunLines(command, options, input, out, flush);
    TDocumentRun run{out, messages, DisplayName(input), false, command.Inputs.size() > 1};
    const std::optional<int> streamed = RunStreamed(command, options, input, run);
    status = streamed ? *streamed : RunCommand(command, options, ReadFile(input, options), run);
  } catch (const TInputError& error) {
    messages += std::string("trellis: ") + error.what() + "\n";
    status = ExitError;
  }
  Tell(messages);
  return status;
}

// --in-place: the input's new text goes through the file seam of the engine's saves
// (platform/File.h), which puts it in the file's place only once all of it is
// written (the file's mode kept); a run that fails or changes nothing leaves the file
// as it was.
int RewriteInput(const TCommand& command, const TOptions& options, const std::string& input) {
  const std::string name = DisplayName(input);
  try {
    // The save would create a file that is not there: such an input is reported as one
    // that cannot be read.
    if (struct stat info{}; stat(input.c_str(), &info) != 0) ReadText(input, options.Read.Ansi);
    TPlatformFile file(input);
    TOutputSink out(FileTarget(file), name, options.Write);
    const int status = RunInput(command, options, input, out, false);
    out.Finish();
    if (status == ExitError) Tell("trellis: " + name + ": left as it was\n");
    if (status != ExitOk) return status;
    if (!file.Commit()) throw TOutputError(name + ": the new text could not take the file's place");
    return status;
  } catch (const std::system_error& error) {
    Tell(std::string("trellis: ") + error.what() + "\n");
  } catch (const std::exception& error) {
    Tell(std::string("trellis: ") + error.what() + "\n");
  }
  return ExitError;
}

// --slurp: every input (every line of each, with --lines) as one element of an array,
// which the command then runs on once. An input that does not read stops the run.
int RunSlurped(const TCommand& command, const TOptions& options, TOutputSink& out) {
  const TJsonRef all(TJsonValue::Make(skArray));
  TJsonArray& elements = *all->ToArray();
  std::string messages;
  for (const std::string& input : command.Inputs) {
    try {
      if (!options.Lines) {
        elements.AppendElement(ReadDocument(ReadText(input, options.Read.Ansi), options.Read, DisplayName(input)));
        continue;
      }
      ReadLines(input, [&](std::uint64_t number, std::string_view bytes) {
        if (bytes.find_first_not_of(" \t") == std::string_view::npos) return;
        const std::string where = DisplayName(input) + ":" + std::to_string(number);
        elements.AppendElement(ReadDocument(LineText(bytes, options.Read.Ansi, number == 1, where), options.Read,
                                            DisplayName(input), number));
      });
    } catch (const TInputError& error) {
      Tell(std::string("trellis: ") + error.what() + "\n");
      return ExitError;
    }
  }
  Kept = all;
  TDocumentRun run{out, messages, command.Inputs.size() == 1 ? DisplayName(command.Inputs[0]) : "(slurped inputs)"};
  const int status = RunCommand(command, options, all, run);
  Tell(messages);
  return status;
}

int Run(const TOptions& options, TOutputSink& out) {
  const TCommand command = Prepare(options);
  if (options.Slurp) return RunSlurped(command, options, out);
  // Each document of --lines goes out as soon as it is run where someone watches.
  const bool flush = options.Unbuffered || isatty(STDOUT_FILENO);
  int worst = ExitOk;
  for (const std::string& input : command.Inputs) {
    const int status =
        options.InPlace ? RewriteInput(command, options, input) : RunInput(command, options, input, out, flush);
    worst = std::max(worst, status);
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  int status = ExitError;
  try {
    const TOptions options = ParseArguments(argc, argv);
    if (options.Write.Ansi) std::setlocale(LC_ALL, "");
    TOutputSink out(StreamTarget(stdout), "standard output", options.Write);
    if (options.Help || options.Version) {
      out.WriteBytes(options.Help ? HelpText() : "trellis " TRELLIS_VERSION "\n");
      status = ExitOk;
    } else {
      status = Run(options, out);
    }
    out.Finish();
    if (!ReleaseAtExit) {
      std::fflush(stderr);
      std::_Exit(status);
    }
    Kept = TJsonRef();
    return status;
  } catch (const TUsageError& error) {
    std::cerr << "trellis: " << error.what() << "\n(see trellis --help)\n";
  } catch (const std::exception& error) {
    std::cerr << "trellis: " << error.what() << '\n';
  }
  Kept = TJsonRef();
  return ExitError;
}
