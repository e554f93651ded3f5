/*
 * Each batch of runs goes to the console first and is then folded into a map that keeps the
 * fastest result per run name, which the lookups read later by exact name. Summaries are plain
 * function pointers, called in registration order and handed the reporter once the map is filled.
 */
#include "RatioReporter.h"

#include <cmath>

namespace GlasswingBench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  benchmark::ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // Aggregates such as a mean are skipped, since they would otherwise count as one more
    // repetition.
    if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
    // Keyed without "/repeats:N", so that the repetitions of a run meet under its plain name.
    benchmark::BenchmarkName name = run.run_name;
    name.repetitions.clear();
    Result& result = results_[name.str()];
    const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
    // The fastest repetition: on a shared machine the others mostly measure the neighbours.
    if (result.seconds < 0 || seconds < result.seconds) {
      result.seconds = seconds;
      result.counters = run.counters;
    }
    ++result.repetitions;
  }
}

double RatioReporter::SecondsPerIteration(const std::string& name) const {
  const auto it = results_.find(name);
  return it == results_.end() ? -1.0 : it->second.seconds;
}

int RatioReporter::Repetitions(const std::string& name) const {
  const auto it = results_.find(name);
  return it == results_.end() ? 0 : it->second.repetitions;
}

double RatioReporter::Counter(const std::string& name, const std::string& counter) const {
  const auto it = results_.find(name);
  if (it == results_.end()) return std::nan("");
  const auto c = it->second.counters.find(counter);
  return c == it->second.counters.end() ? std::nan("") : c->second.value;
}

namespace {
// A function-local static is built on first use, so a registration from another file's static
// initialiser finds the vector ready whatever the initialisation order.
std::vector<Summary>& Summaries() {
  static std::vector<Summary> summaries;
  return summaries;
}
}  // namespace

bool RegisterSummary(Summary summary) {
  Summaries().push_back(summary);
  return true;
}

void RunSummaries(const RatioReporter& reporter) {
  for (Summary summary : Summaries()) summary(reporter);
}

}  // namespace GlasswingBench
