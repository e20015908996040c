// Our engine's cases: parse from UTF-8 bytes (widening included) and from UTF-16,
// compact and indented writing, path lookups and the heap of a parsed tree.
#include "Cases.h"
#include "trellis/trellis.h"

namespace bench {
namespace {

constexpr const char* Library = "trellis";

trellis::TJsonRef ParseDocument(const TDocument& doc) { return trellis::ParseJson(doc.Wide); }

// Cases that start from a tree skip with a message until the reader gives one.
bool NeedTree(benchmark::State& state, const trellis::TJsonRef& root) {
  if (!root) state.SkipWithError("the reader gave no tree");
  return static_cast<bool>(root);
}

void RegisterWriteCase(const char* kind, const TDocument& doc, bool indent) {
  AddCase(CaseName(kind, doc.Name, Library), [&doc, indent](benchmark::State& state) {
    const trellis::TJsonRef root = ParseDocument(doc);
    if (!NeedTree(state, root)) return;
    for (auto _ : state) {
      std::u16string text = root->ToJsonText(indent, false);
      benchmark::DoNotOptimize(text.data());
    }
    SetDocumentThroughput(state, doc);
  });
}

}  // namespace

void RegisterTrellisCases(const TBenchData& data) {
  for (const TDocument& doc : data.Documents) {
    AddCase(CaseName("parse", doc.Name, Library), [&doc](benchmark::State& state) {
      for (auto _ : state) {
        const std::u16string wide = trellis::Utf8ToUtf16(doc.Bytes);
        trellis::TJsonRef root = trellis::ParseJson(wide);
        benchmark::DoNotOptimize(root.Get());
      }
      SetDocumentThroughput(state, doc);
    });
    AddCase(CaseName("parse_utf16", doc.Name, Library), [&doc](benchmark::State& state) {
      for (auto _ : state) {
        trellis::TJsonRef root = ParseDocument(doc);
        benchmark::DoNotOptimize(root.Get());
      }
      SetDocumentThroughput(state, doc);
    });
    RegisterWriteCase("write_compact", doc, false);
    RegisterWriteCase("write_indent", doc, true);
    AddCase(CaseName("lookup", doc.Name, Library), [&doc](benchmark::State& state) {
      const trellis::TJsonRef root = ParseDocument(doc);
      if (!NeedTree(state, root)) return;
      std::size_t found = 0;
      for (auto _ : state) {
        for (const TLookupPath& path : doc.Lookups) found += static_cast<bool>(root->GetAt(path.Wide));
      }
      ReportLookups(state, doc, found);
    });
    AddHeapCase(doc.Name, Library, doc, [&doc] { return ParseDocument(doc); });
  }
}

}  // namespace bench
