// Cost of one logging call from 1, 4 and 16 threads against spdlog's default
// asynchronous logger writing the same lines to a file, with the processor
// time each line costs; and the lines per second one log server takes from 8
// writing processes against deflate at level 9 alone on the same lines. Runs
// in a sandbox root; the ratios are printed at the end.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <string>
#include <vector>

#include "bench/support/RatioReport.h"
#include "foundation/diaglog/Diagnostics.h"
#include "foundation/diaglog/LineFormat.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

constexpr int kProcesses = 8;
constexpr int kLinesPerProcess = 20000;
const int kThreadCounts[] = {1, 4, 16};

double processSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor time of the whole process per line, over one benchmark run (all
// of its threads, the flusher or spdlog's worker included).
struct CpuPerLine {
  double start = 0;
  void begin(const benchmark::State& state) {
    if (state.thread_index() == 0) start = processSeconds();
  }
  void end(benchmark::State& state) {
    if (state.thread_index() != 0) return;
    const double lines = double(state.iterations()) * state.threads();
    state.counters["cpu_ns_per_line"] = (processSeconds() - start) * 1e9 / lines;
  }
};

CpuPerLine ourCpu, spdlogCpu;

void BM_LoggingCall(benchmark::State& state) {
  ourCpu.begin(state);
  int i = 0;
  for (auto _ : state) {
    quarix_diagnostics("bench", "logging call %d from thread %d", i++, state.thread_index());
  }
  if (state.thread_index() == 0) quarix_diagnostics_sync();
  ourCpu.end(state);
  state.SetItemsProcessed(state.iterations());
}

std::shared_ptr<spdlog::logger> spdlogLogger(const std::string& path) {
  // The default asynchronous logger: a queue of 8192 lines and one worker
  // that blocks writers when it is full.
  static auto logger = [&path] {
    auto made = spdlog::basic_logger_mt<spdlog::async_factory>("bench", path, true);
    made->set_pattern("%Y-%m-%d %H:%M:%S.%e [bench %n] %v");
    return made;
  }();
  return logger;
}

std::string g_spdlogPath;

void BM_SpdlogCall(benchmark::State& state) {
  auto logger = spdlogLogger(g_spdlogPath);
  spdlogCpu.begin(state);
  int i = 0;
  for (auto _ : state) logger->info("logging call {} from thread {}", i++, state.thread_index());
  if (state.thread_index() == 0) logger->flush();
  spdlogCpu.end(state);
  state.SetItemsProcessed(state.iterations());
}

void BM_LinesFrom8Processes(benchmark::State& state) {
  quarix_diagnostics("bench", "server up");  // this process is the log server
  quarix_diagnostics_sync();
  for (auto _ : state) {
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t child = ::fork();
      if (child == 0) {
        for (int i = 0; i < kLinesPerProcess; ++i) quarix_diagnostics("bench", "process %d line %d", p, i);
        quarix_diagnostics_final();
        ::_exit(0);
      }
      children.push_back(child);
    }
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
    quarix_diagnostics_sync();
  }
  state.SetItemsProcessed(state.iterations() * kProcesses * kLinesPerProcess);
}

// The same lines (as the server receives them, interleaved by process)
// compressed at level 9 into memory.
std::string formatted(const timeval& now, const char* format, ...) {
  char line[256];
  va_list arguments;
  va_start(arguments, format);
  const auto layout = diaglog::construct_buffer(line, sizeof line, now, diaglog::Bracket{"bench", "bench"},
                                                format, arguments);
  va_end(arguments);
  return std::string(line, layout.length > 0 ? std::size_t(layout.length) : 0);
}

void BM_Deflate9SameLines(benchmark::State& state) {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::string text;
  for (int i = 0; i < kLinesPerProcess; ++i)
    for (int p = 0; p < kProcesses; ++p) text += formatted(now, "process %d line %d", p, i);
  std::vector<unsigned char> out(4096);
  for (auto _ : state) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(text.data());
    z.avail_in = uInt(text.size());
    int status;
    do {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      status = deflate(&z, Z_FINISH);
      benchmark::DoNotOptimize(out.data());
    } while (status == Z_OK);
    deflateEnd(&z);
  }
  state.SetItemsProcessed(state.iterations() * kProcesses * kLinesPerProcess);
}

}  // namespace

int main(int argc, char** argv) {
  testkit::SandboxRoot root;
  root.makeDir("/Library/Logs");
  root.makeDir("/var/run");
  root.makeDir("/tmp");
  g_spdlogPath = (root.path() / "spdlog.log").string();
  std::vector<benchsupport::Ratio> ratios;
  for (int threads : kThreadCounts) {
    benchmark::RegisterBenchmark("BM_LoggingCall", BM_LoggingCall)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("BM_SpdlogCall", BM_SpdlogCall)->Threads(threads)->UseRealTime();
    const std::string suffix = "/real_time/threads:" + std::to_string(threads);
    ratios.push_back({"BM_LoggingCall" + suffix, "BM_SpdlogCall" + suffix});
  }
  benchmark::RegisterBenchmark("BM_LinesFrom8Processes", BM_LinesFrom8Processes)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Deflate9SameLines", BM_Deflate9SameLines)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  ratios.push_back({"BM_LinesFrom8Processes/real_time", "BM_Deflate9SameLines/real_time"});
  const int result = benchsupport::runWithRatios(argc, argv, ratios);
  spdlog::shutdown();
  quarix_diagnostics_final();
  return result;
}
