// Schema validation of a few thousand records: unique ids, an enumeration, lengths,
// ranges and an inherited definition, checked on a tree parsed once (records/s).
#include "Cases.h"
#include "trellis/trellis.h"

namespace bench {
namespace {

constexpr std::size_t RecordCount = 3000;

std::u16string Widen(const std::string& text) { return trellis::Utf8ToUtf16(text); }

}  // namespace

void RegisterValidationCases(const TBenchData&) {
  AddCase(CaseName("validate", "records", "trellis"), [](benchmark::State& state) {
    const trellis::TJsonRef records = trellis::ParseJson(Widen(MakeValidationRecords(RecordCount)));
    const trellis::TJsonRef rules = trellis::ParseJson(Widen(ValidationRules));
    const trellis::TJsonRef definitions = trellis::ParseJson(Widen(ValidationDefinitions));
    if (!records || !rules || !definitions) return state.SkipWithError("the reader gave no tree");
    bool conforms = true;
    for (auto _ : state) conforms = records->Validate(rules, definitions, nullptr, nullptr) && conforms;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * RecordCount));
    state.counters["conforms"] = conforms ? 1.0 : 0.0;
  });
}

}  // namespace bench
