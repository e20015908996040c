// The C++ value face (trellis::Json) against the engine's own operations on the same
// work: Json::Parse beside the engine's standard read from UTF-8, ReadJsonUtf8
// ("parse_standard_utf8/*"), Dump beside the engine's standard UTF-8 text of the
// same tree ("dump/*"), the lookup paths read through operator[] chains beside
// the same steps taken on the engine's member tables and element lists
// ("lookup/*/trellis_steps"), and a copy with one member changed beside Clone()
// ("copy_change/*"). The face's chains run on a const handle (reads) and on a
// non-const one (slots, which read without adding anything).
#include <string>
#include <utility>
#include <vector>

#include "Cases.h"
#include "trellis/trellis.h"

namespace bench {
namespace {

constexpr const char* FaceLibrary = "trellis_json";

// A lookup path through [] on a const handle (reads, which throw for a missing step)
// or a non-const one (slots, which would add it): reaching the end is finding it.
template <bool Const>
bool ReadPath(const trellis::Json& root, const TLookupPath& path, std::size_t) {
  trellis::Json value = root;
  for (const TPathStep& step : path.Steps) {
    if constexpr (Const) {
      value = step.IsIndex ? std::as_const(value)[step.Index] : std::as_const(value)[step.Name];
    } else {
      value = step.IsIndex ? value[step.Index] : value[step.Name];
    }
  }
  benchmark::DoNotOptimize(value);
  return true;
}

// The same steps on the engine's containers, with the names in UTF-16 beforehand as
// an engine caller has them: one member-table or element lookup each.
bool ReadPathOnEngine(const trellis::TJsonRef& root, const TLookupPath& path,
                      const std::vector<std::u16string>& names) {
  trellis::TJsonRef value = root;
  for (std::size_t at = 0; at < path.Steps.size(); ++at) {
    const TPathStep& step = path.Steps[at];
    if (step.IsIndex) {
      trellis::TJsonArray* list = value ? value->ToArray() : nullptr;
      value = list ? list->GetElement(static_cast<std::int32_t>(step.Index)) : trellis::TJsonRef();
    } else {
      trellis::TJsonTableString* table = value ? value->ToTable() : nullptr;
      value = table ? table->GetMember(names[at]) : trellis::TJsonRef();
    }
  }
  return static_cast<bool>(value);
}

// The name of the first member whose value is an object; empty when there is none.
std::string FirstObjectMember(const trellis::Json& root) {
  for (const auto& [name, value] : root.Items()) {
    if (value.IsObject()) return name;
  }
  return {};
}

template <class Read>
void AddLookupCase(const TDocument& doc, const char* library, Read read) {
  AddCase(CaseName("lookup", doc.Name, library), [&doc, read](benchmark::State& state) {
    const trellis::Json root = trellis::Json::Parse(doc.Bytes);
    std::size_t found = 0;
    for (auto _ : state) {
      for (std::size_t at = 0; at < doc.Lookups.size(); ++at) found += read(root, doc.Lookups[at], at);
    }
    ReportLookups(state, doc, found);
  });
}

}  // namespace

void RegisterJsonFaceCases(const TBenchData& data) {
  for (const TDocument& doc : data.Documents) {
    AddCase(CaseName("parse_standard_utf8", doc.Name, "trellis"), [&doc](benchmark::State& state) {
      bool parsed = true;
      for (auto _ : state) {
        const trellis::TJsonReadResult read =
            trellis::ReadJsonUtf8(doc.Bytes, {.Mode = trellis::TJsonReadOptions::TMode::Standard, .MaxDepth = 1000});
        parsed = parsed && trellis::ValueIsKind(read.Value, trellis::skObject);
        benchmark::DoNotOptimize(read.Value.Get());
      }
      if (!parsed) return state.SkipWithError("no tree was parsed");
      SetDocumentThroughput(state, doc);
    });
    AddCase(CaseName("parse_standard_utf8", doc.Name, FaceLibrary), [&doc](benchmark::State& state) {
      bool parsed = true;
      for (auto _ : state) {
        const trellis::Json root = trellis::Json::Parse(doc.Bytes);
        parsed = parsed && root.IsObject();
        benchmark::DoNotOptimize(root);
      }
      if (!parsed) return state.SkipWithError("no tree was parsed");
      SetDocumentThroughput(state, doc);
    });
    // Dump beside the engine's writer on the very same tree (the standard reader's,
    // laid out in memory as Json::Parse leaves it).
    AddCase(CaseName("dump", doc.Name, "trellis"), [&doc](benchmark::State& state) {
      const trellis::Json root = trellis::Json::Parse(doc.Bytes);
      const trellis::TJsonRef tree = root.Ref();
      for (auto _ : state) {
        std::string text = trellis::ToJsonTextUtf8(*tree, trellis::TJsonWriteOptions{.Indent = 0});
        benchmark::DoNotOptimize(text.data());
      }
      SetDocumentThroughput(state, doc);
    });
    AddCase(CaseName("dump", doc.Name, FaceLibrary), [&doc](benchmark::State& state) {
      const trellis::Json root = trellis::Json::Parse(doc.Bytes);
      for (auto _ : state) {
        std::string text = root.Dump();
        benchmark::DoNotOptimize(text.data());
      }
      SetDocumentThroughput(state, doc);
    });
    // A member added to the first object member of the document (for a document that
    // has one), in a copy: the copy shares the tree, and the change copies the two
    // containers on its way. Beside it the same on a Clone().
    const std::string first = FirstObjectMember(trellis::Json::Parse(doc.Bytes));
    for (const bool clone : {false, true}) {
      if (first.empty()) break;
      AddCase(CaseName("copy_change", doc.Name, clone ? "trellis_json_clone" : FaceLibrary),
              [&doc, first, clone](benchmark::State& state) {
                const trellis::Json root = trellis::Json::Parse(doc.Bytes);
                for (auto _ : state) {
                  trellis::Json copy = clone ? root.Clone() : root;
                  copy[first]["changed"] = true;
                  benchmark::DoNotOptimize(copy);
                }
              });
    }
    AddLookupCase(doc, FaceLibrary, ReadPath<true>);
    AddLookupCase(doc, "trellis_json_slots", ReadPath<false>);
    std::vector<std::vector<std::u16string>> wide;  // per path, per step
    for (const TLookupPath& path : doc.Lookups) {
      std::vector<std::u16string>& names = wide.emplace_back();
      for (const TPathStep& step : path.Steps) names.push_back(trellis::Utf8ToUtf16(step.Name));
    }
    AddLookupCase(doc, "trellis_steps", [wide](const trellis::Json& root, const TLookupPath& path, std::size_t at) {
      return ReadPathOnEngine(root.Ref(), path, wide[at]);
    });
  }
}

}  // namespace bench
