// A value's texts, TJsonValue::ToText (a string's own text, any other value's compact
// JSON text) and ToJsonText: both come from the serializer, so they live with it; the
// scalar conversions stay in model/Conversions.cpp.
#include <stdexcept>
#include <string>

#include "trellis/model/JsonValue.h"
#include "trellis/writing/JsonWriterString.h"
#include "trellis/writing/detail/NumberChars.h"

namespace trellis {

std::u16string TJsonValue::ToText() {
  std::u16string text;
  AppendText(text);
  return text;
}

// A scalar's JSON text comes straight from the serializer's own number-text code,
// the texts the serializer writes with indentation and escaping off; containers,
// method values (which write nothing) and a value being visited (which the serializer
// writes as null) go through the serializer and a sink.
void TJsonValue::AppendText(std::u16string& text) {
  const auto appendNumber = [&text](auto format, auto number) {
    char16_t digits[NumberCharsCapacity];
    text.append(digits, static_cast<std::size_t>(format(number, digits)));
  };
  if (Visiting && Kind != skString) {
    text.append(ToJsonText(false, false));
    return;
  }
  switch (Kind) {
    case skString: text.append(*Payload.Text); return;
    case skNull: text.append(u"null"); return;
    case skBoolean: text.append(Payload.BooleanValue ? u"true" : u"false"); return;
    case skDouble: return appendNumber(DoubleToJsonChars, Payload.DoubleValue);
    case skCurrency: return appendNumber(CurrencyToJsonChars, TJsonCurrency{Payload.CurrencyValue});
    case skInteger: return appendNumber(IntegerToJsonChars, Payload.IntegerValue);
    default: text.append(ToJsonText(false, false));
  }
}

// A text longer than a string sink holds (2^31 - 1 units) gives the empty text, as a
// tree the writer refuses does: there is no shorter text that would be right.
std::u16string TJsonValue::ToJsonText(bool indent, bool escape) {
  TJsonWriterString sink;
  try {
    if (WriteTo(sink, indent, escape, 0) < 0) return {};
  } catch (const std::length_error&) {
    return {};
  }
  return sink.CopyText();
}

}  // namespace trellis
