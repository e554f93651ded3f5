// Runs the registered benchmarks, then the summaries that compare them.
#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include "oslog/OsLog.h"

int main(int argc, char** argv) {
  // The code under measurement logs (pacer start and stop, timing windows); keep the console for
  // the figures.
  OsLog::SetOutput(OsLog::Output::None);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GlasswingBench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  GlasswingBench::RunSummaries(reporter);
  benchmark::Shutdown();
  return 0;
}
