// Cost of one logging call from 1, 4 and 16 threads against spdlog's default
// asynchronous logger writing the same lines to a file, with the processor
// time each line costs, and against deflate at level 9 alone on the very
// lines that run wrote, as the log file holds them (the least any writer of
// this log pays per line); and the lines per second one log server takes
// from 8 writing processes against deflate at level 9 alone on the lines the
// server wrote. Runs in a sandbox root; the ratios are printed at the end.

#include <benchmark/benchmark.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <errno.h>
#include <fcntl.h>

#include <filesystem>

#include <map>
#include <string>
#include <vector>

#include "bench/support/RatioReport.h"
#include "foundation/diaglog/Diagnostics.h"
#include "platform/codec/UniqueFd.h"
#include "platform/core/SystemPath.h"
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

// What the log file gained since the last look, decompressed: the file is one
// gzip stream that only grows (its size limit is set out of reach), and every
// sync flushes it, so all of it up to the last sync can be read.
class LogTail {
 public:
  explicit LogTail(std::string path) : path_(std::move(path)) { inflateInit2(&z_, 31); }
  ~LogTail() { inflateEnd(&z_); }

  std::string newText() {
    if (!fd_) fd_ = platform::UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    unsigned char in[65536];
    char out[65536];
    for (ssize_t n; fd_ && (n = ::read(fd_.get(), in, sizeof in)) > 0;) {
      z_.next_in = in;
      z_.avail_in = uInt(n);
      while (z_.avail_in > 0) {
        z_.next_out = reinterpret_cast<Bytef*>(out);
        z_.avail_out = sizeof out;
        const int status = inflate(&z_, Z_NO_FLUSH);
        text.append(out, sizeof out - z_.avail_out);
        if (status != Z_OK) break;
      }
    }
    return text;
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  z_stream z_{};
  platform::UniqueFd fd_;
};

LogTail& logTail() {
  static LogTail tail(platform::systemPath("/Library/Logs/QuarixDiagnostics.gz"));
  return tail;
}

// The log file on a memory file system, beside the sandbox's (on whatever
// file system holds the temporary folder): the forced writes to disk of the
// compressed file cost what the disk makes them cost.
class MemoryPlace {
 public:
  MemoryPlace() {
    char name[] = "/dev/shm/quarix-diaglog-bench-XXXXXX";
    if (::mkdtemp(name)) folder_ = name;
  }
  ~MemoryPlace() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  bool usable() const { return !folder_.empty(); }
  LogTail& tail() {
    static LogTail tail(folder_ + "/QuarixDiagnostics.gz");
    return tail;
  }

 private:
  std::string folder_;
};

MemoryPlace& memoryPlace() {
  static MemoryPlace place;
  return place;
}

const char* fileSystemOf(const std::string& path) {
  struct statfs fs {};
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (::statfs(folder.c_str(), &fs) != 0) return "unknown";
  return fs.f_type == TMPFS_MAGIC ? "tmpfs" : "disk";
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.emplace_back(text, at, end - at);
    at = end;
  }
  return lines;
}

// The lines each case's last run wrote, by thread count (-1, -2: the 8
// processes with the file in the sandbox, on a memory file system).
std::map<int, std::vector<std::string>> g_written;

void BM_LoggingCall(benchmark::State& state) {
  if (state.thread_index() == 0) {
    quarix_diagnostics_sync();
    logTail().newText();  // what earlier runs wrote
  }
  ourCpu.begin(state);
  int i = 0;
  for (auto _ : state) {
    quarix_diagnostics("bench", "logging call %d from thread %d", i++, state.thread_index());
  }
  if (state.thread_index() == 0) quarix_diagnostics_sync();
  ourCpu.end(state);
  if (state.thread_index() == 0) g_written[state.threads()] = linesOf(logTail().newText());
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

// Sockets this process holds: as log server, its listening sockets and one
// per writer it has not yet read to the end.
int socketsHeld() {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    const auto target = std::filesystem::read_symlink(entry.path(), linkError);
    if (!linkError && target.native().rfind("socket:", 0) == 0) ++count;
  }
  return count;
}

