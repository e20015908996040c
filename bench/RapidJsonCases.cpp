// The RapidJSON cases: DOM parse from the bytes (default flags, pool allocator), and
// with kParseFullPrecisionFlag as the library "rapidjson-full" (every double read
// exactly, as ours are), Writer and PrettyWriter (one-space indent) into a
// StringBuffer, JSON Pointer reads, and the heap of a parsed document.
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>

#include "Cases.h"

namespace bench {
namespace {

// Gives each benchmark document two parse cases, two write cases, one lookup case and one heap
// case. The parse cases build a tree inside the timed loop, while the write and lookup cases get
// theirs from ParseDocument before the loop, so parsing stays out of their figures. The lambdas
// hold the document by reference, so the TBenchData passed in must stay alive and its Documents
// unmoved until the last case has run.
constexpr const char* Library = "rapidjson";
constexpr const char* FullPrecisionLibrary = "rapidjson-full";

template <unsigned Flags>
void RegisterParseCase(const char* library, const TDocument& doc) {
  AddCase(CaseName("parse", doc.Name, library), [&doc](benchmark::State& state) {
    for (auto _ : state) {
      // Made anew in each iteration, so the time includes allocating and freeing the document's
      // memory pool.
      rapidjson::Document root;
      root.Parse<Flags>(doc.Bytes.data(), doc.Bytes.size());
      benchmark::DoNotOptimize(root.IsObject());
    }
    SetDocumentThroughput(state, doc);
  });
}

std::unique_ptr<rapidjson::Document> ParseDocument(const TDocument& doc) {
  auto root = std::make_unique<rapidjson::Document>();
  root->Parse(doc.Bytes.data(), doc.Bytes.size());
  return root;
}

template <class Writer>
void RegisterWriteCase(const char* kind, const TDocument& doc) {
  AddCase(CaseName(kind, doc.Name, Library), [&doc](benchmark::State& state) {
    const auto root = ParseDocument(doc);
    for (auto _ : state) {
      rapidjson::StringBuffer text;
      Writer writer(text);
      // The plain Writer has no SetIndent, so this call must be discarded at compile time for that
      // instantiation.
      if constexpr (!std::is_same_v<Writer, rapidjson::Writer<rapidjson::StringBuffer>>) writer.SetIndent(' ', 1);
      root->Accept(writer);
      benchmark::DoNotOptimize(text.GetString());
    }
    SetDocumentThroughput(state, doc);
  });
}

}  // namespace

void RegisterRapidJsonCases(const TBenchData& data) {
  for (const TDocument& doc : data.Documents) {
    RegisterParseCase<rapidjson::kParseDefaultFlags>(Library, doc);
    RegisterParseCase<rapidjson::kParseFullPrecisionFlag>(FullPrecisionLibrary, doc);
    RegisterWriteCase<rapidjson::Writer<rapidjson::StringBuffer>>("write_compact", doc);
    RegisterWriteCase<rapidjson::PrettyWriter<rapidjson::StringBuffer>>("write_indent", doc);
    AddCase(CaseName("lookup", doc.Name, Library), [&doc](benchmark::State& state) {
      const auto root = ParseDocument(doc);
      std::size_t found = 0;
      for (auto _ : state) {
        for (const TLookupPath& path : doc.Lookups) {
          // The Pointer is built inside the timed loop, so parsing the path text counts towards
          // the lookup; Get gives null for a path that does not resolve, which leaves found
          // unchanged.
          found += rapidjson::Pointer(path.Pointer.data(), path.Pointer.size()).Get(*root) != nullptr;
        }
      }
      ReportLookups(state, doc, found);
    });
    AddHeapCase(Library, doc, [&doc] { return ParseDocument(doc); },
                [](const auto& root) { return !root->HasParseError(); });
  }
}

}  // namespace bench
