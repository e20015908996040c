// The stream, counting and socket sinks; see StreamWriters.h.
#include "trellis/writing/detail/StreamWriters.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>

#include "platform/Socket.h"
#include "trellis/writing/detail/UnicodeEscape.h"

namespace trellis {

namespace {

// Room for the bytes of one write: on the stack for up to 1024 bytes, which covers
// nearly every write of the serializer, else on the heap (freed on every way out).
class TByteBuffer {
 public:
  explicit TByteBuffer(std::int32_t size) {
    if (size > static_cast<std::int32_t>(sizeof OnStack)) {
      OnHeap = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(size));
      Bytes = OnHeap.get();
    }
  }
  // A copied Bytes would still point into the source object's OnStack, so copying is ruled out.
  TByteBuffer(const TByteBuffer&) = delete;
  TByteBuffer& operator=(const TByteBuffer&) = delete;
  unsigned char* Data() noexcept { return Bytes; }

 private:
  // Left uninitialized, as the heap block is; callers fill every byte they go on to write.
  unsigned char OnStack[1024];
  std::unique_ptr<unsigned char[]> OnHeap;
  unsigned char* Bytes = OnStack;
};

}  // namespace

// The size at construction marks where this writer's output begins, so Discard can cut the stream
// back to it and keep what was there before.
TJsonWriterStream::TJsonWriterStream(TJsonByteStream& stream) : OutStream(stream), StartSize(stream.Size()) {}

// A negative starting size is taken as 0, which empties the stream.
void TJsonWriterStream::Discard() { OutStream.SetSize(StartSize < 0 ? 0 : StartSize); }

std::int32_t TJsonWriterStream::WriteBytes(const void* bytes, std::int32_t count) {
  if (WriteFailed) return -1;
  const std::int32_t written = OutStream.Write(bytes, count);
  // A short write latches the failure: this call still returns the partial count, and every later
  // one returns -1 without touching the stream.
  if (written < count) WriteFailed = true;
  return written;
}

std::int32_t TJsonAnsiWriterStream::WriteChars(const char16_t* chars, std::int32_t count) {
  if (count <= 0) return 0;
  if (count == 1) {
    const auto byte = static_cast<unsigned char>(chars[0]);
    return WriteBytes(&byte, 1);
  }
  TByteBuffer buffer(count);
  unsigned char* bytes = buffer.Data();
  // Only the low byte of each unit is kept: U+0041 gives 0x41, U+20AC gives 0xAC.
  for (std::int32_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(chars[i]);
  return WriteBytes(bytes, count);
}

std::int32_t TJsonUnicodeWriterStream::WriteChars(const char16_t* chars, std::int32_t count) {
  static_assert(std::endian::native == std::endian::little, "UTF-16 bytes are written as they lie in memory");
  if (count <= 0) return 0;
  // Pieces whose byte count fits the stream's signed 32-bit count; a total beyond
  // INT32_MAX is answered as INT32_MAX.
  constexpr std::int32_t MaxUnits = std::numeric_limits<std::int32_t>::max() / 2;
  std::int64_t total = 0;
  while (count > 0) {
    const std::int32_t units = count < MaxUnits ? count : MaxUnits;
    const std::int32_t written = WriteBytes(chars, units * 2);
    if (written < 0) return written;
    total += written;
    // After a short write the rest is dropped, since going on would leave a gap in the text; the
    // bytes written so far are the answer.
    if (written < units * 2) break;
    chars += units;
    count -= units;
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
}

// Answers the running total, not this call's count: writes of 3 and then 4 units return 3 and 7.
std::int32_t TJsonWriterFake::WriteChars(const char16_t*, std::int32_t count) {
  if (CountFailed) return -1;
  if (count <= 0) return CharTotal;
  // Compared by subtraction because CharTotal + count could overflow before the test.
  if (count > std::numeric_limits<std::int32_t>::max() - CharTotal) {
    CountFailed = true;
    return -1;
  }
  CharTotal += count;
  return CharTotal;
}

std::int32_t TJsonWriterSock::SendAll(const unsigned char* bytes, std::int32_t count) {
  std::int32_t sent = 0;
  while (sent < count) {
    const std::int32_t result = SendOnSocket(SocketHandle, bytes + sent, count - sent);
    // A send may take only part of the bytes, so the loop resumes at `sent`. A zero or negative
    // result, or a SentTotal that would pass INT32_MAX, ends the sink for good, though earlier
    // pieces have already gone out.
    if (result <= 0 || sent + result > count || result > std::numeric_limits<std::int32_t>::max() - SentTotal) {
      SendFailed = true;
      return -1;
    }
    sent += result;
    SentTotal += result;
  }
  return sent;
}

std::int32_t TJsonWriterSock::WriteChars(const char16_t* chars, std::int32_t count) {
  if (SendFailed) return -1;
  if (count <= 0) return 0;
  // Every unit is one byte, or a \u escape.
  std::int64_t length = count;
  // Sizes the buffer exactly for the second pass, so both loops must split at the same 0xFF.
  // Summed in 64 bits because escapes can carry the length past INT32_MAX.
  for (std::int32_t i = 0; i < count; ++i)
    if (chars[i] > 0xFF) length += detail::UnicodeEscapeLength - 1;
  if (length > std::numeric_limits<std::int32_t>::max()) {
    SendFailed = true;
    return -1;
  }
  TByteBuffer buffer(static_cast<std::int32_t>(length));
  unsigned char* bytes = buffer.Data();
  unsigned char* out = bytes;
  for (std::int32_t i = 0; i < count; ++i) {
    const char16_t unit = chars[i];
    if (unit <= 0xFF) {
      *out++ = static_cast<unsigned char>(unit);
      continue;
    }
    out = detail::PutUnicodeEscape(unit, out);
  }
  // The answer counts bytes sent, escapes included, so it can exceed `count`.
  return SendAll(bytes, static_cast<std::int32_t>(length));
}

}  // namespace trellis
