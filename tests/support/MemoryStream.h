// TMemoryStream: a byte stream held in memory for the save tests, which owns its
// bytes. Writes go to the current position, growing the stream as needed; shrinking
// it moves the position back to the new end.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "trellis/writing/ByteStream.h"

namespace trellis::testing_support {

class TMemoryStream final : public TJsonByteStream {
 public:
  std::int32_t Write(const void* data, std::int32_t count) override {
    if (count <= 0) return 0;
    const auto end = static_cast<std::size_t>(Position) + static_cast<std::size_t>(count);
    if (end > Bytes.size()) Bytes.resize(end);
    std::memcpy(Bytes.data() + Position, data, static_cast<std::size_t>(count));
    Position = static_cast<std::int64_t>(end);
    return count;
  }
  std::int64_t Size() override { return static_cast<std::int64_t>(Bytes.size()); }
  void SetSize(std::int64_t size) override {
    if (size < 0) size = 0;
    Bytes.resize(static_cast<std::size_t>(size));
    if (Position > size) Position = size;
  }

  const std::vector<unsigned char>& Content() const noexcept { return Bytes; }
  std::string_view View() const noexcept { return {reinterpret_cast<const char*>(Bytes.data()), Bytes.size()}; }

 private:
  std::vector<unsigned char> Bytes;
  std::int64_t Position = 0;
};

}  // namespace trellis::testing_support
