// Sweeps a tree of about 400 MB (490 files of 512 B to 4 MiB) with 2000
// byte-pattern signatures, one thread, load included, against clamscan with
// the same signatures as an .ndb file, and cat as the read limit. Each run
// of either engine is a process of its own, so its load is counted.
//
//   engine_bench [benchmark flags]            the comparison
//   engine_bench --sweep-tree ROOT DIR        (internal) our engine over DIR
//
// Set QUARIX_BENCH_DIR to keep the generated tree between runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codec/Hex.h"
#include "platform/system/Spawn.h"
#include "testing/enginefixture/EngineFixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 490;
constexpr int kSignatures = 2000;
constexpr int kPlanted = 12;  // files that carry one signature each

struct Workload {
  fs::path base;  // holds root/ (our system root) and tree/
  fs::path tree;
  fs::path ndb;
  std::vector<fs::path> files;
  uint64_t bytes = 0;
};

std::string hexOf(const std::string& bytes) {
  return platform::hexEncode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

Workload& workload() {
  static Workload w = [] {
    Workload w;
    const char* keep = std::getenv("QUARIX_BENCH_DIR");
    w.base = keep && *keep ? fs::path(keep) : fs::temp_directory_path() / "quarix-engine-bench";
    w.tree = w.base / "tree";
    w.ndb = w.base / "bench.ndb";
    std::mt19937_64 random(33);
    std::vector<std::string> patterns;
    for (int i = 0; i < kSignatures; ++i) {
      std::string p(16 + random() % 9, '\0');
      for (char& c : p) c = static_cast<char>(random());
      patterns.push_back(p);
    }
    std::string ours, ndb;
    for (int i = 0; i < kSignatures; ++i) {
      const std::string name = "Bench-Sig-" + std::to_string(i);
      ours += name + ";1;0;*;" + hexOf(patterns[i]) + ";;\n";
      ndb += name + ":0:*:" + hexOf(patterns[i]) + "\n";
    }
    fs::create_directories(w.tree);
    std::ofstream(w.ndb) << ndb;
    std::ofstream(w.base / "bench.sigs") << ours;

    std::vector<char> block(4 << 20);
    for (int i = 0; i < kFiles; ++i) {
      const double t = double(i) / (kFiles - 1);
      const size_t size = static_cast<size_t>(512 * std::pow(8192.0, std::sqrt(t)));
      const fs::path path = w.tree / ("file" + std::to_string(i) + ".bin");
      w.files.push_back(path);
      w.bytes += size;
      if (fs::exists(path) && fs::file_size(path) == size) continue;
      for (size_t k = 0; k < size; k += 8) {
        const uint64_t v = random();
        std::memcpy(block.data() + k, &v, std::min<size_t>(8, size - k));
      }
      if (i % (kFiles / kPlanted) == 1) {
        const std::string& p = patterns[(i * 131) % kSignatures];
        std::memcpy(block.data() + size / 2, p.data(), std::min(p.size(), size - size / 2));
      }
      std::ofstream(path, std::ios::binary).write(block.data(), static_cast<std::streamsize>(size));
    }
    return w;
  }();
  return w;
}

struct Run {
  double seconds = 0;
  int found = 0;
};

// Runs a program to its end; counts output lines holding `marker`.
Run runProgram(const std::string& path, const std::vector<std::string>& arguments, const char* marker) {
  platform::SpawnOptions options;
  options.path = path;
  options.arguments = arguments;
  options.pipeStdout = true;
  const auto start = std::chrono::steady_clock::now();
  auto child = platform::ChildProcess::spawn(options);
  Run run;
  if (!child) return run;
  while (auto line = child->readStdoutLine(std::chrono::minutes(10)))
    if (line->find(marker) != std::string::npos) ++run.found;
  child->wait(std::chrono::minutes(10));
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

std::string self;
std::map<std::string, std::vector<Run>> runs;

void record(benchmark::State& state, const std::string& name, const Run& run) {
  state.SetIterationTime(run.seconds);
  runs[name].push_back(run);
}

void finish(benchmark::State& state, const std::string& name) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workload().bytes));
  state.counters["found"] = runs[name].empty() ? 0 : runs[name].back().found;
}

