// Console reporter that also keeps every run's time per iteration, so that a benchmark program can
// print ratios between runs measured in the same process (our code against its baseline).
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace GlasswingBench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  // Seconds per iteration of the run named `name`, the fastest of its repetitions; negative if
  // absent. Repetitions are seen only when they are reported one by one (not aggregates only).
  double SecondsPerIteration(const std::string& name) const;
  int Repetitions(const std::string& name) const;
  // A user counter of the run named `name` (of its fastest repetition); NaN if absent.
  double Counter(const std::string& name, const std::string& counter) const;

 private:
  struct Result {
    double seconds = -1.0;
    benchmark::UserCounters counters;
    int repetitions = 0;
  };
  std::map<std::string, Result> results_;
};

// What a benchmark program registers to run once every benchmark has reported: prints comparisons.
using Summary = void (*)(const RatioReporter& reporter);
bool RegisterSummary(Summary summary);
void RunSummaries(const RatioReporter& reporter);

}  // namespace GlasswingBench
