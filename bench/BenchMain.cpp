// The benchmark program's entry: loads the shared inputs, registers every library's
// cases and runs them. The plug-in reads the host's text in the thread's code page,
// so the program runs under a UTF-8 locale, the sample's encoding.
#include <clocale>
#include <cstdio>

#include "Cases.h"

int main(int argc, char** argv) {
  if (!std::setlocale(LC_ALL, "C.UTF-8")) std::fprintf(stderr, "no C.UTF-8 locale; the plug-in case may differ\n");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  static const bench::TBenchData data = bench::LoadBenchData();
  bench::RegisterTrellisCases(data);
  bench::RegisterJsonFaceCases(data);
  bench::RegisterNlohmannCases(data);
  bench::RegisterRapidJsonCases(data);
  bench::RegisterJsonCppCases(data);
  bench::RegisterJsonCCases(data);
  bench::RegisterWeatherCases(data);
  bench::RegisterValidationCases(data);
  bench::RegisterGrowthCases(data);
  bench::RegisterEventCases(data);
  bench::RegisterNameHashCases(data);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
