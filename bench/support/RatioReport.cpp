#include "bench/support/RatioReport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace benchsupport {
namespace {

// The console report, remembering each run's real time per iteration.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.error_occurred && run.iterations > 0) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  const std::map<std::string, double>& times() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Ratio& ratio : ratios) {
    auto measured = reporter.times().find(ratio.benchmark);
    auto anchor = reporter.times().find(ratio.anchor);
    if (measured == reporter.times().end() || anchor == reporter.times().end() || anchor->second <= 0)
      continue;
    std::printf("ratio %s / %s = %.2f\n", ratio.benchmark.c_str(), ratio.anchor.c_str(),
                measured->second / anchor->second);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchsupport
