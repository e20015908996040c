// The readings of strings as numbers, and numeric conversions of arbitrary bit
// patterns: every input gets a defined answer with no undefined behaviour.
#include <cstring>

#include "FuzzInput.h"
#include "trellis/trellis.h"

using namespace trellis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::TFuzzInput input = fuzz::SplitInput(data, size);
  TJsonRef text = NewString(input.Text);
  (void)text->ToInteger();
  (void)text->ToDouble();
  (void)text->ToCurrency();
  (void)text->ToBoolean();
  if (size >= 9) {
    double real;
    std::int64_t integer;
    std::memcpy(&real, data + 1, sizeof real);
    std::memcpy(&integer, data + 1, sizeof integer);
    for (const TJsonRef& number : {NewDouble(real), NewInteger(integer), NewCurrency({integer})}) {
      (void)number->ToInteger();
      (void)number->ToDouble();
      (void)number->ToCurrency();
      (void)number->ToText();
      (void)number->CompareWith(text);
      (void)text->CompareWith(number);
    }
  }
  return 0;
}
