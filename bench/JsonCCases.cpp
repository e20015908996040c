// The json-c cases: tokener parse from the bytes, to_json_string plain and pretty
// (no slash escaping, as the others), json_pointer_get reads, and the heap of a
// parsed tree.
#include <json-c/json.h>

#include <memory>

#include "Cases.h"

namespace bench {
namespace {

constexpr const char* Library = "json-c";

// A parsed root starts with one reference, so the single put frees the whole tree. unique_ptr
// skips the deleter for a null root.
struct TPut {
  void operator()(json_object* object) const noexcept { json_object_put(object); }
};
using TTree = std::unique_ptr<json_object, TPut>;

// The tokener is made and freed for each parse, so its cost is part of the timing, while the
// returned tree outlives it. The result is null when the text is malformed or ends early. The
// length is passed as an int, so a document must stay below 2 GiB.
TTree ParseDocument(const TDocument& doc) {
  json_tokener* tokener = json_tokener_new();
  TTree root(json_tokener_parse_ex(tokener, doc.Bytes.data(), static_cast<int>(doc.Bytes.size())));
  json_tokener_free(tokener);
  return root;
}

void RegisterWriteCase(const char* kind, const TDocument& doc, int flags) {
  AddCase(CaseName(kind, doc.Name, Library), [&doc, flags](benchmark::State& state) {
    const TTree root = ParseDocument(doc);
    if (!root) {
      state.SkipWithError("json-c gave no tree");
      return;
    }
    for (auto _ : state) {
      std::size_t length = 0;
      // The text lives in a buffer owned by the root object, so it is not freed here and stays
      // valid only until the next serialization or the root's release.
      const char* text = json_object_to_json_string_length(root.get(), flags | JSON_C_TO_STRING_NOSLASHESCAPE, &length);
      benchmark::DoNotOptimize(text);
    }
    SetDocumentThroughput(state, doc);
  });
}

}  // namespace

void RegisterJsonCCases(const TBenchData& data) {
  for (const TDocument& doc : data.Documents) {
    AddCase(CaseName("parse", doc.Name, Library), [&doc](benchmark::State& state) {
      for (auto _ : state) {
        TTree root = ParseDocument(doc);
        // The root dies at the end of each iteration, so releasing the tree is timed along with
        // building it.
        benchmark::DoNotOptimize(root.get());
      }
      SetDocumentThroughput(state, doc);
    });
    RegisterWriteCase("write_compact", doc, JSON_C_TO_STRING_PLAIN);
    RegisterWriteCase("write_indent", doc, JSON_C_TO_STRING_PRETTY);
    AddCase(CaseName("lookup", doc.Name, Library), [&doc](benchmark::State& state) {
      const TTree root = ParseDocument(doc);
      std::size_t found = 0;
      for (auto _ : state) {
        for (const TLookupPath& path : doc.Lookups) {
          json_object* value = nullptr;
          // The return code is counted, not the pointer: a JSON null leaf resolves with 0 yet
          // leaves value null. The value is borrowed from root and must not be put.
          found += json_pointer_get(root.get(), path.Pointer.c_str(), &value) == 0;
        }
      }
      ReportLookups(state, doc, found);
    });
    AddHeapCase(Library, doc, [&doc] { return ParseDocument(doc); },
                [](const TTree& root) { return root != nullptr; });
  }
}

}  // namespace bench
