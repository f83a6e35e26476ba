#include "bench/support/RatioReport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

namespace benchsupport {
namespace {

// The console report, remembering each run's real and processor time per
// iteration, every run of a name in the order they came.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions, the median stands for the benchmark (it comes after
      // the single runs).
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") record(medians_, run.run_name.str(), run);
      } else if (run.iterations > 0) {
        record(runs_, run.benchmark_name(), run);
      }
    }
  }

  // The benchmark's time over the anchor's. A name registered for several
  // rounds (each registration one run, interleaved with its anchor's) gives
  // the median of the rounds' own quotients: each round is compared with the
  // anchor run beside it, under the same load.
  std::optional<double> quotient(const Ratio& ratio) const {
    const bool cpu = ratio.clock == Ratio::Clock::Cpu;
    const auto pick = [&](const std::string& name) {
      const std::vector<Times>* times = nullptr;
      if (auto found = medians_.find(name); found != medians_.end()) {
        times = &found->second;
      } else if (auto run = runs_.find(name); run != runs_.end()) {
        times = &run->second;
      }
      std::vector<double> values;
      if (times)
        for (const Times& t : *times) values.push_back(cpu ? t.cpu : t.real);
      return values;
    };
    const std::vector<double> measured = pick(ratio.benchmark), anchor = pick(ratio.anchor);
    if (measured.empty() || anchor.empty()) return std::nullopt;
    std::vector<double> quotients;
    if (measured.size() == anchor.size()) {
      for (std::size_t i = 0; i < measured.size(); ++i)
        if (anchor[i] > 0) quotients.push_back(measured[i] / anchor[i]);
    } else if (anchor.back() > 0) {
      quotients.push_back(measured.back() / anchor.back());
    }
    if (quotients.empty()) return std::nullopt;
    std::sort(quotients.begin(), quotients.end());
    const std::size_t n = quotients.size();
    return n % 2 ? quotients[n / 2] : (quotients[n / 2 - 1] + quotients[n / 2]) / 2;
  }

 private:
  struct Times {
    double real, cpu;
  };
  static void record(std::map<std::string, std::vector<Times>>& into, const std::string& name, const Run& run) {
    into[name].push_back({run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()});
  }

  std::map<std::string, std::vector<Times>> runs_, medians_;
};

}  // namespace

int roundsFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text ? std::clamp(std::atoi(text), 1, 99) : fallback;
}

int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Ratio& ratio : ratios) {
    const std::optional<double> quotient = reporter.quotient(ratio);
    if (!quotient) continue;
    std::printf("ratio %s / %s%s%s = %.2f\n", ratio.benchmark.c_str(), ratio.anchor.c_str(),
                ratio.label.empty() ? "" : " ", ratio.label.c_str(), ratio.scale * *quotient);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchsupport
