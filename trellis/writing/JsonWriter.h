// TJsonWriter, the sink that the serializer writes JSON text into.
//
//   WriteChars(p, n)  writes n UTF-16 units; the result is the sink's (negative = failed)
//   WriteText(p)      WriteChars(p, WideLength(p)) for a zero-terminated text
//   Discard()         throws away what the sink holds (each sink says what that means)
//
// A sink never owns its target (stream, file, socket); the caller that made the sink
// owns both.
#pragma once

#include <cstdint>

namespace trellis {

class TJsonWriter {
 public:
  virtual ~TJsonWriter() = default;
  virtual std::int32_t WriteChars(const char16_t* chars, std::int32_t count) = 0;
  virtual std::int32_t WriteText(const char16_t* text);
  virtual void Discard() = 0;
};

}  // namespace trellis
