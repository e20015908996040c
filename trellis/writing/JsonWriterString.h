// TJsonWriterString, the growing in-memory UTF-16 sink. ToJsonText writes into it and
// the reader uses it as its token buffer. The buffer always holds a zero unit after
// the text once anything has been written or discarded.
#pragma once

#include <cstdint>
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

  std::int32_t WriteChars(const char16_t* chars, std::int32_t count) override;
  std::int32_t WriteText(const char16_t* text) override;
  void Discard() override;

  // One unit, inline: the reader's per-character append.
  void Append(char16_t unit) {
    if (UsedLength + 1 >= Capacity) Grow(1);
    Buffer[UsedLength++] = unit;
    Buffer[UsedLength] = 0;
  }
  // Removes the last unit (the reader's literal matching takes one back).
  void DropLast() noexcept {
    if (UsedLength > 0) Buffer[--UsedLength] = 0;
  }
  void TrimTrailingBlanks() noexcept;  // drops trailing LF, CR and spaces

  std::u16string CopyText() const { return std::u16string(Buffer, static_cast<std::size_t>(UsedLength)); }
  std::u16string_view View() const noexcept { return {Buffer, static_cast<std::size_t>(UsedLength)}; }
  std::u16string_view ViewToFirstZero() const noexcept;
  const char16_t* Data() const noexcept { return Buffer; }
  std::int32_t Length() const noexcept { return UsedLength; }

 private:
  void Grow(std::int32_t count);

  char16_t* Buffer;
  std::int32_t UsedLength = 0;
  std::int32_t Capacity = 0;
};

}  // namespace trellis
