// The jsoncpp cases: CharReader parse from the bytes, writeString compact and with
// a one-space indent, Json::Path reads, and the heap of a parsed tree.
#include <json/json.h>

#include <memory>

#include "Cases.h"

namespace bench {
namespace {

constexpr const char* Library = "jsoncpp";

Json::Value ParseDocument(Json::CharReader& reader, const TDocument& doc) {
  Json::Value root;
  reader.parse(doc.Bytes.data(), doc.Bytes.data() + doc.Bytes.size(), &root, nullptr);
  return root;
}

std::unique_ptr<Json::CharReader> NewReader() {
  return std::unique_ptr<Json::CharReader>(Json::CharReaderBuilder().newCharReader());
}

void RegisterWriteCase(const char* kind, const TDocument& doc, const char* indentation) {
  AddCase(CaseName(kind, doc.Name, Library), [&doc, indentation](benchmark::State& state) {
    const Json::Value root = ParseDocument(*NewReader(), doc);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = indentation;
    for (auto _ : state) {
      std::string text = Json::writeString(builder, root);
      benchmark::DoNotOptimize(text.data());
    }
    SetDocumentThroughput(state, doc);
  });
}

}  // namespace

void RegisterJsonCppCases(const TBenchData& data) {
  for (const TDocument& doc : data.Documents) {
    AddCase(CaseName("parse", doc.Name, Library), [&doc](benchmark::State& state) {
      const auto reader = NewReader();
      for (auto _ : state) {
        Json::Value root = ParseDocument(*reader, doc);
        benchmark::DoNotOptimize(root);
      }
      SetDocumentThroughput(state, doc);
    });
    RegisterWriteCase("write_compact", doc, "");
    RegisterWriteCase("write_indent", doc, " ");
    AddCase(CaseName("lookup", doc.Name, Library), [&doc](benchmark::State& state) {
      const Json::Value root = ParseDocument(*NewReader(), doc);
      std::size_t found = 0;
      for (auto _ : state) {
        // A path that does not resolve gives the shared null value; a JSON null in the tree is another object.
        for (const TLookupPath& path : doc.Lookups) {
          found += &Json::Path(path.Dotted).resolve(root) != &Json::Value::nullSingleton();
        }
      }
      ReportLookups(state, doc, found);
    });
    AddHeapCase(Library, doc, [&doc] { return ParseDocument(*NewReader(), doc); },
                [](const Json::Value& root) { return root.isObject(); });
  }
}

}  // namespace bench
