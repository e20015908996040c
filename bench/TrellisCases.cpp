// Our engine's cases: parse from UTF-8 bytes (read where they lie) and from UTF-16,
// compact and indented writing (the dialect's text, and standard JSON in UTF-16 and
// in UTF-8), path lookups and the heap of a parsed tree.
#include "Cases.h"
#include "trellis/model/detail/Arena.h"
#include "trellis/trellis.h"

namespace bench {
namespace {

constexpr const char* Library = "trellis";

trellis::TJsonRef ParseDocument(const TDocument& doc) { return trellis::ParseJson(doc.Wide); }

// Every benchmark document is one object: anything else means the reader failed,
// and the case reports an error rather than a rate.
bool IsTree(const trellis::TJsonRef& root) { return trellis::ValueIsKind(root, trellis::skObject); }

bool NeedTree(benchmark::State& state, bool parsed) {
  if (!parsed) state.SkipWithError("the reader gave no tree");
  return parsed;
}

void RegisterWriteCase(const char* kind, const TDocument& doc, bool indent) {
  AddCase(CaseName(kind, doc.Name, Library), [&doc, indent](benchmark::State& state) {
    const trellis::TJsonRef root = ParseDocument(doc);
    if (!NeedTree(state, IsTree(root))) return;
    for (auto _ : state) {
      std::u16string text = root->ToJsonText(indent, false);
      benchmark::DoNotOptimize(text.data());
    }
    SetDocumentThroughput(state, doc);
  });
}

// Standard JSON of the document, `indent` spaces per level, in UTF-16 (as ToJsonText)
// or UTF-8.
void RegisterStandardWriteCase(const char* kind, const TDocument& doc, std::int32_t indent, bool utf8) {
  AddCase(CaseName(kind, doc.Name, Library), [&doc, indent, utf8](benchmark::State& state) {
    const trellis::TJsonRef root = ParseDocument(doc);
    if (!NeedTree(state, IsTree(root))) return;
    trellis::TJsonWriteOptions options;
    options.Indent = indent;
    bool written = true;
    for (auto _ : state) {
      if (utf8) {
        std::string text = trellis::ToJsonTextUtf8(*root, options);
        written = written && !text.empty();
        benchmark::DoNotOptimize(text.data());
      } else {
        std::u16string text = trellis::ToJsonText(*root, options);
        written = written && !text.empty();
        benchmark::DoNotOptimize(text.data());
      }
    }
    if (!written) state.SkipWithError("the standard text was refused");
    SetDocumentThroughput(state, doc);
  });
}

}  // namespace

void GiveBackKeptMemory() { trellis::detail::TArena::FreeSpareChunks(); }

void RegisterTrellisCases(const TBenchData& data) {
  for (const TDocument& doc : data.Documents) {
    AddCase(CaseName("parse", doc.Name, Library), [&doc](benchmark::State& state) {
      bool parsed = true;
      for (auto _ : state) {
        trellis::TJsonRef root = trellis::ParseJsonUtf8(doc.Bytes);
        parsed = parsed && IsTree(root);
        benchmark::DoNotOptimize(root.Get());
      }
      if (NeedTree(state, parsed)) SetDocumentThroughput(state, doc);
    });
    AddCase(CaseName("parse_utf16", doc.Name, Library), [&doc](benchmark::State& state) {
      bool parsed = true;
      for (auto _ : state) {
        trellis::TJsonRef root = ParseDocument(doc);
        parsed = parsed && IsTree(root);
        benchmark::DoNotOptimize(root.Get());
      }
      if (NeedTree(state, parsed)) SetDocumentThroughput(state, doc);
    });
    RegisterWriteCase("write_compact", doc, false);
    RegisterWriteCase("write_indent", doc, true);
    RegisterStandardWriteCase("write_standard", doc, 0, false);
    RegisterStandardWriteCase("write_standard_indent", doc, 2, false);
    RegisterStandardWriteCase("write_standard_utf8", doc, 0, true);
    AddCase(CaseName("lookup", doc.Name, Library), [&doc](benchmark::State& state) {
      const trellis::TJsonRef root = ParseDocument(doc);
      if (!NeedTree(state, IsTree(root))) return;
      std::size_t found = 0;
      for (auto _ : state) {
        for (const TLookupPath& path : doc.Lookups) found += static_cast<bool>(root->GetAt(path.Wide));
      }
      ReportLookups(state, doc, found);
    });
    AddHeapCase(Library, doc, [&doc] { return ParseDocument(doc); },
                [](const trellis::TJsonRef& root) { return IsTree(root); });
  }
}

}  // namespace bench
