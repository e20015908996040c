// The event cases: our event reader and RapidJSON's Reader (SAX, default flags, and
// with kParseFullPrecisionFlag, our numbers' exactness), each with a handler that
// only counts the events, over the bytes read in one piece; and our reader fed the
// same bytes in pieces of 1, 7 and 4096 bytes. Throughput is per byte of the document.
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <string_view>

#include "Cases.h"
#include "trellis/JsonEventReader.h"

namespace bench {
namespace {

// Counts events; the count is checked against the whole read's.
struct TCounter {
  std::size_t Events = 0;
  bool Count() { return ++Events, true; }
  bool Null() { return Count(); }
  bool Boolean(bool) { return Count(); }
  bool Integer(std::int64_t) { return Count(); }
  bool Double(double) { return Count(); }
  bool String(std::string_view) { return Count(); }
  bool Key(std::string_view) { return Count(); }
  bool StartObject() { return Count(); }
  bool EndObject() { return Count(); }
  bool StartArray() { return Count(); }
  bool EndArray() { return Count(); }
};

struct TRapidCounter : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TRapidCounter> {
  std::size_t Events = 0;
  bool Default() { return ++Events, true; }
  bool StartObject() { return Default(); }
  bool EndObject(rapidjson::SizeType) { return Default(); }
  bool StartArray() { return Default(); }
  bool EndArray(rapidjson::SizeType) { return Default(); }
  bool Key(const char*, rapidjson::SizeType, bool) { return Default(); }
};

std::size_t CountEvents(const TDocument& doc, std::size_t piece) {
  trellis::JsonEventReader reader;
  TCounter counter;
  const std::string_view text = doc.Bytes;
  for (std::size_t at = 0; at < text.size(); at += piece)
    if (!reader.Feed(text.substr(at, piece), counter)) return 0;
  return reader.Finish(counter) ? counter.Events : 0;
}

void RegisterPieces(const char* kind, const TDocument& doc, std::size_t piece) {
  AddCase(CaseName(kind, doc.Name, "trellis"), [&doc, piece](benchmark::State& state) {
    const std::size_t whole = CountEvents(doc, doc.Bytes.size());
    std::size_t events = 0;
    for (auto _ : state) benchmark::DoNotOptimize(events = CountEvents(doc, piece));
    if (events != whole || whole == 0) state.SkipWithError("the events differ from the whole read's");
    SetDocumentThroughput(state, doc);
  });
}

template <unsigned Flags>
void RegisterRapid(const char* library, const TDocument& doc) {
  AddCase(CaseName("events", doc.Name, library), [&doc](benchmark::State& state) {
    for (auto _ : state) {
      rapidjson::Reader reader;
      rapidjson::MemoryStream stream(doc.Bytes.data(), doc.Bytes.size());
      TRapidCounter counter;
      if (!reader.Parse<Flags>(stream, counter)) state.SkipWithError("rapidjson failed");
      benchmark::DoNotOptimize(counter.Events);
    }
    SetDocumentThroughput(state, doc);
  });
}

}  // namespace

void RegisterEventCases(const TBenchData& data) {
  for (const TDocument& doc : data.Documents) {
    RegisterPieces("events", doc, doc.Bytes.size());
    RegisterPieces("events_4096", doc, 4096);
    RegisterPieces("events_7", doc, 7);
    RegisterPieces("events_1", doc, 1);
    RegisterRapid<rapidjson::kParseDefaultFlags>("rapidjson", doc);
    RegisterRapid<rapidjson::kParseFullPrecisionFlag>("rapidjson-full", doc);
  }
}

}  // namespace bench
