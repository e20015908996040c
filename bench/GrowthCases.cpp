// How our engine's costs grow with size: parsing documents of 10 KB, 1 MB and 100 MB
// made from each bundled document (RapidJSON's parse beside ours), and path reads in
// objects of 10, 10^4 and 10^7 members. The inputs are made the first time a case runs (the large ones would
// otherwise take memory in every run) and kept for the program's life.
//
// The 10 KB document is an object whose members are pieces of one bundled document
// in document order: the largest of its values that fit in 1,250 bytes, written
// compactly. A larger document is an object of copies of that one, so that every size
// has the same mix of kinds and only the size changes.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Cases.h"
#include "trellis/trellis.h"

namespace bench {
namespace {

constexpr const char* Library = "trellis";

struct TSize {
  const char* Label;
  std::size_t Bytes;
};
constexpr TSize DocumentSizes[] = {{"10KB", 10'000}, {"1MB", 1'000'000}, {"100MB", 100'000'000}};
constexpr std::size_t ObjectSizes[] = {10, 10'000, 10'000'000};
constexpr std::size_t ChunkBytes = 10'000;  // the smallest document, the unit of the larger ones
constexpr std::size_t ReadsPerIteration = 2000;
// Names drawn for the reads, taken 2000 at a time in turn: more than the caches hold
// for a large object, so that its reads are not served by the blocks earlier
// iterations brought in.
constexpr std::size_t NamesDrawn = std::size_t{1} << 20;

std::string Compact(const rapidjson::Value& value) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  value.Accept(writer);
  return {text.GetString(), text.GetSize()};
}

// The values of `value`, in document order, each written in at most `limit` bytes
// (a scalar larger than that is taken whole).
void Split(const rapidjson::Value& value, std::size_t limit, std::vector<std::string>& pieces) {
  std::string text = Compact(value);
  if (text.size() <= limit || !(value.IsObject() || value.IsArray())) {
    pieces.push_back(std::move(text));
  } else if (value.IsObject()) {
    for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) Split(member->value, limit, pieces);
  } else {
    for (const rapidjson::Value& element : value.GetArray()) Split(element, limit, pieces);
  }
}

// An object of members named m0, m1, ... whose values are `pieces` in turn, of at least `bytes` bytes.
std::string JoinMembers(const std::vector<std::string>& pieces, std::size_t bytes) {
  std::string text = "{";
  for (std::size_t index = 0; text.size() < bytes; ++index) {
    if (index > 0) text += ',';
    text += "\"m" + std::to_string(index) + "\":" + pieces[index % pieces.size()];
  }
  return text + "}";
}

std::string MakeDocument(const std::string& source, std::size_t bytes) {
  std::vector<std::string> pieces;
  rapidjson::Document doc;
  doc.Parse(source.data(), source.size());
  Split(doc, ChunkBytes / 8, pieces);
  const std::string chunk = JoinMembers(pieces, ChunkBytes);
  return bytes <= ChunkBytes ? chunk : JoinMembers({chunk}, bytes);
}

// A member name for each index: a letter, then digits and letters (a plain identifier).
std::u16string MemberName(std::size_t index) {
  static constexpr char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
  std::u16string name(1, static_cast<char16_t>(u'a' + index % 26));
  for (index /= 26; index > 0; index /= sizeof(Digits) - 1)
    name += static_cast<char16_t>(Digits[index % (sizeof(Digits) - 1)]);
  return name;
}

struct TSizedDocument {
  std::string Bytes;
};

struct TWideObject {
  trellis::TJsonRef Root;
  std::vector<std::u16string> Paths;  // the names read, in a random order
  std::size_t Next = 0;               // where the next iteration's reads start
};

// Reports the rate of a parse case; `parsed` false reports an error instead.
void ReportParse(benchmark::State& state, const std::string& bytes, bool parsed) {
  if (!parsed) return state.SkipWithError("no tree was parsed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
  state.counters["document_bytes"] = static_cast<double>(bytes.size());
}

// RapidJSON's parse of a sized document with `Flags` (default, or full precision).
template <unsigned Flags, class TLoad>
void RegisterRapidJsonParse(const char* library, const std::string& document, TLoad load) {
  AddCase(CaseName("parse_size", document, library), [load](benchmark::State& state) {
    const std::string& bytes = load();
    bool parsed = true;
    for (auto _ : state) {
      rapidjson::Document root;
      root.Parse<Flags>(bytes.data(), bytes.size());
      parsed = parsed && root.IsObject();
      benchmark::DoNotOptimize(root.IsObject());
    }
    ReportParse(state, bytes, parsed);
  });
}

// Our parse (from the bytes, as the parse case) and RapidJSON's
// on the same document, for reference: how much of a slowdown the memory system
// gives any reader.
void RegisterParseCases(const TDocument& source, const TSize& size) {
  auto input = std::make_shared<TSizedDocument>();
  const auto load = [&source, size, input]() -> const std::string& {
    if (input->Bytes.empty()) input->Bytes = MakeDocument(source.Bytes, size.Bytes);
    return input->Bytes;
  };
  const std::string document = source.Name + "-" + size.Label;
  AddCase(CaseName("parse_size", document, Library), [load](benchmark::State& state) {
    const std::string& bytes = load();
    bool parsed = true;
    for (auto _ : state) {
      trellis::TJsonRef root = trellis::ParseJsonUtf8(bytes);
      parsed = parsed && trellis::ValueIsKind(root, trellis::skObject);
      benchmark::DoNotOptimize(root.Get());
    }
    ReportParse(state, bytes, parsed);
  });
  RegisterRapidJsonParse<rapidjson::kParseDefaultFlags>("rapidjson", document, load);
  RegisterRapidJsonParse<rapidjson::kParseFullPrecisionFlag>("rapidjson-full", document, load);
}

// An object of `members` members, each an integer (one value shared by all, so that
// the object's size is its table's), and NamesDrawn of its names.
void MakeWideObject(std::size_t members, TWideObject& out) {
  out.Root = trellis::NewObject();
  trellis::TJsonTableString& table = *out.Root->ToTable();
  const trellis::TJsonRef shared = trellis::NewInteger(1);
  for (std::size_t index = 0; index < members; ++index) table.PutMember(MemberName(index), shared);
  std::mt19937_64 random(members);
  for (std::size_t read = 0; read < NamesDrawn; ++read) out.Paths.push_back(MemberName(random() % members));
}

void RegisterLookupCase(std::size_t members) {
  auto input = std::make_shared<TWideObject>();
  AddCase(CaseName("lookup_size", std::to_string(members) + "-members", Library), [members,
                                                                                   input](benchmark::State& state) {
    if (!input->Root) MakeWideObject(members, *input);
    std::size_t found = 0;
    for (auto _ : state) {
      const std::u16string* const first = input->Paths.data() + input->Next;
      for (const std::u16string* path = first; path != first + ReadsPerIteration; ++path) {
        found += static_cast<bool>(input->Root->GetAt(*path));
      }
      input->Next = (input->Next + ReadsPerIteration) % (NamesDrawn - NamesDrawn % ReadsPerIteration);
    }
    const auto reads = static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(ReadsPerIteration);
    state.SetItemsProcessed(reads);
    state.counters["found_share"] = reads > 0 ? static_cast<double>(found) / static_cast<double>(reads) : 0.0;
  });
}

}  // namespace

void RegisterGrowthCases(const TBenchData& data) {
  for (const TDocument& doc : data.Documents) {
    for (const TSize& size : DocumentSizes) RegisterParseCases(doc, size);
  }
  for (const std::size_t members : ObjectSizes) RegisterLookupCase(members);
}

}  // namespace bench
