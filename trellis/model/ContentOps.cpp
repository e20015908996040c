// Placeholder definitions until the owning subsystem lands; replaced wholesale.
#include "trellis/model/JsonValue.h"

namespace trellis {

void TJsonValue::ClearContent(bool) {}
void TJsonValue::Compact(bool) {}
TJsonRef TJsonValue::DeepCopy() { return {}; }
}  // namespace trellis
