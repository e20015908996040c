// The validator with fuzzed rules, definitions and documents: three texts separated
// by zero units. Every run must end, and a null callback must give the same result.
#include "FuzzInput.h"
#include "trellis/trellis.h"

using namespace trellis;

namespace {

void CountReport(void* data, TJsonSchemaError, const std::u16string&) { ++*static_cast<std::size_t*>(data); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::TFuzzInput input = fuzz::SplitInput(data, size);
  const std::u16string_view all = input.Text;
  const std::size_t first = all.find(u'\0');
  const std::size_t second = first == all.npos ? all.npos : all.find(u'\0', first + 1);
  const std::u16string_view rules = all.substr(0, first);
  const std::u16string_view definitions = first == all.npos ? u"" : all.substr(first + 1, second - first - 1);
  const std::u16string_view documentText = second == all.npos ? u"{}" : all.substr(second + 1);
  TJsonRef document = ParseJson(documentText);
  if (!document) return 0;
  std::size_t reports = 0;
  const bool withCallback = document->ValidateWithText(rules, definitions, CountReport, &reports);
  const bool withoutCallback = document->ValidateWithText(rules, definitions, nullptr, nullptr);
  if (withCallback != withoutCallback) fuzz::Fail("a null callback changed the result");
  return 0;
}