void BM_Cat(benchmark::State& state) {
  std::vector<std::string> args = {"-c", "exec cat \"$@\" > /dev/null", "sh"};
  for (const auto& f : workload().files) args.push_back(f.string());
  for (auto _ : state) record(state, "cat", runProgram("/bin/sh", args, "FOUND"));
  finish(state, "cat");
}

void BM_Quarix(benchmark::State& state) {
  const Workload& w = workload();
  for (auto _ : state)
    record(state, "quarix",
           runProgram(self, {"--sweep-tree", (w.base / "root").string(), w.tree.string()}, "FOUND"));
  finish(state, "quarix");
}

void BM_ClamScan(benchmark::State& state) {
  const Workload& w = workload();
  if (!fs::exists("/usr/bin/clamscan")) {
    state.SkipWithError("clamscan is not installed (apt-get install clamav)");
    return;
  }
  for (auto _ : state)
    record(state, "clamscan",
           runProgram("/usr/bin/clamscan",
                      {"--no-summary", "-r", "-i", "-d", w.ndb.string(), w.tree.string()}, "FOUND"));
  finish(state, "clamscan");
}

double median(std::vector<Run> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return v[v.size() / 2].seconds;
}

// Our engine over a tree: its own process, one thread, the set compiled into ROOT.
int sweepTree(const fs::path& root, const fs::path& tree) {
  ::setenv("QUARIX_ROOT", root.c_str(), 1);
  enginefixture::EngineLibrary library(root / "Library/Quarix Anti-Virus/Engine/libqavi.so");
  enginefixture::EngineObject engine(library);
  if (engine.load() < 0) {
    std::fprintf(stderr, "load failed\n");
    return 1;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(tree))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    const auto outcome = engine.sweepFile(f);
    if (!outcome.found.empty()) std::printf("%s: %s FOUND\n", f.c_str(), outcome.found[0].name.c_str());
  }
  return 0;
}

void installSet(const Workload& w) {
  const fs::path root = w.base / "root";
  const fs::path library = root / "Library/Quarix Anti-Virus/Engine/libqavi.so";
  fs::create_directories(library.parent_path());
  fs::copy_file(enginefixture::builtEngineLibrary(), library, fs::copy_options::overwrite_existing);
  vdl::CompileOptions options;
  options.folder = root / "Library/Quarix Anti-Virus/VDL";
  std::ifstream in(w.base / "bench.sigs");
  std::stringstream text;
  text << in.rdbuf();
  options.lists.push_back({"bench.vdb", text.str()});
  std::string error;
  if (!vdl::compileSet(options, &error)) std::fprintf(stderr, "cannot compile the set: %s\n", error.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  self = fs::canonical("/proc/self/exe").string();
  if (argc == 4 && std::strcmp(argv[1], "--sweep-tree") == 0) return sweepTree(argv[2], argv[3]);
  const Workload& w = workload();
  installSet(w);
  std::printf("tree: %zu files, %.1f MB, %d signatures (%d planted)\n", w.files.size(), w.bytes / 1e6,
              kSignatures, kPlanted);
  benchmark::RegisterBenchmark("cat (read limit)", BM_Cat)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("quarix, one thread, load included", BM_Quarix)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("clamscan -d bench.ndb", BM_ClamScan)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double mb = w.bytes / 1e6;
  const double cat = median(runs["cat"]), ours = median(runs["quarix"]), clam = median(runs["clamscan"]);
  std::printf("\n%-34s %10s %10s %8s\n", "", "seconds", "MB/s", "found");
  auto line = [&](const char* name, double s, const std::string& key) {
    if (s > 0)
      std::printf("%-34s %10.3f %10.1f %8d\n", name, s, mb / s,
                  runs[key].empty() ? 0 : runs[key].back().found);
  };
  line("cat (read limit)", cat, "cat");
  line("quarix (one thread)", ours, "quarix");
  line("clamscan", clam, "clamscan");
  if (ours > 0 && clam > 0)
    std::printf("ratio: quarix is %.2fx the speed of clamscan (goal: at least 2x)\n", clam / ours);
  if (ours > 0 && cat > 0) std::printf("ratio: quarix runs at %.0f%% of the read limit\n", 100 * cat / ours);
  return 0;
}
