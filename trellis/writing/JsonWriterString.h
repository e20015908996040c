// TJsonWriterString, the growing in-memory UTF-16 sink. ToJsonText writes into it.
// The sink owns its buffer. The buffer always holds a zero unit after the text (a
// fresh sink reads as the empty text).
// Growth doubles the capacity or takes the needed size plus 8 units, whichever is
// larger. A text that would pass INT32_MAX units (on 32-bit systems, PTRDIFF_MAX
// bytes) raises std::length_error and a
// failed allocation std::bad_alloc; either way the sink keeps its text unchanged.
// Writing units of the sink's own text into it works as appending a string to
// itself does. The text is a detail::TUnitBuffer, which the reader's token buffer
// shares; the sink adds the TJsonWriter interface to it.
#pragma once

#include <cstdint>

#include "trellis/model/detail/UnitBuffer.h"
#include "trellis/writing/JsonWriter.h"

namespace trellis {

class TJsonWriterString final : public TJsonWriter, private detail::TUnitBuffer {
 public:
  TJsonWriterString() = default;  // 32 units
  ~TJsonWriterString() override = default;
  TJsonWriterString(const TJsonWriterString&) = delete;
  TJsonWriterString& operator=(const TJsonWriterString&) = delete;

  // Inline so that the serializer's writes into a string sink compile to copies.
  // The units may lie in the sink's own text: growth keeps them readable.
  std::int32_t WriteChars(const char16_t* chars, std::int32_t count) override {
    return TUnitBuffer::WriteChars(chars, count);
  }
  std::int32_t WriteText(const char16_t* text) override;
  void Discard() override { TUnitBuffer::Discard(); }

  // Direct writing, inline for the serializer: Reserve(count) makes room for `count`
  // more units (0 <= count) and answers where they go; Commit(written) then takes
  // the first `written` of them (written <= count) as text. In between, the text is
  // unchanged but the zero after it may be overwritten.
  using TUnitBuffer::Commit;
  using TUnitBuffer::Reserve;

  using TUnitBuffer::Append;              // one unit
  using TUnitBuffer::TrimTrailingBlanks;  // drops trailing LF, CR and spaces

  using TUnitBuffer::CopyText;
  using TUnitBuffer::Data;
  using TUnitBuffer::Length;
  using TUnitBuffer::View;
  using TUnitBuffer::ViewToFirstZero;
};

}  // namespace trellis
