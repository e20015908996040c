// Placeholder definitions until the owning subsystem lands; replaced wholesale.
#include "trellis/model/JsonValue.h"
#include "trellis/writing/JsonWriter.h"
namespace trellis {

std::int32_t TJsonValue::WriteTo(TJsonWriter&, bool, bool, std::int32_t) { return 0; }
}  // namespace trellis
