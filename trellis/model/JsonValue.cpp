// Placeholder definitions until the owning subsystem lands; replaced wholesale.
#include "trellis/model/JsonValue.h"
#include "trellis/model/JsonArray.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/MemberIter.h"
namespace trellis {

TJsonValue::TJsonValue(TJsonValueKind kind) : Kind(kind) {}
TJsonValue::TJsonValue(bool value) : Kind(skBoolean) { Payload.BooleanValue = value; }
TJsonValue::TJsonValue(std::int64_t value) : Kind(skInteger) { Payload.IntegerValue = value; }
TJsonValue::TJsonValue(double value) : Kind(skDouble) { Payload.DoubleValue = value; }
TJsonValue::TJsonValue(TJsonCurrency value) : Kind(skCurrency) { Payload.CurrencyValue = value.Count; }
TJsonValue::TJsonValue(std::u16string value) : Kind(skString), TextValue(std::move(value)) {}
TJsonValue::TJsonValue(TJsonMethodProc method) : Kind(skMethod) { Payload.Method = method; }
TJsonValue::~TJsonValue() = default;
void TJsonValue::Destroy(TJsonValue* value) { delete value; }
std::int32_t TJsonValue::QueryInterface(const TJsonGuid&, void** out) { *out = nullptr; return E_JSON_NOINTERFACE; }
std::int32_t TJsonValue::AddRef() { return ++ReferenceCount; }
std::int32_t TJsonValue::Release() { std::int32_t n = --ReferenceCount; if (n == 0) delete this; return n; }
std::unique_ptr<TJsonEnumerator> TJsonValue::NewEnumerator() { return nullptr; }
}  // namespace trellis
