// Cost of one logging call from 1, 4 and 16 threads, and lines per second that
// one log server takes from 8 writing processes. Runs in a sandbox root.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "foundation/diaglog/Diagnostics.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

void BM_LoggingCall(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    quarix_diagnostics("bench", "logging call %d from thread %d", i++, state.thread_index());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggingCall)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_LinesFrom8Processes(benchmark::State& state) {
  constexpr int kProcesses = 8;
  const int lines = int(state.range(0));
  quarix_diagnostics("bench", "server up");  // this process is the log server
  quarix_diagnostics_sync();
  for (auto _ : state) {
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t child = ::fork();
      if (child == 0) {
        for (int i = 0; i < lines; ++i) quarix_diagnostics("bench", "process %d line %d", p, i);
        quarix_diagnostics_final();
        ::_exit(0);
      }
      children.push_back(child);
    }
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
    quarix_diagnostics_sync();
  }
  state.SetItemsProcessed(state.iterations() * kProcesses * lines);
}
BENCHMARK(BM_LinesFrom8Processes)->Arg(20000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  testkit::SandboxRoot root;
  root.makeDir("/Library/Logs");
  root.makeDir("/var/run");
  root.makeDir("/tmp");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quarix_diagnostics_final();
  return 0;
}
