// Placeholder definitions until the owning subsystem lands; replaced wholesale.
#include "trellis/model/JsonValue.h"

namespace trellis {

TJsonComparison TJsonValue::CompareWith(const TJsonRef&) { return cmIncomparable; }
TJsonComparison TJsonValue::CompareWithText(std::u16string_view) { return cmIncomparable; }
}  // namespace trellis
