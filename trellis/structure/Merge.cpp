// Placeholder definitions until the owning subsystem lands; replaced wholesale.
#include "trellis/model/JsonValue.h"

namespace trellis {

void TJsonValue::MergeFrom(const TJsonRef&, bool) {}
void TJsonValue::MergeFromText(std::u16string_view) {}
}  // namespace trellis
