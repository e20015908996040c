// The plug-in's exports on fuzzed documents: JsonIn, then every getter at every index,
// under each fuzzed thread locale in turn, so that the document is widened and the
// slots narrowed through each code page's conversion.
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "FuzzLocales.h"
#include "platform/Export.h"

extern "C" {
void JSON_STDCALL JsonIn(const char* text);
const char* JSON_STDCALL GetWind();
const char* JSON_STDCALL GetText(int index);
const char* JSON_STDCALL GetIcon(int index);
const char* JSON_STDCALL GetData(int index);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  trellis::fuzz::FuzzLocales();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  trellis::fuzz::UnderEachLocale([&text](int) {
    JsonIn(text.c_str());
    std::size_t total = std::strlen(GetWind());
    for (int index = -1; index <= 5; ++index)
      total += std::strlen(GetText(index)) + std::strlen(GetIcon(index)) + std::strlen(GetData(index));
    (void)total;
  });
  return 0;
}
