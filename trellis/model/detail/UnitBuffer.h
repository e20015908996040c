// TUnitBuffer, a growing UTF-16 text: the reader's token buffer, and the text of the
// in-memory sink TJsonWriterString (writing/JsonWriterString.h, which states the
// growth and failure rules for both). It sits below the reader and the writer so
// that each uses it without the other. The buffer owns its storage: the first 32
// units lie inside the object, so short texts (most tokens, most converted values)
// need no heap; longer ones move to a malloc'd block that growth can realloc in
// place. A zero unit always follows the text (a fresh buffer reads as the empty text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace trellis::detail {

class TUnitBuffer {
 public:
  TUnitBuffer() noexcept;  // 32 units
  ~TUnitBuffer();
  TUnitBuffer(const TUnitBuffer&) = delete;
  TUnitBuffer& operator=(const TUnitBuffer&) = delete;

  // Appends `count` units (none when count <= 0) and answers count. Inline, so that
  // the serializer's and the reader's appends compile to copies. The units may lie in
  // the buffer's own text: growth keeps them readable.
  std::int32_t WriteChars(const char16_t* chars, std::int32_t count) {
    if (count <= 0) return count;
    if (count >= Capacity - UsedLength) return GrowAndWrite(chars, count);
    char16_t* target = Buffer + UsedLength;
    if (count <= 8) {
      for (std::int32_t i = 0; i < count; ++i) target[i] = chars[i];
    } else {
      // The buffer holds `count` more units, so their size fits in an object.
      const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(char16_t);
      if (bytes > static_cast<std::size_t>(PTRDIFF_MAX)) __builtin_unreachable();
      std::memcpy(target, chars, bytes);
    }
    UsedLength += count;
    Buffer[UsedLength] = 0;
    return count;
  }
  void Discard() noexcept;  // the empty text again; the storage stays

  // Direct writing, inline for the serializer: Reserve(count) makes room for `count`
  // more units (0 <= count) and answers where they go; Commit(written) then takes
  // the first `written` of them (written <= count) as text. In between, the text is
  // unchanged but the zero after it may be overwritten.
  char16_t* Reserve(std::int32_t count) {
    if (count >= Capacity - UsedLength) Grow(count);
    return Buffer + UsedLength;
  }
  void Commit(std::int32_t written) noexcept {
    UsedLength += written;
    Buffer[UsedLength] = 0;
  }

  // One unit, inline: the reader's per-character append.
  void Append(char16_t unit) {
    if (UsedLength + 1 >= Capacity) Grow(1);
    Buffer[UsedLength++] = unit;
    Buffer[UsedLength] = 0;
  }
  void TrimTrailingBlanks() noexcept;  // drops trailing LF, CR and spaces

  std::u16string CopyText() const { return std::u16string(Buffer, static_cast<std::size_t>(UsedLength)); }
  std::u16string_view View() const noexcept { return {Buffer, static_cast<std::size_t>(UsedLength)}; }
  std::u16string_view ViewToFirstZero() const noexcept;
  const char16_t* Data() const noexcept { return Buffer; }
  std::int32_t Length() const noexcept { return UsedLength; }

 private:
  void Grow(std::int32_t count);
  std::int32_t GrowAndWrite(const char16_t* chars, std::int32_t count);

  char16_t* Buffer;
  std::int32_t UsedLength = 0;
  std::int32_t Capacity = 0;
  char16_t InlineUnits[32];
};

}  // namespace trellis::detail
