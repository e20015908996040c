// Schema validation of a few thousand records: unique ids, an enumeration, lengths,
// ranges and an inherited definition, checked on a tree parsed once (records/s);
// a faulty record set checks once that the rules do reject.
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
    // The same rules must reject a record set with a repeated id and a kind outside the enumeration.
    const char* faultyRecords = R"([{"id": 1, "kind": "alpha"}, {"id": 1, "kind": "delta"}])";
    const trellis::TJsonRef faulty = trellis::ParseJson(Widen(faultyRecords));
    state.counters["rejects_faults"] = faulty && !faulty->Validate(rules, definitions, nullptr, nullptr) ? 1.0 : 0.0;
  });
}

}  // namespace bench
