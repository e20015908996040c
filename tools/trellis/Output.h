// The command-line tool's output side: the sink that streams text to standard
// output, and the one function through which every value the tool prints is
// written, as standard JSON by the engine's standard writer. A failed write is
// remembered and raised as TOutputError at Finish.
#pragma once

#include <cstdint>
#include <cstdio>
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
  int Indent = 0;         // spaces per level; 0: compact
  bool Ascii = false;     // escape everything outside ASCII
  bool SortKeys = false;  // members by name (code point order), at every level
  bool Ansi = false;      // bytes in the locale's code page rather than UTF-8
};

// Encodes the units written into it and hands the bytes to a C stream in blocks.
class TOutputSink final : public TJsonWriter {
 public:
  TOutputSink(std::FILE* stream, std::string name, const TWriteSettings& settings);
  std::int32_t WriteChars(const char16_t* chars, std::int32_t count) override;
  void Discard() override { Units.clear(); }  // what has gone out stays out
  void Write(std::u16string_view text) { WriteChars(text.data(), static_cast<std::int32_t>(text.size())); }
  // Sends everything held and flushes the stream; raises TOutputError if any write failed.
  void Finish();
  bool Failed() const noexcept { return FailedWith != 0; }

 private:
  void Append(const char16_t* chars, std::size_t count);
  void Flush(bool all);

  std::FILE* const Stream;
  const std::string Name;
  const bool Ansi;
  int FailedWith = 0;  // errno of the first failed write
  std::u16string Units;
};

// The one way the tool writes a value: its standard JSON text and a line break into
// `sink`, as `settings` ask. A value standard JSON cannot hold (an infinity or a
// NaN) or nested too deeply raises TOutputError naming its path; the text before it
// may have gone out.
void WriteValue(IJsonValue& value, TOutputSink& sink, const TWriteSettings& settings);

}  // namespace trellis::cli
