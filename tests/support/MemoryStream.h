// TMemoryStream: a byte stream held in memory for the save tests, which owns its
// bytes. Writes go to the current position, growing the stream as needed; the
// position starts at 0, and shrinking the stream moves it back to the new end. A
// size the stream cannot hold raises std::length_error with the stream unchanged.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "trellis/writing/ByteStream.h"

namespace trellis::testing_support {

class TMemoryStream final : public TJsonByteStream {
 public:
  std::int32_t Write(const void* data, std::int32_t count) override {
    if (count <= 0) return 0;
    const auto end = static_cast<std::size_t>(CurrentPosition) + static_cast<std::size_t>(count);
    if (end > Bytes.size()) Bytes.resize(end);
    std::memcpy(Bytes.data() + CurrentPosition, data, static_cast<std::size_t>(count));
    CurrentPosition = static_cast<std::int64_t>(end);
    return count;
  }
  std::int64_t Size() override { return static_cast<std::int64_t>(Bytes.size()); }
  void SetSize(std::int64_t size) override {
    if (size < 0) size = 0;
    // On 32-bit systems a 64-bit size can pass what a size_t counts.
    if (static_cast<std::uint64_t>(size) > Bytes.max_size()) throw std::length_error("memory stream too large");
    Bytes.resize(static_cast<std::size_t>(size));
    if (CurrentPosition > size) CurrentPosition = size;
  }

  std::int64_t Position() const noexcept { return CurrentPosition; }
  // Moves the position, clamped to 0..Size().
  void Seek(std::int64_t position) noexcept {
    const auto size = static_cast<std::int64_t>(Bytes.size());
    CurrentPosition = position < 0 ? 0 : (position > size ? size : position);
  }
  const std::vector<unsigned char>& Content() const noexcept { return Bytes; }
  std::string_view View() const noexcept { return {reinterpret_cast<const char*>(Bytes.data()), Bytes.size()}; }

 private:
  std::vector<unsigned char> Bytes;
  std::int64_t CurrentPosition = 0;
};

}  // namespace trellis::testing_support
