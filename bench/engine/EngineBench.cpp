// Sweeps a tree of about 400 MB (490 files of 512 B to 4 MiB) with 2000
// byte-pattern signatures, one thread, load included, against clamscan with
// the same signatures as an .ndb file, and cat as the read limit. Each run
// of either engine is a process of its own, so its load is counted.
//
// The same tree packed as a zip and as a tar.gz is swept by both engines
// (ours also searches every container's own bytes), and both are timed on a
// zip that expands to 1 GB (ours with auto-stop).
//
//   engine_bench [--public-only] [benchmark flags]       the comparison (only the
//                                                        public-format workload)
//   engine_bench --sweep-tree ROOT PATH [--autostop]     (internal) our engine over PATH
//
// The public-format workload: 2,000 .ndb patterns with wildcards and 100,000
// .hdb hashes, compiled by our compiler and given as they are to clamscan,
// over 4,000 files of 1 to 64 KiB; files per second on one thread, load
// included, and every planted match found by both.
//
// Set QUARIX_BENCH_DIR to keep the generated tree between runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/EngineWorkload.h"
#include "platform/core/SystemPath.h"
#include "platform/system/Spawn.h"
#include "testing/enginefixture/ArchiveMaker.h"
#include "testing/enginefixture/EngineFixture.h"
#include "testing/enginefixture/SignatureFiles.h"

namespace fs = std::filesystem;

