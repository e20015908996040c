// TJsonEventWriter: writes standard JSON text into a sink as events arrive, one call
// per event, so that a document read as events (JsonEventReader) is copied to a
// writer in bounded memory: the writer keeps one small frame per open container.
//
//   TJsonWriterString text;
//   TJsonEventWriter writer(text, {.Indent = 2});
//   reader.Feed(piece, writer); ... reader.Finish(writer);
//
// The text is what WriteJson writes for the tree of the same events with the same
// options (numbers, escapes, indentation, line breaks, "{}" and "[]" for empty
// containers), with two differences: members come in the order they arrive, since
// sorting them (moByName) needs the whole object, and a name that comes twice in one
// object is written twice (the tree keeps only the later member). Texts and names are
// UTF-8; an ill-formed byte in one is written as U+FFFD.
//
// Each call answers false and writes nothing when the event does not fit where it
// comes (a name outside an object or twice, a value where a name is due, an end that
// closes nothing or another kind, a second value at the top) and for a double that is
// not finite; once a write has failed (Result: weNotFinite, or weSinkFailed when the
// sink answered a failure) every later call answers false. The writer borrows the
// sink; the caller owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "trellis/writing/JsonWriter.h"
#include "trellis/writing/StandardJson.h"

namespace trellis {

class TJsonEventWriter {
 public:
  explicit TJsonEventWriter(TJsonWriter& sink, const TJsonWriteOptions& options = {});
  ~TJsonEventWriter();
  TJsonEventWriter(const TJsonEventWriter&) = delete;
  TJsonEventWriter& operator=(const TJsonEventWriter&) = delete;

  bool Null();
  bool Boolean(bool value);
  bool Integer(std::int64_t value);
  bool Double(double value);
  bool String(std::string_view text);
  bool Key(std::string_view name);
  bool StartObject();
  bool EndObject();
  bool StartArray();
  bool EndArray();

  // Whether one whole value has been written and nothing failed.
  bool Complete() const noexcept;
  const TJsonWriteResult& Result() const noexcept { return Outcome; }

 private:
  struct TState;
  bool StartValue();
  bool EndValue(std::int32_t written);
  bool Start(bool object);
  bool End(bool object);
  const std::u16string& Wide(std::string_view text);

  std::unique_ptr<TState> State;
  TJsonWriteResult Outcome;
};

}  // namespace trellis
