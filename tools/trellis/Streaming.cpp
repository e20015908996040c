// check through the event reader (Streaming.h): the file is read in pieces of 64 KiB
// and every number is seen once; what would stop the written text (an infinity, or a
// NaN, which standard JSON cannot hold) and every fault of the text send the command
// to the whole read.
#include "tools/trellis/Streaming.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "trellis/JsonEventReader.h"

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

struct TCloseFile {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

}  // namespace

std::optional<int> RunStreamed(const TCommand& command, const TOptions& options, const std::string& input) {
  if (command.Name != "check" || input == "-" || options.Read.Lenient || options.Read.Ansi || options.InPlace)
    return std::nullopt;
  const std::unique_ptr<std::FILE, TCloseFile> file(std::fopen(input.c_str(), "rb"));
  if (!file) return std::nullopt;
  JsonEventReader reader({.MaxDepth = options.Read.Depth()});
  TWritable writable;
  constexpr std::size_t PieceBytes = 1 << 16;
  const std::unique_ptr<char[]> piece(new char[PieceBytes]);
  for (std::size_t read; (read = std::fread(piece.get(), 1, PieceBytes, file.get())) > 0;)
    if (!reader.Feed(std::string_view(piece.get(), read), writable)) return std::nullopt;
  if (std::ferror(file.get()) || !reader.Finish(writable)) return std::nullopt;
  return ExitOk;
}

}  // namespace trellis::cli
