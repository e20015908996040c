// Placeholder definitions until the owning subsystem lands; replaced wholesale.
#include "trellis/model/JsonValue.h"

namespace trellis {

TJsonMethodProc TJsonValue::GetMethodAt(std::u16string_view) { return nullptr; }
void TJsonValue::PutMethodAt(std::u16string_view, TJsonMethodProc) {}
TJsonRef TJsonValue::CallAt(std::u16string_view, const TJsonRef&) { return {}; }
TJsonRef TJsonValue::CallAtWithText(std::u16string_view, std::u16string_view) { return {}; }
}  // namespace trellis