// The writers are forked before the clock runs and wait at a gate, so the
// time is the server's from their first line until it has read every writer
// to its end (not the forks, nor an end before the server is done, whose
// rest would fall into the next iteration).
// Argument 0: the log file in the sandbox; 1: on a memory file system.
void BM_LinesFrom8Processes(benchmark::State& state) {
  const bool inMemory = state.range(0) == 1;
  if (inMemory && !memoryPlace().usable()) return state.SkipWithError("no /dev/shm");
  LogTail& tail = inMemory ? memoryPlace().tail() : logTail();
  // Once: this process then serves a new log there (each later start of a
  // server would rotate the file away from under the tail).
  static bool moved = false;
  if (inMemory && !moved) {
    quarix_diagnostics_logfile(tail.path().c_str());
    moved = true;
  }
  quarix_diagnostics("bench", "server up");  // this process is the log server
  quarix_diagnostics_sync();
  state.SetLabel(fileSystemOf(tail.path()));
  const int listening = socketsHeld();
  for (auto _ : state) {
    state.PauseTiming();
    tail.newText();  // what earlier iterations wrote
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) return state.SkipWithError("no pipe");
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(gate[1]);
        char byte;
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        for (int i = 0; i < kLinesPerProcess; ++i) quarix_diagnostics("bench", "process %d line %d", p, i);
        quarix_diagnostics_final();
        ::_exit(0);
      }
      children.push_back(child);
    }
    ::close(gate[0]);
    state.ResumeTiming();
    ::close(gate[1]);  // all writers start at once
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
    while (socketsHeld() > listening) ::usleep(100);
  }
  g_written[-1 - int(state.range(0))] = linesOf(tail.newText());
  state.SetItemsProcessed(state.iterations() * kProcesses * kLinesPerProcess);
}

// The lines that BM_LoggingCall's last run with as many threads wrote, in
// the file's order, compressed at level 9 one line per iteration into one
// stream.
void BM_Deflate9ThreadLines(benchmark::State& state) {
  std::vector<std::string>& lines = g_written[int(state.range(0))];
  if (lines.empty()) return state.SkipWithError("the logging run wrote nothing");
  std::vector<unsigned char> out(4096);
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  CpuPerLine cpu;
  cpu.begin(state);
  size_t at = 0;
  for (auto _ : state) {
    std::string& line = lines[at];
    z.next_in = reinterpret_cast<Bytef*>(line.data());
    z.avail_in = uInt(line.size());
    do {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      deflate(&z, Z_NO_FLUSH);
      benchmark::DoNotOptimize(out.data());
    } while (z.avail_out == 0);
    if (++at == lines.size()) {
      at = 0;
      deflateReset(&z);
    }
  }
  cpu.end(state);
  deflateEnd(&z);
  state.SetItemsProcessed(state.iterations());
}

// The lines the log server wrote in BM_LinesFrom8Processes's last iteration,
// compressed at level 9 in one go, per iteration.
void BM_Deflate9SameLines(benchmark::State& state) {
  const std::vector<std::string>& lines = g_written[-1 - int(state.range(0))];
  const std::size_t expected = std::size_t(kProcesses) * kLinesPerProcess;
  if (lines.size() < expected)
    return state.SkipWithError(("the server wrote fewer lines than were sent: " + std::to_string(lines.size())).c_str());
  std::string text;
  for (std::size_t i = lines.size() - expected; i < lines.size(); ++i) text += lines[i];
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
  // One file for the whole run, so that each run's lines can be read back.
  quarix_diagnostics_max_size(std::uint64_t(1) << 40, 1);
  g_spdlogPath = (root.path() / "spdlog.log").string();
  std::vector<benchsupport::Ratio> ratios;
  for (int threads : kThreadCounts) {
    benchmark::RegisterBenchmark("BM_LoggingCall", BM_LoggingCall)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("BM_SpdlogCall", BM_SpdlogCall)->Threads(threads)->UseRealTime();
    const std::string suffix = "/real_time/threads:" + std::to_string(threads);
    benchmark::RegisterBenchmark("BM_Deflate9ThreadLines", BM_Deflate9ThreadLines)
        ->Arg(threads)
        ->UseRealTime();
    ratios.push_back({"BM_LoggingCall" + suffix, "BM_SpdlogCall" + suffix});
    ratios.push_back(
        {"BM_LoggingCall" + suffix, "BM_Deflate9ThreadLines/" + std::to_string(threads) + "/real_time"});
  }
  for (int place : {0, 1}) {
    // Rounds of the server and its yardstick in turn, each yardstick on the
    // lines of the round before it; the ratio is the median of the rounds'.
    const int rounds = benchsupport::roundsFromEnvironment("BENCH_DIAGLOG_ROUNDS", 7);
    for (int round = 0; round < rounds; ++round) {
      benchmark::RegisterBenchmark("BM_LinesFrom8Processes", BM_LinesFrom8Processes)
          ->Arg(place)
          ->Iterations(2)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("BM_Deflate9SameLines", BM_Deflate9SameLines)
          ->Arg(place)
          ->Iterations(3)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
    const std::string arg = "/" + std::to_string(place);
    ratios.push_back({"BM_LinesFrom8Processes" + arg + "/iterations:2/real_time",
                      "BM_Deflate9SameLines" + arg + "/iterations:3/real_time", 1.0,
                      place == 0 ? "(file in the sandbox)" : "(file on /dev/shm)"});
  }
  const int result = benchsupport::runWithRatios(argc, argv, ratios);
  spdlog::shutdown();
  quarix_diagnostics_final();
  return result;
}
