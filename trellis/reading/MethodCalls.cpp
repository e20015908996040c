// Method values reached through paths: reading and storing their procedures, and
// calling them with parameters given as a value or as JSON text. The calls inside
// a path (name(arguments)) are made by the reader itself.
#include <string>
#include <string_view>

#include "trellis/model/JsonValue.h"

namespace trellis {

TJsonMethodProc TJsonValue::GetMethodAt(std::u16string_view path) {
  const TJsonRef value = GetAt(path);
  return value ? value->ToMethod() : nullptr;
}

void TJsonValue::PutMethodAt(std::u16string_view path, TJsonMethodProc method) {
  ParseText(path, false, true, TJsonRef(this), poCreatePath | poPutValue, NewMethod(method), skNull);
}

TJsonRef TJsonValue::CallAt(std::u16string_view path, const TJsonRef& params) {
  return ParseText(path, false, true, TJsonRef(this), poCallMethod, params, skNull);
}

TJsonRef TJsonValue::CallAtWithText(std::u16string_view path, std::u16string_view params) {
  const TJsonRef parameters = ParseText(params, false, true, TJsonRef(), poNone, TJsonRef(), skNull);
  return CallAt(path, parameters);
}

}  // namespace trellis
