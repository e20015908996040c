// Loads the benchmark documents (bench/data/) and the plug-in's sample once, before the
// cases run, and widens each document to UTF-16 for the cases that start there.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "BenchData.h"
#include "trellis/model/Utf8.h"

namespace bench {
namespace {

constexpr std::size_t LookupsPerDocument = 2000;

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

TBenchData LoadBenchData() {
  TBenchData data;
  for (const char* name : {"twitter", "citm_catalog", "canada"}) {
    TDocument doc;
    doc.Name = name;
    const std::string path = std::string(TRELLIS_BENCH_DATA_DIR) + "/" + name + ".json";
    if (!ReadFile(path, doc.Bytes)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      std::exit(2);
    }
    doc.Wide = trellis::Utf8ToUtf16(doc.Bytes);
    doc.Lookups = CollectLookupPaths(doc.Bytes, LookupsPerDocument);
    data.Documents.push_back(std::move(doc));
  }
  data.WeatherSamplePath = std::string(TRELLIS_SOURCE_DIR) + "/samples/weather.json";
  if (!ReadFile(data.WeatherSamplePath, data.WeatherSample)) data.WeatherSample.clear();
  return data;
}

}  // namespace bench
