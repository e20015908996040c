// Reading the command line; see Options.h.
#include "tools/trellis/Options.h"

#include <algorithm>
#include <string_view>

#include "tools/trellis/HelpText.h"

namespace trellis::cli {

namespace {

// Turns argv into a TOptions in one left-to-right pass and throws TUsageError at the first
// argument it cannot accept. Each argument is sorted into operand, long option or short cluster,
// and the matching handler writes straight into the options being built. The handlers share the
// position with the main loop: one that takes a separate value moves it on, so the loop never sees
// that value as an argument. Short letters are translated to long names, so both spellings end in
// the same setter. Since settings are overwritten as they come, the last of two conflicting
// options wins.
constexpr int MaxIndentWidth = 16;
constexpr std::int32_t MaxJobs = 256;

// Nine digits at most keeps every accepted text within 32 bits, so std::stoi cannot overflow on
// it. A sign or a blank is refused, while leading zeros pass.
bool IsNumber(std::string_view text) {
  return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A number option's value from `low` to `high`.
std::int32_t NumberFor(const std::string& option, const std::string& text, std::int32_t low, std::int32_t high) {
  // The digit test has to come first: std::stoi throws its own exceptions on text such as "" or
  // "abc", and these would escape as something other than TUsageError.
  if (!IsNumber(text) || std::stoi(text) < low || std::stoi(text) > high) {
    throw TUsageError(option + " takes a number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return std::stoi(text);
}

// Reads the command line in order. `i` is the argument being read; options that take
// a value take the next argument.
class TArgumentReader {
 public:
  TArgumentReader(int argc, char** argv) : Count(argc), Values(argv) {}

  // Moves the result out at the end, so a reader serves for one call.
  TOptions Read() {
    for (I = 1; I < Count; ++I) {
      const std::string arg = Values[I];
      // Once "--" has been seen everything is an operand, even "-c" or a second "--".
      if (OptionsEnded || !IsOption(arg)) {
        Operand(arg);
      } else if (arg == "--") {
        OptionsEnded = true;
      } else if (arg.starts_with("--")) {
        Long(arg);
      } else {
        Short(arg);
      }
      // Stops at the first argument that asks for help or the version, so mistakes after it go
      // unreported; those before it have already thrown.
      if (Options.Help || Options.Version) break;
    }
    return std::move(Options);
  }

 private:
  // "-" is standard input and "-1" a number, both operands.
  static bool IsOption(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
  }

  void Operand(const std::string& arg) {
    if (Options.Command.empty())
      Options.Command = arg;
    else
      Options.Arguments.push_back(arg);
  }

  // Takes the next argument whatever it looks like: "--defs --slurp" makes "--slurp" the value.
  std::string NextValue(const std::string& option) {
    if (I + 1 >= Count) throw TUsageError(option + " needs a value");
    return Values[++I];
  }

  void Long(const std::string& arg) {
    const std::size_t equals = arg.find('=');
    // Only the first "=" splits, so "--defs=a=b" has the value "a=b". "--defs=" has an attached
    // empty value and does not reach for the next argument.
    const std::string name = arg.substr(0, equals);
    const std::optional<std::string> attached =
        equals == std::string::npos ? std::nullopt : std::optional<std::string>(arg.substr(equals + 1));
    // Runs only in the branches that call it, so an option without a value leaves the next
    // argument alone.
    const auto value = [&] { return attached ? *attached : NextValue(name); };
    if (name == "--indent") {
      // The width is the next argument only when that is a number.
      std::string width = attached ? *attached : "2";
      // "--indent 4 x" uses up the 4, while "--indent x" keeps 2 and leaves x as an operand. The
      // range is checked afterwards, so "--indent 20" is an error, not an operand.
      if (!attached && I + 1 < Count && IsNumber(Values[I + 1])) width = Values[++I];
      Options.Write.Indent = NumberFor("--indent", width, 0, MaxIndentWidth);
    } else if (name == "--max-depth") {
      Options.Read.MaxDepth = NumberFor("--max-depth", value(), 1, MaxDepthLimit);
    } else if (name == "--jobs") {
      Options.Jobs = NumberFor("--jobs", value(), 1, MaxJobs);
    } else if (name == "--defs") {
      Options.Definitions = value();
    } else if (const TSet set = FlagNamed(name); !set) {
      // Comes before the attached-value check, so "--nosuch=1" is reported as unknown rather than
      // as taking no value.
      throw TUsageError("unknown option: " + arg);
    } else if (attached) {
      throw TUsageError(name + " takes no value");
    } else {
      set(Options);
    }
  }

  // -c, -S, -r, -s, -i, -e and -h may share one dash ("-cS"); -j takes a value, in the
  // same argument ("-j4") or the next.
  void Short(const std::string& arg) {
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const char letter = arg[at];
      if (letter == 'j') {
        const std::string rest = arg.substr(at + 1);
        // In "-cj4" the c is set first, then "4" is the rest. Whatever follows the j is its value,
        // so "-jc" is refused as a number and not read as -c.
        Options.Jobs = NumberFor("-j", rest.empty() ? NextValue("-j") : rest, 1, MaxJobs);
        return;
      }
      // Each long name here must also stand in FlagNamed's table, because its answer is called
      // below without a null test.
      static constexpr std::pair<char, const char*> Letters[] = {
          {'c', "--compact"},  {'S', "--sort-keys"},   {'r', "--raw-output"}, {'s', "--slurp"},
          {'i', "--in-place"}, {'e', "--exit-status"}, {'h', "--help"}};
      const auto* known = std::find_if(std::begin(Letters), std::end(Letters),
                                       [&](const auto& entry) { return entry.first == letter; });
      if (known == std::end(Letters)) throw TUsageError("unknown option: -" + std::string(1, letter));
      FlagNamed(known->second)(Options);
    }
  }

  // What the option `name` that takes no value sets; null when there is none of that name.
  using TSet = void (*)(TOptions&);
  static TSet FlagNamed(std::string_view name) {
    // Lambdas without captures convert to plain function pointers, which lets the table be
    // constexpr.
    static constexpr std::pair<std::string_view, TSet> Flags[] = {
        {"--help", [](TOptions& o) { o.Help = true; }},
        {"--version", [](TOptions& o) { o.Version = true; }},
        {"--compact", [](TOptions& o) { o.Write.Indent = 0; }},
        {"--sort-keys", [](TOptions& o) { o.Write.SortKeys = true; }},
        {"--ascii", [](TOptions& o) { o.Write.Ascii = true; }},
        {"--escape", [](TOptions& o) { o.Write.Ascii = true; }},
        {"--raw-output", [](TOptions& o) { o.Raw = true; }},
        {"--lines", [](TOptions& o) { o.Lines = true; }},
        {"--unbuffered", [](TOptions& o) { o.Unbuffered = true; }},
        {"--slurp", [](TOptions& o) { o.Slurp = true; }},
        {"--in-place", [](TOptions& o) { o.InPlace = true; }},
        {"--exit-status", [](TOptions& o) { o.ExitStatus = true; }},
        {"--string", [](TOptions& o) { o.String = true; }},
        {"--strict", [](TOptions& o) { o.Read.Lenient = false; }},
        {"--lenient", [](TOptions& o) { o.Read.Lenient = true; }},
        {"--ansi", [](TOptions& o) { o.Read.Ansi = o.Write.Ansi = true; }},
    };
    const auto* known =
        std::find_if(std::begin(Flags), std::end(Flags), [&](const auto& entry) { return entry.first == name; });
    return known == std::end(Flags) ? nullptr : known->second;
  }

  const int Count;
  char** const Values;
  int I = 1;
  bool OptionsEnded = false;
  TOptions Options;
};

}  // namespace

TOptions ParseArguments(int argc, char** argv) { return TArgumentReader(argc, argv).Read(); }

const char* HelpText() noexcept { return HelpTextContent; }

}  // namespace trellis::cli
