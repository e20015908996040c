// The commands the tool runs through the event reader, so that their memory does not
// grow with the document: check, fmt and get of a named regular file read as
// standard UTF-8 JSON, fmt written as UTF-8 in input order, get through a plain path
// (names and positions, maybe a last one counted from the end). Where a document does
// not pass, the command runs on the document read whole, which then says why or
// writes it exactly as it always does: the streamed run decides only the plain case,
// with the same output.
#pragma once

#include <optional>
#include <string>

#include "tools/trellis/Commands.h"
#include "tools/trellis/Options.h"

namespace trellis::cli {

// The exit status of `command` on `input` read as events, or nothing when the command
// is not one of those, or when the document must be read whole to say what is wrong.
// The output and the messages go to `run`'s.
std::optional<int> RunStreamed(const TCommand& command, const TOptions& options, const std::string& input,
                               TDocumentRun& run);

}  // namespace trellis::cli
