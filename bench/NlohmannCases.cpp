// The nlohmann/json cases: DOM parse from the bytes, dump compact and with a
// one-space indent, JSON Pointer reads, and the heap of a parsed tree.
#include <nlohmann/json.hpp>

#include "Cases.h"

namespace bench {
namespace {

constexpr const char* Library = "nlohmann";

// Malformed text throws here instead of returning an empty tree, so callers have no failure value
// to test.
nlohmann::json ParseDocument(const TDocument& doc) { return nlohmann::json::parse(doc.Bytes); }

void RegisterWriteCase(const char* kind, const TDocument& doc, int indent) {
  AddCase(CaseName(kind, doc.Name, Library), [&doc, indent](benchmark::State& state) {
    const nlohmann::json root = ParseDocument(doc);
    for (auto _ : state) {
      std::string text = root.dump(indent);
      benchmark::DoNotOptimize(text.data());
    }
    SetDocumentThroughput(state, doc);
  });
}

}  // namespace

void RegisterNlohmannCases(const TBenchData& data) {
  for (const TDocument& doc : data.Documents) {
    // The body runs later, from main's RunSpecifiedBenchmarks, so the captured reference must
    // point into data.Documents, which main keeps alive; a local copy of doc would dangle.
    AddCase(CaseName("parse", doc.Name, Library), [&doc](benchmark::State& state) {
      for (auto _ : state) {
        nlohmann::json root = ParseDocument(doc);
        benchmark::DoNotOptimize(root);
      }
      SetDocumentThroughput(state, doc);
    });
    // A negative indent puts everything on one line; 1 adds line breaks and one space per nesting
    // level.
    RegisterWriteCase("write_compact", doc, -1);
    RegisterWriteCase("write_indent", doc, 1);
    AddCase(CaseName("lookup", doc.Name, Library), [&doc](benchmark::State& state) {
      const nlohmann::json root = ParseDocument(doc);
      std::size_t found = 0;
      for (auto _ : state) {
        for (const TLookupPath& path : doc.Lookups) {
          // The pointer text is parsed inside the loop, so that cost is part of each read. A
          // missing path adds 0 instead of throwing, and a leaf holding JSON null still counts as
          // found.
          found += root.contains(nlohmann::json::json_pointer(path.Pointer));
        }
      }
      ReportLookups(state, doc, found);
    });
    AddHeapCase(Library, doc, [&doc] { return ParseDocument(doc); },
                [](const nlohmann::json& root) { return root.is_object(); });
  }
}

}  // namespace bench
