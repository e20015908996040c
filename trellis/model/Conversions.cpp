// Placeholder definitions until the owning subsystem lands; replaced wholesale.
#include "trellis/model/JsonValue.h"

namespace trellis {

bool TJsonValue::ToBoolean() { return false; }
std::int64_t TJsonValue::ToInteger() { return 0; }
double TJsonValue::ToDouble() { return 0; }
TJsonCurrency TJsonValue::ToCurrency() { return {}; }
std::u16string TJsonValue::ToText() { return {}; }
std::u16string TJsonValue::ToJsonText(bool, bool) { return {}; }
}  // namespace trellis
