// The sinks of the save operations: byte streams (8-bit or UTF-16 bytes), the
// counting sink and the socket sink. None owns its target: the stream or socket
// belongs to the caller and outlives the writer.
//
// Unlike a bare sink, each writer remembers a failure: a write the target refused or
// took only in part marks the writer Failed, later writes are not attempted (they
// answer -1), and the save operation reports the whole save as failed.
#pragma once

#include <cstdint>

#include "trellis/model/ValueTypes.h"
#include "trellis/writing/ByteStream.h"
#include "trellis/writing/JsonWriter.h"

namespace trellis {

// A sink writing into a byte stream from its current position on.
class TJsonWriterStream : public TJsonWriter {
 public:
  explicit TJsonWriterStream(TJsonByteStream& stream);
  // Gives the stream back the size it had when the writer was made, so whatever the
  // caller had in it before survives a failed save.
  void Discard() override;
  bool Failed() const noexcept { return WriteFailed; }

 protected:
  // One stream write; a refusal or a short write marks the writer failed.
  std::int32_t WriteBytes(const void* bytes, std::int32_t count);

  TJsonByteStream& OutStream;

 private:
  std::int64_t StartSize;
  bool WriteFailed = false;
};

// One byte per unit: the unit's low 8 bits (with escape on the text is ASCII).
class TJsonAnsiWriterStream final : public TJsonWriterStream {
 public:
  using TJsonWriterStream::TJsonWriterStream;
  std::int32_t WriteChars(const char16_t* chars, std::int32_t count) override;
};

// The units' UTF-16 little-endian bytes, no byte-order mark. Answers bytes, not units.
class TJsonUnicodeWriterStream final : public TJsonWriterStream {
 public:
  using TJsonWriterStream::TJsonWriterStream;
  std::int32_t WriteChars(const char16_t* chars, std::int32_t count) override;
};

// Counts units without looking at them; answers the running total. A total that
// would pass INT32_MAX fails the writer instead of wrapping.
class TJsonWriterFake final : public TJsonWriter {
 public:
  TJsonWriterFake() = default;
  std::int32_t WriteChars(const char16_t* chars, std::int32_t count) override;
  void Discard() override { CharTotal = 0; }
  bool Failed() const noexcept { return CountFailed; }

  std::int32_t CharTotal = 0;

 private:
  bool CountFailed = false;
};

// Sends 8-bit text on a connected socket. Units up to 255 go as their byte; a unit
// above 255 (only found inside strings written with escape off) goes as a \u escape
// of six ASCII bytes, which a JSON reader decodes to the same unit. Short sends are
// completed; the first failed send stops all further sending.
class TJsonWriterSock final : public TJsonWriter {
 public:
  explicit TJsonWriterSock(TJsonSocket socket) noexcept : SocketHandle(socket) {}
  // Answers the bytes sent for these units, or -1 once a send has failed.
  std::int32_t WriteChars(const char16_t* chars, std::int32_t count) override;
  void Discard() override { SentTotal = 0; }
  bool Failed() const noexcept { return SendFailed; }

  const TJsonSocket SocketHandle;
  std::int32_t SentTotal = 0;

 private:
  std::int32_t SendAll(const unsigned char* bytes, std::int32_t count);

  bool SendFailed = false;
};

}  // namespace trellis
