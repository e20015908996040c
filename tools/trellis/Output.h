// The command-line tool's output side: the sink that streams text to standard
// output, to a string or to a file being rewritten, and the one function through
// which every value the tool prints is written, as standard JSON by the engine's
// standard writer. A failed write is remembered and raised as TOutputError at Finish.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "trellis/model/JsonValueIntf.h"
#include "trellis/writing/JsonWriter.h"

namespace trellis {
class TPlatformFile;
}

namespace trellis::cli {

class TOutputError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct TWriteSettings {
  int Indent = 0;         // spaces per level; 0: compact
  bool Ascii = false;     // escape everything outside ASCII
  bool SortKeys = false;  // members by name (code point order) rather than in input order, at every level
  bool Ansi = false;      // bytes in the locale's code page rather than UTF-8
};

// Where a sink's bytes go; answers false when they could not all go.
class TByteTarget {
 public:
  virtual ~TByteTarget() = default;
  virtual bool Put(std::string_view bytes) = 0;
  virtual bool Flush() { return true; }
};
std::unique_ptr<TByteTarget> StreamTarget(std::FILE* stream);
std::unique_ptr<TByteTarget> TextTarget(std::string& text);         // appends to `text`
std::unique_ptr<TByteTarget> FileTarget(TPlatformFile& file);       // a file being rewritten (platform/File.h)

// Encodes the units written into it and hands the bytes to its target in blocks.
class TOutputSink final : public TJsonWriter {
 public:
  TOutputSink(std::unique_ptr<TByteTarget> target, std::string name, const TWriteSettings& settings);
  std::int32_t WriteChars(const char16_t* chars, std::int32_t count) override;
  void Discard() override { Units.clear(); }  // what has gone out stays out
  void Write(std::u16string_view text) { WriteChars(text.data(), static_cast<std::int32_t>(text.size())); }
  // Bytes already encoded as this sink encodes (another sink's), after what it holds.
  void WriteBytes(std::string_view bytes);
  // Sends everything held to the target and flushes it, keeping a failure for Finish.
  void Flush();
  // Flushes; raises TOutputError if any write failed.
  void Finish();
  bool Failed() const noexcept { return FailedWith != 0; }

 private:
  void Append(const char16_t* chars, std::size_t count);
  void Send(bool all);

  std::unique_ptr<TByteTarget> Target;
  const std::string Name;
  const bool Ansi;
  int FailedWith = 0;  // errno of the first failed write
  std::u16string Units;
};

// The one way the tool writes a value: its standard JSON text and a line break into
// `sink`, as `settings` ask. A value that standard JSON cannot hold (an infinity or a
// NaN) or that lies `levelLimit` or more containers deep (so that the reader could
// not read the text back) raises TOutputError naming its path, before any of the
// text goes into the sink.
void WriteValue(IJsonValue& value, TOutputSink& sink, const TWriteSettings& settings, std::int32_t levelLimit);

// Why WriteValue would refuse `value`: "PATH: reason", or empty when it writes.
std::string WriteRefusal(IJsonValue& value, std::int32_t levelLimit);

}  // namespace trellis::cli
