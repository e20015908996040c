// The document reader's public entry. Path operations and the text variants of
// merge, compare and validate go through TJsonValue::ParseText.
#pragma once

#include <string_view>

#include "trellis/model/JsonValueIntf.h"

namespace trellis {

// Lenient read of one document; whatever follows the first complete value is
// ignored. Absent only when the text does not read.
TJsonRef ParseJson(std::u16string_view text);

}  // namespace trellis
