// Cost of the logger's calls from 1 and 16 threads against a bare read of a
// thread-specific slot, the least any per-thread client can cost. A logger
// that serialises its callers grows with the thread count; one that does not
// stays near the anchor. Prints the ratios after the table.

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdio>
#include <map>
#include <string>

#include "foundation/logger/Logger.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

pthread_key_t anchorKey;

void BM_ThreadSlotRead(benchmark::State& state) {
  int value = 0;
  pthread_setspecific(anchorKey, &value);
  for (auto _ : state) benchmark::DoNotOptimize(pthread_getspecific(anchorKey));
}
BENCHMARK(BM_ThreadSlotRead)->Threads(1)->Threads(16)->UseRealTime();

void BM_GetClient(benchmark::State& state) {
  quarixlogger_open("bench", "com.quarix.bench");
  for (auto _ : state) benchmark::DoNotOptimize(quarixlogger_getclient());
  quarixlogger_close();
}
BENCHMARK(BM_GetClient)->Threads(1)->Threads(16)->UseRealTime();

// A nested open and close on a thread that holds its client: the use count only.
void BM_NestedOpenClose(benchmark::State& state) {
  quarixlogger_open("bench", "com.quarix.bench");
  for (auto _ : state) {
    quarixlogger_open("bench", "com.quarix.bench");
    quarixlogger_close();
  }
  quarixlogger_close();
}
BENCHMARK(BM_NestedOpenClose)->Threads(1)->Threads(16)->UseRealTime();

// Keeps each run's real time per iteration, by name, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  testkit::SandboxRoot root;
  const std::string logFile = (root.makeDir("/var/log") / "bench.log").string();
  testkit::ScopedEnv syslog("QUARIX_SYSLOG_FILE", logFile.c_str());
  pthread_key_create(&anchorKey, nullptr);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto time = [&](const std::string& name) {
    const auto it = reporter.times.find(name);
    return it == reporter.times.end() ? 0.0 : it->second;
  };
  std::printf("\nratio to the thread-slot read at the same thread count (1.0 is the floor):\n");
  for (const char* name : {"BM_GetClient", "BM_NestedOpenClose"}) {
    for (const char* threads : {"1", "16"}) {
      const std::string suffix = std::string("/real_time/threads:") + threads;
      const double anchor = time(std::string("BM_ThreadSlotRead") + suffix);
      const double own = time(name + suffix);
      if (anchor > 0 && own > 0) std::printf("  %-20s %2s threads: %8.1f\n", name, threads, own / anchor);
    }
  }
  return 0;
}
