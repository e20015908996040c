// check and fmt through the event reader (Streaming.h). The file is read in pieces of
// 64 KiB and every value is seen once. check needs one pass: what would stop the
// written text (an infinity, or a NaN, which standard JSON cannot hold) and every fault
// of the text send the command to the whole read. fmt reads the file twice: a first
// pass finds what only the whole read writes as the tool does (a refused number,
// since a refused document writes nothing; a name twice in one object, of which the
// document keeps one member; a U+FFFD, which may stand for an escaped lone surrogate
// that the events cannot carry), then the second copies the events to the output as
// WriteJson writes the tree, members in input order.
#include "tools/trellis/Streaming.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tools/trellis/Input.h"
#include "trellis/JsonEventReader.h"
#include "trellis/writing/EventWriter.h"

namespace trellis::cli {
namespace {

// Answers false at a number the writer refuses.
struct TWritable {
  bool Null() { return true; }
  bool Boolean(bool) { return true; }
  bool Integer(std::int64_t) { return true; }
  bool Double(double value) { return std::isfinite(value); }
  bool String(std::string_view) { return true; }
  bool Key(std::string_view) { return true; }
  bool StartObject() { return true; }
  bool EndObject() { return true; }
  bool StartArray() { return true; }
  bool EndArray() { return true; }
};

// Answers false, besides, at a second member of one name in an object and at a U+FFFD
// in a text or a name. It keeps the names of the open objects: a name comes directly
// in the innermost one.
struct TCopiedAsRead : TWritable {
  static bool Carried(std::string_view text) { return text.find("\xEF\xBF\xBD") == std::string_view::npos; }
  bool String(std::string_view text) { return Carried(text); }
  bool Key(std::string_view name) { return Carried(name) && Names.back().emplace(name).second; }
  bool StartObject() {
    Names.emplace_back();
    return true;
  }
  bool EndObject() {
    Names.pop_back();
    return true;
  }
  std::vector<std::unordered_set<std::string>> Names;
};

struct TCloseFile {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// Reads the file `name` as events into `handler`: whether it read whole.
template <class H>
bool ReadEvents(const std::string& name, std::int32_t maxDepth, H& handler) {
  const std::unique_ptr<std::FILE, TCloseFile> file(std::fopen(name.c_str(), "rb"));
  if (!file) return false;
  JsonEventReader reader({.MaxDepth = maxDepth});
  constexpr std::size_t PieceBytes = 1 << 16;
  const std::unique_ptr<char[]> piece(new char[PieceBytes]);
  for (std::size_t read; (read = std::fread(piece.get(), 1, PieceBytes, file.get())) > 0;)
    if (!reader.Feed(std::string_view(piece.get(), read), handler)) return false;
  return !std::ferror(file.get()) && reader.Finish(handler);
}

}  // namespace

std::optional<int> RunStreamed(const TCommand& command, const TOptions& options, const std::string& input,
                               TOutputSink& out) {
  const bool check = command.Name == "check";
  if ((!check && command.Name != "fmt") || input == "-" || options.Read.Lenient || options.Read.Ansi ||
      options.Write.Ansi || options.Write.SortKeys || options.InPlace)
    return std::nullopt;
  const std::int32_t depth = options.Read.Depth();
  if (check) {
    TWritable writable;
    return ReadEvents(input, depth, writable) ? std::optional<int>(ExitOk) : std::nullopt;
  }
  TCopiedAsRead plain;
  if (!ReadEvents(input, depth, plain)) return std::nullopt;
  TJsonEventWriter writer(out, {.Indent = options.Write.Indent, .Members = moInput, .Ascii = options.Write.Ascii});
  if (!ReadEvents(input, depth, writer)) {
    // A sink that failed is reported when the output is finished, as for the whole read.
    if (writer.Result().Error == weSinkFailed) return ExitOk;
    throw TInputError(DisplayName(input) + ": changed while it was read");
  }
  out.Write(u"\n");
  return ExitOk;
}

}  // namespace trellis::cli
