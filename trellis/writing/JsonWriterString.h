// TJsonWriterString, the growing in-memory UTF-16 sink. ToJsonText writes into it and
// the reader uses it as its token buffer. The sink owns its buffer. The buffer always
// holds a zero unit after the text (a fresh sink reads as the empty text).
// Growth doubles the capacity or takes the needed size plus 8 units, whichever is
// larger. A text that would pass INT32_MAX units (on 32-bit systems, PTRDIFF_MAX
// bytes) raises std::length_error and a
// failed allocation std::bad_alloc; either way the sink keeps its text unchanged.
// Writing units of the sink's own text into it works as appending a string to
// itself does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "trellis/writing/JsonWriter.h"

namespace trellis {

class TJsonWriterString final : public TJsonWriter {
 public:
  TJsonWriterString();  // 32 units
  ~TJsonWriterString() override;
  TJsonWriterString(const TJsonWriterString&) = delete;
  TJsonWriterString& operator=(const TJsonWriterString&) = delete;

  // Inline so that the serializer's writes into a string sink compile to copies.
  // The units may lie in the sink's own text: growth keeps them readable.
  std::int32_t WriteChars(const char16_t* chars, std::int32_t count) override {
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
  std::int32_t WriteText(const char16_t* text) override;
  void Discard() override;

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

}  // namespace trellis
