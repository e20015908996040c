// TJsonByteStream, the byte-stream abstraction that SaveToStream writes into: write
// a block at the current position, report the total size, set the size. The caller
// owns the stream; writers only borrow it.
#pragma once

#include <cstdint>

namespace trellis {

class TJsonByteStream {
 public:
  virtual ~TJsonByteStream() = default;
  // Writes `count` bytes at the current position; answers the number written, or
  // negative when the stream failed.
  virtual std::int32_t Write(const void* data, std::int32_t count) = 0;
  virtual std::int64_t Size() = 0;
  virtual void SetSize(std::int64_t size) = 0;  // also moves the position to the new end if past it
};

}  // namespace trellis
