// What every library's case file shares: the registration entry of each file, the
// case names ("kind/document/library", which bench/compare groups by), throughput
// reporting and the one-shot heap measurement of a parse.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "BenchData.h"
#include "HeapCounter.h"

namespace bench {

void RegisterTrellisCases(const TBenchData& data);
void RegisterJsonFaceCases(const TBenchData& data);
void RegisterNlohmannCases(const TBenchData& data);
void RegisterRapidJsonCases(const TBenchData& data);
void RegisterJsonCppCases(const TBenchData& data);
void RegisterJsonCCases(const TBenchData& data);
void RegisterWeatherCases(const TBenchData& data);
void RegisterValidationCases(const TBenchData& data);
void RegisterGrowthCases(const TBenchData& data);
void RegisterEventCases(const TBenchData& data);
void RegisterNameHashCases(const TBenchData& data);

inline std::string CaseName(const char* kind, const std::string& document, const char* library) {
  return std::string(kind) + "/" + document + "/" + library;
}

// Throughput is always counted in bytes of the document as read, whatever the
// library's own text form, so the rates of one row compare directly.
inline void SetDocumentThroughput(benchmark::State& state, const TDocument& doc) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc.Bytes.size()));
}

// Items are path reads; found_share (1 when every path resolves) checks the paths.
inline void ReportLookups(benchmark::State& state, const TDocument& doc, std::size_t found) {
  const auto reads = static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.Lookups.size());
  state.SetItemsProcessed(reads);
  state.counters["found_share"] = reads > 0 ? static_cast<double>(found) / static_cast<double>(reads) : 0.0;
}

// Registers a case that calls `body(state)` once per iteration.
template <class Body>
void AddCase(const std::string& name, Body body) {
  benchmark::RegisterBenchmark(name.c_str(), body);
}

// Gives back the memory our engine keeps for later reads (the free chunks of its
// document arenas), so that a heap window sees what a tree takes, not chunks an
// earlier case left behind.
void GiveBackKeptMemory();

// Heap of one parse, counted: peak while parsing, what the tree keeps, and the
// number of allocations, each per byte of the input where that makes sense.
// `parse` returns the owning tree; it is destroyed inside the window. `valid`
// tells whether the tree is a real one (an error is reported otherwise).
template <class Parse, class Valid>
void MeasureHeap(benchmark::State& state, const TDocument& doc, const Parse& parse, const Valid& valid) {
  THeapFigures parsed;
  bool complete = true;
  for (auto _ : state) {
    GiveBackKeptMemory();
    THeapScope scope;
    auto tree = parse();
    parsed = scope.Figures();
    complete = complete && valid(tree);
    benchmark::DoNotOptimize(tree);
  }
  if (!complete) return state.SkipWithError("no tree was parsed");
  const double size = static_cast<double>(doc.Bytes.size());
  state.counters["peak_per_byte"] = static_cast<double>(parsed.PeakBytes) / size;
  state.counters["kept_per_byte"] = static_cast<double>(parsed.LiveBytes) / size;
  state.counters["allocations"] = static_cast<double>(parsed.Allocations);
}

template <class Parse, class Valid>
void AddHeapCase(const char* library, const TDocument& doc, Parse parse, Valid valid) {
  const auto measure = [&doc, parse, valid](benchmark::State& state) { MeasureHeap(state, doc, parse, valid); };
  benchmark::RegisterBenchmark(CaseName("memory", doc.Name, library).c_str(), measure)->Iterations(1);
}

}  // namespace bench
