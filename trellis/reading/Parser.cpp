// Placeholder definitions until the owning subsystem lands; replaced wholesale.
#include "trellis/model/JsonValue.h"
#include "trellis/reading/Reader.h"
namespace trellis {

TJsonRef TJsonValue::ParseText(std::u16string_view, bool, bool, const TJsonRef&, TJsonPathOptions, const TJsonRef&, TJsonValueKind) { return {}; }
TJsonRef TJsonValue::ParseWithTokenizer(TJsonTokenizer&, std::u16string_view, bool, const TJsonRef&, TJsonPathOptions, const TJsonRef&, TJsonValueKind) { return {}; }
TJsonRef ParseJson(std::u16string_view) { return {}; }
}  // namespace trellis
