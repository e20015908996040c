// Placeholder definitions until the owning subsystem lands; replaced wholesale.
#include "trellis/model/JsonValue.h"

namespace trellis {

std::int32_t TJsonValue::SaveToStream(TJsonByteStream&, bool, bool) { return 0; }
std::int32_t TJsonValue::SaveToFile(const std::string&, bool, bool) { return 0; }
std::int32_t TJsonValue::SaveToSocket(TJsonSocket, bool, bool) { return 0; }
std::int32_t TJsonValue::MeasureText(bool, bool) { return 0; }
}  // namespace trellis
