// The sink base: WriteText in terms of WriteChars, shared by every sink that does
// not write zero-terminated texts its own way.
#include "trellis/writing/JsonWriter.h"

#include "trellis/model/MemberTable.h"

namespace trellis {

std::int32_t TJsonWriter::WriteText(const char16_t* text) { return WriteChars(text, WideLength(text)); }

}  // namespace trellis
