// TJsonWriterString's one operation of its own: a zero-terminated text written as
// its units (the buffer and its growth are TUnitBuffer's, model/UnitBuffer.cpp).
#include "trellis/writing/JsonWriterString.h"

#include "trellis/model/MemberTable.h"

namespace trellis {

std::int32_t TJsonWriterString::WriteText(const char16_t* text) { return WriteChars(text, WideLength(text)); }

}  // namespace trellis
