// Placeholder definitions until the owning subsystem lands; replaced wholesale.
#include "trellis/model/JsonValue.h"

namespace trellis {

TJsonRef TJsonValue::EnsurePath(std::u16string_view, TJsonValueKind) { return {}; }
std::u16string TJsonValue::ExpandPlaceholders(std::u16string_view, char16_t, char16_t) { return {}; }
TJsonRef TJsonValue::GetAt(std::u16string_view) { return {}; }
void TJsonValue::PutAt(std::u16string_view, const TJsonRef&) {}
bool TJsonValue::GetBooleanAt(std::u16string_view) { return false; }
void TJsonValue::PutBooleanAt(std::u16string_view, bool) {}
std::int64_t TJsonValue::GetIntegerAt(std::u16string_view) { return 0; }
void TJsonValue::PutIntegerAt(std::u16string_view, std::int64_t) {}
double TJsonValue::GetDoubleAt(std::u16string_view) { return 0; }
void TJsonValue::PutCurrencyAt(std::u16string_view, TJsonCurrency) {}
TJsonCurrency TJsonValue::GetCurrencyAt(std::u16string_view) { return {}; }
void TJsonValue::PutDoubleAt(std::u16string_view, double) {}
std::u16string TJsonValue::GetTextAt(std::u16string_view) { return {}; }
void TJsonValue::PutTextAt(std::u16string_view, std::u16string_view) {}
TJsonArray* TJsonValue::GetArrayAt(std::u16string_view) { return nullptr; }
TJsonRef TJsonValue::GetOrNullAt(std::u16string_view) { return {}; }
void TJsonValue::PutOrNullAt(std::u16string_view, const TJsonRef&) {}
TJsonRef TJsonValue::DeleteAt(std::u16string_view) { return {}; }
}  // namespace trellis
