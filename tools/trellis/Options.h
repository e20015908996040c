// The command line of the tool: its options and arguments as the run needs them, and
// the reading of argv into them. Options may stand anywhere on the line; "--" ends
// them. The help text, which the manual page is made from too, is in Help.txt.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/trellis/Input.h"
#include "tools/trellis/Output.h"

namespace trellis::cli {

// A command line the tool cannot run: reported with a pointer to --help, exit 2.
class TUsageError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct TOptions {
  TReadSettings Read;
  TWriteSettings Write;
  bool Help = false;
  bool Version = false;
  bool Raw = false;         // -r: a string result as its text
  bool Lines = false;       // one document per line
  bool Unbuffered = false;  // flush after each document of --lines
  bool Slurp = false;       // -s: every input into one array
  bool InPlace = false;     // -i: rewrite FILE
  bool ExitStatus = false;  // -e: null or false as the last result exits 1
  bool String = false;      // put's VALUE is a plain string
  std::int32_t Jobs = 1;    // documents of --lines worked on at once
  std::optional<std::string> Definitions;
  std::string Command;
  std::vector<std::string> Arguments;  // after the command, in order
};

TOptions ParseArguments(int argc, char** argv);

// The text of --help.
const char* HelpText() noexcept;

}  // namespace trellis::cli
