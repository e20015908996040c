// TUnitBuffer's growth and its out-of-line operations. Growth never overflows: a
// text that would pass INT32_MAX units (on 32-bit systems, PTRDIFF_MAX bytes) throws
// std::length_error, an allocation that fails throws std::bad_alloc, and in both
// cases the buffer keeps its text unchanged.
#include "trellis/model/detail/UnitBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>

namespace trellis::detail {

namespace {
constexpr std::int32_t InitialCapacity = 32;
constexpr std::int32_t Slack = 8;
// Units a buffer can hold: a signed 32-bit count, and no more bytes than an object
// may have (which is the smaller bound on 32-bit systems).
constexpr std::int64_t MaxCapacity =
    std::min<std::int64_t>(std::numeric_limits<std::int32_t>::max(), PTRDIFF_MAX / sizeof(char16_t));
}  // namespace

TUnitBuffer::TUnitBuffer() noexcept : Buffer(InlineUnits) {
  static_assert(sizeof InlineUnits / sizeof InlineUnits[0] == InitialCapacity);
  Capacity = InitialCapacity;
  Buffer[0] = 0;  // a fresh buffer reads as the empty text
}

TUnitBuffer::~TUnitBuffer() {
  if (Buffer != InlineUnits) std::free(Buffer);
}

// Makes room for `count` more units and the terminating zero: the larger of twice
// the capacity and the needed size plus slack, never beyond INT32_MAX units.
void TUnitBuffer::Grow(std::int32_t count) {
  const std::int64_t needed = std::int64_t{UsedLength} + count + 1;
  if (needed <= Capacity) return;
  if (needed > MaxCapacity) throw std::length_error("text longer than a string sink can hold");
  std::int64_t wanted = std::max<std::int64_t>(std::int64_t{Capacity} * 2, needed - 1 + Slack);
  if (wanted > MaxCapacity) wanted = MaxCapacity;
  const std::size_t bytes = static_cast<std::size_t>(wanted) * sizeof(char16_t);
  void* grown;
  if (Buffer == InlineUnits) {
    grown = std::malloc(bytes);
    if (grown) std::memcpy(grown, InlineUnits, sizeof InlineUnits);
  } else {
    grown = std::realloc(Buffer, bytes);
  }
  if (!grown) throw std::bad_alloc();
  Buffer = static_cast<char16_t*>(grown);
  Capacity = static_cast<std::int32_t>(wanted);
}

// WriteChars when the units do not fit. Units taken from the buffer's own text are
// found again at the same offset once the buffer has moved (growth keeps the whole
// buffer).
std::int32_t TUnitBuffer::GrowAndWrite(const char16_t* chars, std::int32_t count) {
  const std::less<const char16_t*> before;
  const bool own = !before(chars, Buffer) && before(chars, Buffer + Capacity);
  const std::ptrdiff_t offset = own ? chars - Buffer : 0;
  Grow(count);
  if (own) chars = Buffer + offset;
  std::memcpy(Buffer + UsedLength, chars, static_cast<std::size_t>(count) * sizeof(char16_t));
  UsedLength += count;
  Buffer[UsedLength] = 0;
  return count;
}

void TUnitBuffer::Discard() noexcept {
  Buffer[0] = 0;
  UsedLength = 0;
}

void TUnitBuffer::TrimTrailingBlanks() noexcept {
  while (UsedLength > 0) {
    const char16_t last = Buffer[UsedLength - 1];
    if (last != u'\n' && last != u'\r' && last != u' ') break;
    Buffer[--UsedLength] = 0;
  }
}

std::u16string_view TUnitBuffer::ViewToFirstZero() const noexcept {
  const char16_t* end = Buffer;
  const char16_t* limit = Buffer + UsedLength;
  while (end < limit && *end != 0) ++end;
  return {Buffer, static_cast<std::size_t>(end - Buffer)};
}

}  // namespace trellis::detail
