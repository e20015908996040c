// --lines: an input of one document per line (NDJSON), each run in turn or, with
// -j N, N at a time, with the output and the messages in input order.
#pragma once

#include <string>

#include "tools/trellis/Commands.h"

namespace trellis::cli {

// Runs `command` on every line of `input` that is not blank, writing into `out`.
// A line that does not read, or that the writer refuses, is reported as FILE:LINE
// (FILE:LINE:COLUMN where it does not read) and the run goes on. The status is the
// worst of the lines; for put and delete, where a line the path does not reach is
// written unchanged, 0 when any line changed and 1 when none did (2 still wins).
// Output is flushed after each line when `flush`.
int RunLines(const TCommand& command, const TOptions& options, const std::string& input, TOutputSink& out, bool flush);

}  // namespace trellis::cli
