// The document reader in every mode: whatever parses must write, read back and
// write again to the same text, in both escape modes, with and without indentation;
// a UTF-8 input read over its bytes gives the value its UTF-16 conversion gives.
#include "FuzzInput.h"
#include "trellis/trellis.h"

using namespace trellis;

namespace {

// Doubles beyond the double range write as INF, NAN has no JSON form either: such
// texts read back as words, so they are the one case allowed to differ.
bool HasNonFiniteNumber(std::u16string_view text) {
  return text.find(u"INF") != std::u16string_view::npos || text.find(u"NAN") != std::u16string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::TFuzzInput input = fuzz::SplitInput(data, size);
  const bool strict = input.Options & 1;
  const bool partial = input.Options & 2;
  TJsonRef document = TJsonValue::ParseText(input.Text, strict, partial, nullptr, poNone, nullptr, skNull);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size == 0 ? 0 : size - 1);
  if (size > 0 && (input.Options & 0x80) == 0 && WithoutByteOrderMark(bytes).size() == bytes.size()) {
    const TJsonRef overBytes = ParseTextUtf8(bytes, strict, partial);
    if (static_cast<bool>(overBytes) != static_cast<bool>(document) ||
        (document && overBytes->ToJsonText(false, true) != document->ToJsonText(false, true)))
      fuzz::Fail("the bytes read otherwise than their UTF-16 conversion");
  }
  if (!document) return 0;
  for (int switches = 0; switches < 4; ++switches) {
    const bool indent = switches & 1, escape = switches & 2;
    const std::u16string first = document->ToJsonText(indent, escape);
    if (document->MeasureText(indent, escape) != static_cast<std::int32_t>(first.size()) && !first.empty())
      fuzz::Fail("measured length differs from the written text");
    if (HasNonFiniteNumber(first)) continue;
    TJsonRef reread = TJsonValue::ParseText(first, false, false, nullptr, poNone, nullptr, skNull);
    if (!reread) fuzz::Fail("written text does not read back");
    if (reread->ToJsonText(indent, escape) != first) fuzz::Fail("text changed after a round trip");
  }
  return 0;
}
