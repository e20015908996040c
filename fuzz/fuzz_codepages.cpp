// The code-page conversions under each fuzzed thread locale. The input is widened as
// 8-bit text, and narrowed as UTF-16 units (little-endian pairs, lone surrogates
// included). Widening gives at most one unit per byte. What narrowing gives is made
// of characters of the code page (and its default character), so widening and
// narrowing it again gives it back unchanged. Under ISO-8859-1, where every byte is a
// character, any bytes come back unchanged.
#include <string>

#include "FuzzInput.h"
#include "FuzzLocales.h"
#include "trellis/model/CodePage.h"

using namespace trellis;

namespace {

void CheckRoundTrip(const std::string& narrow) {
  if (WideToAnsi(AnsiToWide(narrow)) != narrow) fuzz::Fail("a narrowed text does not come back unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::FuzzLocales();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::u16string units;
  for (std::size_t at = 0; at + 1 < size; at += 2)
    units.push_back(static_cast<char16_t>(data[at] | (data[at + 1] << 8)));
  fuzz::UnderEachLocale([&](int locale) {
    const std::u16string wide = AnsiToWide(bytes);
    if (wide.size() > bytes.size()) fuzz::Fail("widening gave more units than there are bytes");
    const std::string narrow = WideToAnsi(wide);
    if (locale == fuzz::Latin1Locale && narrow != bytes) fuzz::Fail("ISO-8859-1 bytes do not come back unchanged");
    CheckRoundTrip(narrow);
    CheckRoundTrip(WideToAnsi(units));
  });
  return 0;
}
