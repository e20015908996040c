// Placeholder definitions until the owning subsystem lands; replaced wholesale.
#include "trellis/model/JsonValue.h"

namespace trellis {

bool TJsonValue::ValidateWithText(std::u16string_view, std::u16string_view, TJsonSchemaCallback, void*) { return false; }
bool TJsonValue::Validate(const TJsonRef&, const TJsonRef&, TJsonSchemaCallback, void*) { return false; }
}  // namespace trellis
