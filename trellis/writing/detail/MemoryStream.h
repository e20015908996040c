// TJsonMemoryStream: a byte stream held in memory, which it owns. Writes go to the
// current position (growing the stream as needed); the position starts at 0. A
// size the stream cannot hold raises std::length_error, a failed allocation
// std::bad_alloc; the stream is then unchanged.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "trellis/writing/ByteStream.h"

namespace trellis {

class TJsonMemoryStream final : public TJsonByteStream {
 public:
  TJsonMemoryStream() = default;
  std::int32_t Write(const void* data, std::int32_t count) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(Bytes.size()); }
  void SetSize(std::int64_t size) override;

  std::int64_t Position() const noexcept { return CurrentPosition; }
  void Seek(std::int64_t position) noexcept;  // clamped to 0..Size()
  const std::vector<unsigned char>& Content() const noexcept { return Bytes; }
  std::string_view View() const noexcept {
    return {reinterpret_cast<const char*>(Bytes.data()), Bytes.size()};
  }

 private:
  std::vector<unsigned char> Bytes;
  std::int64_t CurrentPosition = 0;
};

}  // namespace trellis