namespace {

// Times our engine against clamscan over the same generated data and prints how their medians
// compare. The executable plays two parts. Started with --sweep-tree, it loads the engine, sweeps
// one path and prints a line per match; otherwise it builds the workloads, installs the compiled
// sets and registers benchmarks that start child processes. runProgram times a child and counts
// its matching lines, and measure stores the result under a name in the shared maps runs and
// sizes. The end of main reads those maps back by the same names.
struct Workload {
  fs::path base;  // holds root/ (our system root) and tree/
  fs::path tree;
  fs::path ndb;
  fs::path zip, tarGz, bomb;
  std::vector<fs::path> files;
  uint64_t bytes = 0;
};

// An empty QUARIX_BENCH_DIR counts as unset, so the base never becomes an empty, relative path.
fs::path benchBase() {
  const char* keep = std::getenv("QUARIX_BENCH_DIR");
  return keep && *keep ? fs::path(keep) : fs::temp_directory_path() / "quarix-engine-bench";
}

// Built on the first call and kept for the life of the process. main calls it before the
// benchmarks start, so generation stays out of the timings.
Workload& workload() {
  static Workload w = [] {
    Workload w;
    w.base = benchBase();
    w.tree = w.base / "tree";
    w.ndb = w.base / "bench.ndb";
    w.zip = w.base / "tree.zip";
    w.tarGz = w.base / "tree.tar.gz";
    w.bomb = w.base / "bomb.zip";
    // One generator with a fixed seed feeds the signatures first and the tree second. The order is
    // part of the result: an extra draw between them would change the tree.
    std::mt19937_64 random(benchsupport::kEngineSeed);
    const auto set = benchsupport::makeSignatureSet(benchsupport::kEngineSignatures, random);
    fs::create_directories(w.base);
    // These streams are temporaries that flush and close at the end of their statement, so the
    // files are complete before a child process reads them.
    std::ofstream(w.ndb) << set.ndb;
    std::ofstream(w.base / "bench.sigs") << set.ours;
    auto tree = benchsupport::makeEngineTree(w.tree, set, random);
    w.files = std::move(tree.files);
    w.bytes = tree.bytes;
    return w;
  }();
  return w;
}

struct PublicWorkload {
  fs::path root;      // our system root with the compiled set
  fs::path database;  // the .ndb and .hdb, for clamscan
  fs::path tree;
  std::vector<fs::path> files;
  uint64_t bytes = 0;
  int planted = 0;
};

std::string readAll(const fs::path& path);

PublicWorkload& publicWorkload() {
  static PublicWorkload p = [] {
    PublicWorkload p;
    const fs::path base = benchBase() / "public";
    p.root = base / "root";
    p.database = base / "database";
    p.tree = base / "tree";
    // Seeded one apart from workload(), so each workload draws its own sequence and comes out the
    // same whichever is built first.
    std::mt19937_64 random(benchsupport::kEngineSeed + 1);
    auto set = benchsupport::makePublicSignatureSet(benchsupport::kPublicPatterns,
                                                    benchsupport::kPublicHashes, random);
    auto tree = benchsupport::makePublicTree(p.tree, set, benchsupport::kPublicTreeFiles, random);
    p.files = std::move(tree.files);
    p.bytes = tree.bytes;
    p.planted = benchsupport::kPublicPlantedPatterns + benchsupport::kPublicPlantedHashes;
    // clamscan gets this folder as a whole through -d, so the tree and our root lie beside it, not
    // in it.
    fs::create_directories(p.database);
    std::ofstream(p.database / "bench.ndb") << set.ndb;
    std::ofstream(p.database / "bench.hdb") << set.hdb;
    return p;
  }();
  return p;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The tree as a zip and a tar.gz, and the bomb; made once and kept.
void packArchives(const Workload& w) {
  // One missing archive rebuilds both. Existing ones are not compared with the tree, so after a
  // change to the tree they have to be deleted by hand.
  if (!fs::exists(w.zip) || !fs::exists(w.tarGz)) {
    std::vector<enginefixture::ZipMember> members;
    std::vector<enginefixture::TarMember> entries;
    for (const auto& f : w.files) {
      // Members carry the file name without its folders, so names must be unique across the tree
      // to stay apart in the archives.
      enginefixture::ZipMember m{f.filename().string(), readAll(f)};
      m.level = 1;
      // The tar entry copies name and content, so it has to be made before the next line moves m
      // away.
      entries.push_back({m.name, m.content});
      members.push_back(std::move(m));
    }
    writeAll(w.zip, enginefixture::makeZip(members));
    // Frees one copy of the whole tree's contents before the tar and its gzip are built in memory.
    members.clear();
    writeAll(w.tarGz, enginefixture::gzip(enginefixture::makeTar(entries), "tree.tar", 1));
  }
  if (!fs::exists(w.bomb)) {
    // 1000 << 20 is 1,048,576,000 bytes, held in memory while the zip is made.
    const std::string zeros(1000u << 20, '\0');
    writeAll(w.bomb, enginefixture::makeZip({{"zeros.bin", zeros}}));
  }
}

struct Run {
  double seconds = 0;
  int found = 0;
};

// Runs a program to its end; counts the distinct output lines holding
// `marker` (clamscan tells a signature once per place it matches).
Run runProgram(const std::string& path, const std::vector<std::string>& arguments, const char* marker) {
  platform::SpawnOptions options;
  options.path = path;
  options.arguments = arguments;
  options.pipeStdout = true;
  // The clock starts before the spawn and stops after the wait, so process start, loading and exit
  // all count.
  const auto start = std::chrono::steady_clock::now();
  auto child = platform::ChildProcess::spawn(options);
  Run run;
  // A program that cannot be started leaves zero seconds; main's summary leaves out a name whose
  // median is zero.
  if (!child) return run;
  std::set<std::string> found;
  // Reading along also keeps the child from blocking on a full pipe. The ten minutes are given for
  // each line, not for the whole run.
  while (auto line = child->readStdoutLine(std::chrono::minutes(10)))
    if (line->find(marker) != std::string::npos) found.insert(*line);
  run.found = static_cast<int>(found.size());
  child->wait(std::chrono::minutes(10));
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

// Path of this executable, set at the start of main; our benchmarks start it again as the sweeping
// process.
std::string self;
std::map<std::string, std::vector<Run>> runs;
std::map<std::string, uint64_t> sizes;  // bytes each named run sweeps

// The run brings its own time, which goes to the library as manual time, so work around it in the
// loop is not counted. The name has to match a key in main's summary or the result will not show
// there.
void measure(benchmark::State& state, const std::string& name, uint64_t bytes,
             const std::function<Run()>& run) {
  sizes[name] = bytes;
  for (auto _ : state) {
    Run r = run();
    state.SetIterationTime(r.seconds);
    runs[name].push_back(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["found"] = runs[name].empty() ? 0 : runs[name].back().found;
}

// With the program name these arguments make argc 4, or 5 with --autostop, which is what main
// checks before it enters sweepTree. The root has to be the one installSet fills.
Run ours(const fs::path& path, bool autoStop = false) {
  std::vector<std::string> args = {"--sweep-tree", (workload().base / "root").string(), path.string()};
  if (autoStop) args.push_back("--autostop");
  return runProgram(self, args, "FOUND");
}

Run clamscan(const fs::path& path, bool ownLimits = false) {
  // Every match, as ours sweeps with "FullSweep" "1": the same work in archives.
  std::vector<std::string> args = {"--no-summary", "-r", "-i", "--allmatch", "-d", workload().ndb.string()};
  // Its default limits would skip a 400 MB archive unread; the bomb keeps them.
  if (!ownLimits) {
    for (const char* limit : {"--max-filesize=2000M", "--max-scansize=2000M", "--max-files=100000"})
      args.push_back(limit);
  }
  args.push_back(path.string());
  return runProgram("/usr/bin/clamscan", args, "FOUND");
}

// Gives no size limits: the files here are 64 KiB at most, far below clamscan's defaults.
Run clamscanPublic() {
  const PublicWorkload& p = publicWorkload();
  return runProgram("/usr/bin/clamscan",
                    {"--no-summary", "-r", "-i", "--allmatch", "-d", p.database.string(), p.tree.string()},
                    "FOUND");
}

// When the program is missing the callers do not reach measure, so no run is stored and the
// summary leaves the name out.
bool haveClamscan(benchmark::State& state) {
  if (fs::exists("/usr/bin/clamscan")) return true;
  state.SkipWithError("clamscan is not installed (apt-get install clamav)");
  return false;
}

// Gives zero for a missing file, where file_size alone would throw.
uint64_t sizeOf(const fs::path& p) { return fs::exists(p) ? fs::file_size(p) : 0; }

void BM_Cat(benchmark::State& state) {
  // With sh -c the first argument after the script becomes $0, so the extra "sh" takes that place
  // and "$@" starts at the first file. The output goes to /dev/null, so the found count stays 0.
  std::vector<std::string> args = {"-c", "exec cat \"$@\" > /dev/null", "sh"};
  for (const auto& f : workload().files) args.push_back(f.string());
  measure(state, "cat", workload().bytes, [&] { return runProgram("/bin/sh", args, "FOUND"); });
}
void BM_Quarix(benchmark::State& state) {
  measure(state, "quarix", workload().bytes, [] { return ours(workload().tree); });
}
void BM_ClamScan(benchmark::State& state) {
  if (haveClamscan(state))
    measure(state, "clamscan", workload().bytes, [] { return clamscan(workload().tree); });
}
void BM_QuarixZip(benchmark::State& state) {
  // The size is that of the packed archive, so the rate counts compressed bytes: a 400 MB tree
  // packed to 200 MB and swept in 4 s shows 50 MB/s, not 100.
  measure(state, "quarix zip", sizeOf(workload().zip), [] { return ours(workload().zip); });
}
void BM_ClamScanZip(benchmark::State& state) {
  if (haveClamscan(state))
    measure(state, "clamscan zip", sizeOf(workload().zip), [] { return clamscan(workload().zip); });
}
void BM_QuarixTarGz(benchmark::State& state) {
  measure(state, "quarix tar.gz", sizeOf(workload().tarGz), [] { return ours(workload().tarGz); });
}
void BM_ClamScanTarGz(benchmark::State& state) {
  if (haveClamscan(state))
    measure(state, "clamscan tar.gz", sizeOf(workload().tarGz), [] { return clamscan(workload().tarGz); });
}
void BM_QuarixBomb(benchmark::State& state) {
  measure(state, "quarix bomb", sizeOf(workload().bomb), [] { return ours(workload().bomb, true); });
}
void BM_ClamScanBomb(benchmark::State& state) {
  // The true keeps clamscan's own limits, as ours runs with auto-stop, so either side may end
  // before the whole gigabyte is unpacked.
  if (haveClamscan(state))
    measure(state, "clamscan bomb", sizeOf(workload().bomb), [] { return clamscan(workload().bomb, true); });
}

void BM_QuarixPublic(benchmark::State& state) {
  measure(state, "quarix public", publicWorkload().bytes, [] {
    // Spelled out because ours() is bound to the root of workload(), and this set is compiled into
    // another one.
    std::vector<std::string> args = {"--sweep-tree", publicWorkload().root.string(),
                                     publicWorkload().tree.string()};
    return runProgram(self, args, "FOUND");
  });
}
void BM_ClamScanPublic(benchmark::State& state) {
  if (haveClamscan(state)) measure(state, "clamscan public", publicWorkload().bytes, clamscanPublic);
}

// Sorts a copy, as the summary takes the found count from the last run in stored order. Of 3 runs
// index 1 is the middle one; of 2 runs it is the slower. No runs give 0, which the callers read as
// not measured.
double median(std::vector<Run> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return v[v.size() / 2].seconds;
}

// Our engine over a file or a tree: its own process, one thread, the set compiled into ROOT.
int sweepTree(const fs::path& root, const fs::path& tree, bool autoStop) {
  ::setenv("QUARIX_ROOT", root.c_str(), 1);
  // systemPath is asked after QUARIX_ROOT is set, so the library comes from the given root, where
  // the install functions copied it.
  enginefixture::EngineLibrary library(platform::systemPath("/Library/Quarix Anti-Virus/Engine/libqavi.so"));
  enginefixture::EngineObject engine(library);
  if (engine.load() < 0) {
    std::fprintf(stderr, "load failed\n");
    return 1;
  }
  if (autoStop) engine.set("EnableAutoStop", "1");
  engine.set("FullSweep", "1");
  std::vector<fs::path> files;
  if (fs::is_regular_file(tree)) {
    files.push_back(tree);
  } else {
    for (const auto& entry : fs::recursive_directory_iterator(tree))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // A directory walk has no fixed order; sorting makes every run sweep the files in the same one.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    const auto outcome = engine.sweepFile(f);
    // runProgram counts these lines by the word FOUND and drops equal ones, so path, location and
    // name together keep matches apart. The aborted and limit messages do not add that word.
    for (const auto& found : outcome.found)
      std::printf("%s/%s: %s FOUND\n", f.c_str(), found.location.c_str(), found.name.c_str());
    if (outcome.result == QAVI_E_ABORTED) std::printf("%s: aborted\n", f.c_str());
    if (const char* limit = qaviLimitName(outcome.result))
      std::printf("%s: limits exceeded (%s)\n", f.c_str(), limit);
  }
  return 0;
}

// Changes QUARIX_ROOT for the whole process, as installPublicSet does, so each sets it before
// asking systemPath for a path. The sweeping children set it again from their argument.
void installSet(const Workload& w) {
  const fs::path root = w.base / "root";
  // The set and its setting go below the root the sweeping processes use.
  ::setenv("QUARIX_ROOT", root.c_str(), 1);
  const fs::path library = platform::systemPath("/Library/Quarix Anti-Virus/Engine/libqavi.so");
  fs::create_directories(library.parent_path());
  // A kept base folder already holds a library from the last run, and copy_file would fail on it
  // without overwrite_existing.
  fs::copy_file(enginefixture::builtEngineLibrary(), library, fs::copy_options::overwrite_existing);
  vdl::CompileOptions options;
  options.folder = platform::systemPath("/Library/Quarix Anti-Virus/VDL");
  options.lists.push_back({"bench.vdb", readAll(w.base / "bench.sigs")});
  std::string error;
  if (!vdl::compileSet(options, &error)) std::fprintf(stderr, "cannot compile the set: %s\n", error.c_str());
}

// The public-format lists compiled by our compiler into their own root.
void installPublicSet(const PublicWorkload& p) {
  ::setenv("QUARIX_ROOT", p.root.c_str(), 1);
  const fs::path library = platform::systemPath("/Library/Quarix Anti-Virus/Engine/libqavi.so");
  fs::create_directories(library.parent_path());
  fs::copy_file(enginefixture::builtEngineLibrary(), library, fs::copy_options::overwrite_existing);
  vdl::CompileOptions options;
  options.folder = platform::systemPath("/Library/Quarix Anti-Virus/VDL");
  // Collects both lists into options. Of the refused entries just the first reason is printed, and
  // compiling goes on.
  const auto report = enginefixture::addSources(options, {{"bench.ndb", readAll(p.database / "bench.ndb")},
                                                          {"bench.hdb", readAll(p.database / "bench.hdb")}});
  if (!report.refused.empty()) std::fprintf(stderr, "refused: %s\n", report.refused.front().reason.c_str());
  std::string error;
  if (!vdl::compileSet(options, &error)) std::fprintf(stderr, "cannot compile the set: %s\n", error.c_str());
}

// The library reports the seconds that measure passes in. A fixed iteration count keeps it from
// choosing its own number of these long runs.
void add(const char* name, void (*fn)(benchmark::State&), int iterations) {
  benchmark::RegisterBenchmark(name, fn)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations);
}

}  // namespace

int main(int argc, char** argv) {
  self = fs::canonical("/proc/self/exe").string();
  // The child part returns before a workload is made or a benchmark registered, so the timed
  // process does the sweep and nothing else.
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--sweep-tree") == 0)
    return sweepTree(argv[2], argv[3], argc == 5 && std::strcmp(argv[4], "--autostop") == 0);
  const bool publicOnly = argc > 1 && std::strcmp(argv[1], "--public-only") == 0;
  if (publicOnly) {
    // Drops the flag by moving the start of argv: {bench, --public-only, --x} with argc 3 becomes
    // {bench, --x} with argc 2.
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  installPublicSet(publicWorkload());
  std::printf("public formats: %zu files, %d .ndb patterns with wildcards, %d .hdb hashes, %d planted\n",
              publicWorkload().files.size(), benchsupport::kPublicPatterns, benchsupport::kPublicHashes,
              publicWorkload().planted);
  add("quarix, public formats, one thread, load included", BM_QuarixPublic, 3);
  add("clamscan, public formats", BM_ClamScanPublic, 3);
  if (!publicOnly) {
    const Workload& w = workload();
    installSet(w);
    packArchives(w);
    std::printf(
        "tree: %zu files, %.1f MB, %d signatures (%d planted); zip %.1f MB, tar.gz %.1f MB, bomb %.2f MB\n",
        w.files.size(), w.bytes / 1e6, benchsupport::kEngineSignatures, benchsupport::kEngineTreePlanted,
        sizeOf(w.zip) / 1e6, sizeOf(w.tarGz) / 1e6, sizeOf(w.bomb) / 1e6);
    add("cat (read limit)", BM_Cat, 3);
    add("quarix, one thread, load included", BM_Quarix, 3);
    add("clamscan -d bench.ndb", BM_ClamScan, 3);
    add("quarix, tree.zip", BM_QuarixZip, 2);
    add("clamscan, tree.zip", BM_ClamScanZip, 2);
    add("quarix, tree.tar.gz", BM_QuarixTarGz, 2);
    add("clamscan, tree.tar.gz", BM_ClamScanTarGz, 2);
    add("quarix, 1 GB bomb (auto-stop)", BM_QuarixBomb, 3);
    add("clamscan, 1 GB bomb (its own limits)", BM_ClamScanBomb, 3);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%-22s %10s %10s %8s\n", "", "seconds", "MB/s", "found");
  // Looking up a benchmark that was filtered out or skipped adds an empty entry, whose median of 0
  // suppresses the line. MB are millions of bytes: 400,000,000 bytes in 4 s print as 100.0.
  auto line = [&](const std::string& key) {
    const double s = median(runs[key]);
    if (s > 0)
      std::printf("%-22s %10.3f %10.1f %8d\n", key.c_str(), s, sizes[key] / 1e6 / s,
                  runs[key].empty() ? 0 : runs[key].back().found);
  };
  for (const char* key : {"quarix public", "clamscan public", "cat", "quarix", "clamscan", "quarix zip",
                          "clamscan zip", "quarix tar.gz", "clamscan tar.gz", "quarix bomb", "clamscan bomb"})
    line(key);
  // Speed is the inverse of time, so clamscan's time is divided by ours: 10 s against 2 s gives
  // 5.00x.
  auto ratio = [&](const char* what, const std::string& a, const std::string& b) {
    const double x = median(runs[a]), y = median(runs[b]);
    if (x > 0 && y > 0) std::printf("ratio, %s: quarix is %.2fx the speed of clamscan\n", what, y / x);
  };
  for (const char* key : {"quarix public", "clamscan public"})
    if (const double t = median(runs[key]); t > 0)
      std::printf("%s: %.0f files per second\n", key, publicWorkload().files.size() / t);
  ratio("public formats, files per second (goal: at least 5x)", "quarix public", "clamscan public");
  ratio("plain tree (goal: at least 2x)", "quarix", "clamscan");
  ratio("tree.zip", "quarix zip", "clamscan zip");
  ratio("tree.tar.gz", "quarix tar.gz", "clamscan tar.gz");
  ratio("1 GB bomb", "quarix bomb", "clamscan bomb");
  const double cat = median(runs["cat"]), plain = median(runs["quarix"]);
  // With cat at 1 s and our engine at 4 s this prints 25%.
  if (cat > 0 && plain > 0)
    std::printf("ratio: quarix runs at %.0f%% of the read limit\n", 100 * cat / plain);
  return 0;
}
