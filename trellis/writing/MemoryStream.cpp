// TJsonMemoryStream; see MemoryStream.h.
#include "trellis/writing/detail/MemoryStream.h"

#include <cstring>
#include <stdexcept>

namespace trellis {

// Keeps the bytes in one growable buffer with a position that writing, resizing and seeking share.
// A write overwrites from the position and lengthens the buffer only past its end: with 10 bytes
// and position 8, four more make it 12.
std::int32_t TJsonMemoryStream::Write(const void* data, std::int32_t count) {
  if (count <= 0) return 0;
  const auto end = static_cast<std::size_t>(CurrentPosition) + static_cast<std::size_t>(count);
  // Comes before Bytes.data() is taken, since growing can move the storage.
  if (end > Bytes.size()) Bytes.resize(end);
  std::memcpy(Bytes.data() + CurrentPosition, data, static_cast<std::size_t>(count));
  CurrentPosition = static_cast<std::int64_t>(end);
  return count;
}

void TJsonMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) size = 0;
  // On 32-bit systems a 64-bit size can pass what a size_t counts.
  if (static_cast<std::uint64_t>(size) > Bytes.max_size()) throw std::length_error("memory stream too large");
  Bytes.resize(static_cast<std::size_t>(size));
  if (CurrentPosition > size) CurrentPosition = size;
}

void TJsonMemoryStream::Seek(std::int64_t position) noexcept {
  const auto size = static_cast<std::int64_t>(Bytes.size());
  // The end itself is allowed, so a write there appends without a gap.
  CurrentPosition = position < 0 ? 0 : (position > size ? size : position);
}

}  // namespace trellis
