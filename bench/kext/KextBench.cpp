// The cost of holding opens for on-access scanning, on a tmpfs in a mount
// namespace of our own (as root): the same open and close of one file with
// no listener, with a bare fanotify listener allowing everything at once,
// and with our fanotify backend and one channel allowing each request as
// soon as it has read it (record, content part). Prints the ratios at the
// end; our cost over the bare listener bounds what the daemon's own decision
// may add.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "bench/support/OpenBenchFile.h"
#include "platform/system/Spawn.h"
#include "testing/testkit/PrivateTmpfs.h"

namespace {

enum Listener { kNone = 0, kBare = 1, kBackend = 2 };
const char* const kNames[] = {"none", "bare", "backend"};

std::optional<platform::ChildProcess> startListener(Listener which) {
  platform::SpawnOptions options;
  options.path = BENCH_KEXT_LISTENER;
  options.arguments = {kNames[which], testkit::enterPrivateTmpfs().mountPoint.string()};
  options.pipeStdin = true;
  options.pipeStdout = true;
  auto child = platform::ChildProcess::spawn(options);
  if (!child || child->readStdoutLine(std::chrono::seconds(30)) != "ready") return std::nullopt;
  return child;
}

void BM_Open(benchmark::State& state) {
  const auto which = static_cast<Listener>(state.range(0));
  std::optional<platform::ChildProcess> listener;
  if (which != kNone && !(listener = startListener(which))) {
    state.SkipWithError("the listener did not start");
    return;
  }
  const auto path = benchsupport::openBenchFile();
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("open failed");
      break;
    }
    ::close(fd);
  }
  state.SetLabel(kNames[which]);
}
BENCHMARK(BM_Open)->Arg(kNone)->Arg(kBare)->Arg(kBackend)->UseRealTime();

// Keeps each listener's time per open beside the usual console output: the
// median when the runs are repeated, else the run's own.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && !fromMedian.count(run.report_label)))
        perOpen[run.report_label] = run.GetAdjustedRealTime();
      if (median) fromMedian.insert(run.report_label);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> perOpen;  // in the runs' time unit (ns)
  std::set<std::string> fromMedian;
};

}  // namespace

int main(int argc, char** argv) {
  // First, while this process has one thread.
  if (!benchsupport::prepareOpenBenchFile()) return 0;
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const auto& t = collector.perOpen;
  if (t.count("none") && t.count("bare") && t.count("backend")) {
    std::printf("bare listener / no listener:  %.2fx\n", t.at("bare") / t.at("none"));
    std::printf("our backend / bare listener:  %.2fx\n", t.at("backend") / t.at("bare"));
    std::printf("our cost over the bare listener: %.1f us per open\n",
                (t.at("backend") - t.at("bare")) / 1000.0);
  }
  benchmark::Shutdown();
  return 0;
}
