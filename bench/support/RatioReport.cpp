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
      if (run.error_occurred) continue;
      // With repetitions, the median stands for the benchmark (it comes after
      // the single runs).
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") record(run.run_name.str(), run);
      } else if (run.iterations > 0) {
        record(run.benchmark_name(), run);
      }
    }
  }
  const std::map<std::string, double>& times(Ratio::Clock clock) const {
    return clock == Ratio::Clock::Cpu ? cpuTimes_ : times_;
  }

 private:
  void record(const std::string& name, const Run& run) {
    times_[name] = run.GetAdjustedRealTime();
    cpuTimes_[name] = run.GetAdjustedCPUTime();
  }

  std::map<std::string, double> times_, cpuTimes_;
};

}  // namespace

int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Ratio& ratio : ratios) {
    const auto& times = reporter.times(ratio.clock);
    auto measured = times.find(ratio.benchmark);
    auto anchor = times.find(ratio.anchor);
    if (measured == times.end() || anchor == times.end() || anchor->second <= 0) continue;
    std::printf("ratio %s / %s%s%s = %.2f\n", ratio.benchmark.c_str(), ratio.anchor.c_str(),
                ratio.label.empty() ? "" : " ", ratio.label.c_str(),
                ratio.scale * measured->second / anchor->second);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchsupport
