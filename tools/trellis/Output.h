// The command-line tool's output side: the sink that streams the engine's text to
// standard output, and the one function through which every value the tool prints
// is written. A failed write is remembered and raised as TOutputError at Finish.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "trellis/model/JsonValueIntf.h"
#include "trellis/writing/JsonWriter.h"

namespace trellis::cli {

class TOutputError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct TWriteSettings {
  std::optional<int> Indent;  // spaces per level; none: compact
  bool Ascii = false;         // escape everything outside ASCII
  bool SortKeys = false;      // members by name (code point order), at every level
  bool Ansi = false;          // bytes in the locale's code page rather than UTF-8
};

// Encodes the units written into it and hands the bytes to a C stream in blocks.
// With an indentation width it turns the engine's indented text (CR LF and one
// space per level) into LF and that many spaces per level: the engine writes CR and
// LF nowhere else (inside strings they are escaped), and only indentation follows a
// line break.
class TOutputSink final : public TJsonWriter {
 public:
  TOutputSink(std::FILE* stream, std::string name, const TWriteSettings& settings);
  std::int32_t WriteChars(const char16_t* chars, std::int32_t count) override;
  void Discard() override {}  // what has gone out stays out
  void Write(std::u16string_view text) { WriteChars(text.data(), static_cast<std::int32_t>(text.size())); }
  // Sends everything held and flushes the stream; raises TOutputError if any write failed.
  void Finish();
  bool Failed() const noexcept { return FailedWith != 0; }

 private:
  void Append(const char16_t* chars, std::size_t count);
  void Flush(bool all);

  std::FILE* const Stream;
  const std::string Name;
  const bool Reindent;  // false: the text is passed as it is
  const int IndentWidth;
  const bool Ansi;
  bool AtLineStart = false;
  int FailedWith = 0;  // errno of the first failed write
  std::u16string Units;
};

// The one way the tool writes a value: its JSON text into `sink`, as `settings` ask.
void WriteValue(IJsonValue& value, TOutputSink& sink, const TWriteSettings& settings);

}  // namespace trellis::cli
