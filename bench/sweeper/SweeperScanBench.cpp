// The scan agent's road, part two: stored scans run by QuarixSweeper through
// QuarixInspectd (our engine with the engine benchmarks' 2000 signatures),
// against clamscan with the same signatures as an .ndb file, and cat as the
// read floor. Each run is processes of its own, so load is included: the
// agent's start, the scan's loading and walk, clamscan's signature load.
//
// Two workloads: the engine benchmarks' tree (490 files, about 400 MB) and
// 10,000 files of 4 KB. First one scan thread (one agent, one clamscan), then
// all cores: one agent and one clamscan per core, each over an equal share.
//
// Set QUARIX_BENCH_DIR to keep the generated files between runs.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/EngineWorkload.h"
#include "foundation/scandefinition/ScanItem.h"
#include "foundation/scandefinition/ScanObject.h"
#include "foundation/scandefinition/ScanOptions.h"
#include "platform/system/Spawn.h"
#include "scanserver/inspectd/ScanDaemonTestSupport.h"

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr int kSmallFiles = 10000;
constexpr int kSmallFolders = 100;
constexpr std::size_t kSmallSize = 4096;
constexpr int kSmallPlanted = 10;

// What the tools are run over. The cases in main point into `tree` and `small`, so this has to
// outlive the benchmarks.
struct Workload {
  fs::path base;
  fs::path ndb;
  std::string signatures;  // ours
  fs::path treeFolder, smallFolder;
  benchsupport::FileSet tree, small;
};

// Built on the first call and shared by later ones. The patterns are drawn first from a generator
// with a fixed seed, so they are the same in each run of the program, and files kept in the folder
// still hold patterns that are in the list.
Workload& workload() {
  static Workload w = [] {
    Workload w;
    const char* keep = std::getenv("QUARIX_BENCH_DIR");
    // An empty variable counts as unset.
    w.base = keep && *keep ? fs::path(keep) : fs::temp_directory_path() / "quarix-sweeper-bench";
    w.ndb = w.base / "bench.ndb";
    w.treeFolder = w.base / "tree";
    w.smallFolder = w.base / "small";
    std::mt19937_64 random(benchsupport::kEngineSeed);
    const auto set = benchsupport::makeSignatureSet(benchsupport::kEngineSignatures, random);
    fs::create_directories(w.base);
    std::ofstream(w.ndb) << set.ndb;
    w.signatures = set.ours;
    w.tree = benchsupport::makeEngineTree(w.treeFolder, set, random);
    for (int i = 0; i < kSmallFiles; ++i) {
      const fs::path folder = w.smallFolder / ("folder" + std::to_string(i % kSmallFolders));
      fs::create_directories(folder);
      const fs::path path = folder / ("file" + std::to_string(i) + ".bin");
      // 10000 / 10 is 1000, so files 7, 1007 and on to 9007 carry a pattern: ten in all. File 1007
      // takes number 1007 * 131 % 2000 = 1917.
      const bool plant = i % (kSmallFiles / kSmallPlanted) == 7;
      benchsupport::writeRandomFile(path, kSmallSize, random,
                                    plant ? set.patterns[(i * 131) % set.patterns.size()] : std::string());
      w.small.files.push_back(path);
      w.small.bytes += kSmallSize;
    }
    return w;
  }();
  return w;
}

// The daemons a stored scan needs, in a sandbox of their own: the
// configuration daemon, the scan daemon with our engine and the bench's
// signatures, the outside services' stand-ins and the kernel extension's
// simulator.
class Daemons : public inspectdtest::ScanDaemonTest {
 public:
  // GoogleTest leaves this pure virtual; without a body main could not create the fixture as a
  // plain object.
  void TestBody() override {}

  // Puts the engine and its signature list in place before the scan daemon starts, and opens the
  // settings client last. False means a fixture step failed.
  bool start(const std::string& signatures) {
    installEngine(false);
    enginefixture::installTestSet(root, [&](vdl::CompileOptions& options) {
      options.lists = {{"bench.vdb", signatures}};
    });
    startServices(true);
    // A fatal assertion in a fixture helper only returns from that helper, so the failure has to
    // be asked for here before going on.
    if (HasFatalFailure()) return false;
    startScanDaemon(true);
    scans = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);
    return !HasFatalFailure();
  }

  // A User scan of the items for this user, as the user-interface server
  // stores it; threats are only logged, so every run sees the same files.
  bool storeScan(const std::string& id, const std::vector<fs::path>& items) {
    auto scan = foundation::ScanObject::make();
    scan->setScanIdentifier(id);
    scan->setScanName("Bench " + id);
    scan->setScanOwnerUID(::geteuid());
    scan->setScanGroupType(foundation::kScanObjectGroupTypeUser);
    std::vector<std::shared_ptr<foundation::ScanItem>> scanItems;
    for (const auto& item : items) scanItems.push_back(foundation::ScanItem::make(item.string()));
    scan->setScanItems(scanItems);
    scan->setScanOptions(Dictionary{
        {std::string(foundation::scanThreatAction), Value(std::string(foundation::scanThreatActionLog))}});
    // The agent is started with the identifier alone, so this waits until the record can be read
    // back under it.
    scans->setObject(Value(*foundation::scanObjectArchive(*scan)), "Scan", Value(inspectdtest::kSender));
    return testkit::eventually([&] { return scans->objectForKey(id).isDictionary(); });
  }

  // Reads the count from the record named after the scan with "-results" added. Gives -1 when that
  // record or its count is missing, which keeps "no result" apart from a scan of zero files.
  std::int64_t filesScanned(const std::string& id) {
    const Value record = scans->objectForKey(id + "-results");
    const Value* count = record.isDictionary() ? record.find("filesscanned") : nullptr;
    return count ? count->int64Value() : -1;
  }

  // Empty until `start` has got past its daemons; the two methods above need it.
  std::shared_ptr<QAVGlobalSettingsClient> scans;
};

// Borrowed from main, which sets it before the benchmarks run and clears it afterwards.
// `benchAgents` uses it without a check.
Daemons* daemons = nullptr;

// `complete` turns false when a program could not start, did not exit in time or reported an
// error; the seconds are then not used.
struct Run {
  double seconds = 0;
  bool complete = true;
};

// Starts every program at once and waits for the last to end.
Run runAll(const std::vector<platform::SpawnOptions>& programs) {
  Run run;
  const auto start = std::chrono::steady_clock::now();
  std::vector<platform::ChildProcess> children;
  for (const auto& options : programs) {
    auto child = platform::ChildProcess::spawn(options);
    if (!child) {
      // Goes on with the rest, so that the programs already started are still waited for below.
      run.complete = false;
      continue;
    }
    children.push_back(std::move(*child));
  }
  for (auto& child : children) {
    // Reads and drops the output until it ends; a child whose pipe stays full would block and
    // never exit.
    if (child.stdoutFd() >= 0)
      while (child.readStdoutLine(std::chrono::minutes(10))) {
      }
    const auto status = child.wait(std::chrono::minutes(10));
    // clamscan answers 1 when it found something.
    if (!status || !status->exited || status->code > 1) run.complete = false;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

// `quiet` pipes the program's output, which `runAll` reads and throws away.
platform::SpawnOptions program(const std::string& path, std::vector<std::string> arguments, bool quiet) {
  platform::SpawnOptions options;
  options.path = path;
  options.arguments = std::move(arguments);
  options.pipeStdout = quiet;
  return options;
}

// Equal shares of the files, round robin (sizes grow along the tree).
std::vector<std::vector<fs::path>> shares(const std::vector<fs::path>& files, std::size_t count) {
  // With 490 files and 8 parts, part 0 gets files 0, 8, 16 and so on. Parts 0 and 1 hold 62 files,
  // the others 61, and each has small and large ones. `count` must not be 0.
  std::vector<std::vector<fs::path>> parts(count);
  for (std::size_t i = 0; i < files.size(); ++i) parts[i % count].push_back(files[i]);
  return parts;
}

struct Case {
  std::string name;  // "tree", "small"
  const benchsupport::FileSet* files;
  fs::path folder;
  std::size_t processes;  // 1, or one per core
};

// The items of each process: the whole folder for one, else the shares.
std::vector<std::vector<fs::path>> itemsOf(const Case& c) {
  // A single process walks the folder itself; several get lists of files, since the folder cannot
  // be split evenly by name.
  if (c.processes == 1) return {{c.folder}};
  return shares(c.files->files, c.processes);
}

// Filled by `measure` and read by `report` after the benchmarks, both under the names `key` makes.
// A timing is the wall time of one complete iteration.
std::map<std::string, std::vector<double>> timings;
std::map<std::string, std::pair<std::size_t, std::uint64_t>> amounts;  // files, bytes

// For example "quarix tree x8". The tool names passed to `measure` must be those `report` lists,
// or their rows stay out of the table.
std::string key(const Case& c, const std::string& tool) {
  return tool + " " + c.name + " x" + std::to_string(c.processes);
}

// Each iteration starts all the programs afresh and hands their wall time to the benchmark as
// manual time. An iteration that is incomplete or fails `check` ends the benchmark without being
// recorded, so a scan that stopped early cannot pass for a fast one.
void measure(benchmark::State& state, const Case& c, const std::string& tool,
             const std::vector<platform::SpawnOptions>& programs, const std::function<bool()>& check = {}) {
  const std::string name = key(c, tool);
  amounts[name] = {c.files->files.size(), c.files->bytes};
  for (auto _ : state) {
    const Run run = runAll(programs);
    // The check runs after the clock has stopped, so reading results back costs no measured time.
    if (!run.complete || (check && !check())) {
      state.SkipWithError("a run did not finish its work");
      break;
    }
    state.SetIterationTime(run.seconds);
    timings[name].push_back(run.seconds);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.files->files.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.files->bytes));
}

// Stores one scan per process before timing begins, then starts an agent for each identifier. The
// identifier holds the case, the number of processes and the index, as in "bench-small-8-3", so
// the cases do not overwrite each other's scans.
void benchAgents(benchmark::State& state, Case c) {
  const auto items = itemsOf(c);
  std::vector<std::string> ids;
  std::vector<platform::SpawnOptions> programs;
  for (std::size_t i = 0; i < items.size(); ++i) {
    ids.push_back("bench-" + c.name + "-" + std::to_string(items.size()) + "-" + std::to_string(i));
    if (!daemons->storeScan(ids.back(), items[i])) {
      state.SkipWithError("the scan was not stored");
      return;
    }
    programs.push_back(program(QUARIX_SWEEPER_PATH, {ids.back()}, false));
  }
  const auto expected = static_cast<std::int64_t>(c.files->files.size());
  // The agents' counts must add up to the whole file set. An agent without a result adds 0, not
  // -1, so it shows as files missing from the sum.
  measure(state, c, "quarix", programs, [&] {
    std::int64_t scanned = 0;
    for (const auto& id : ids) scanned += std::max<std::int64_t>(0, daemons->filesScanned(id));
    return scanned == expected;
  });
}

void benchClamscan(benchmark::State& state, Case c) {
  if (!fs::exists("/usr/bin/clamscan")) {
    state.SkipWithError("clamscan is not installed (apt-get install clamav)");
    return;
  }
  std::vector<platform::SpawnOptions> programs;
  for (const auto& share : itemsOf(c)) {
    // `-d` makes clamscan load the bench's list in place of its installed database, `-r` lets it
    // walk the folder of the one-process case, and `-i` keeps it from printing a line for each
    // clean file.
    std::vector<std::string> arguments = {"--no-summary", "-r", "-i", "-d", workload().ndb.string()};
    for (const auto& item : share) arguments.push_back(item.string());
    programs.push_back(program("/usr/bin/clamscan", std::move(arguments), true));
  }
  measure(state, c, "clamscan", programs);
}

void benchCat(benchmark::State& state, Case c) {
  std::vector<platform::SpawnOptions> programs;
  // Shares even for one process: cat cannot walk a folder, so it needs the files by name.
  for (const auto& share : shares(c.files->files, c.processes)) {
    // The last "sh" becomes $0, so the files start at $1 and "$@" passes them all. `exec` puts cat
    // in the shell's place, so no extra process waits beside it.
    std::vector<std::string> arguments = {"-c", "exec cat \"$@\" > /dev/null", "sh"};
    for (const auto& file : share) arguments.push_back(file.string());
    programs.push_back(program("/bin/sh", std::move(arguments), false));
  }
  measure(state, c, "cat", programs);
}

// Sorts its own copy. An even count gives the upper of the middle two, so 2.0 and 3.0 give 3.0. No
// values give 0, which `report` takes as not measured.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Prints a table of medians, then the ratios. A tool that was skipped or filtered out has no
// timings, so its row and the ratios that need it are left out.
void report(const std::vector<Case>& cases) {
  std::printf("\n%-22s %10s %12s %10s\n", "", "seconds", "files/s", "MB/s");
  for (const auto& c : cases)
    for (const char* tool : {"cat", "quarix", "clamscan"}) {
      const std::string name = key(c, tool);
      const double s = median(timings[name]);
      if (s > 0)
        std::printf("%-22s %10.3f %12.0f %10.1f\n", name.c_str(), s, amounts[name].first / s,
                    amounts[name].second / 1e6 / s);
    }
  // Both tools cover the same files, so the inverse of the times is the ratio of their speeds: 6 s
  // for clamscan and 2 s for ours print 3.00x. With cat at 1 s, ours runs at 50% of the floor.
  for (const auto& c : cases) {
    const double ours = median(timings[key(c, "quarix")]);
    const double theirs = median(timings[key(c, "clamscan")]);
    const double floor = median(timings[key(c, "cat")]);
    const std::string what = c.name + ", " + std::to_string(c.processes) + " scan thread" +
                             (c.processes == 1 ? " (goal: at least 2x)" : "s");
    if (ours > 0 && theirs > 0)
      std::printf("ratio, %s: quarix scans %.2fx the files per second of clamscan\n", what.c_str(), theirs / ours);
    if (ours > 0 && floor > 0)
      std::printf("ratio, %s: quarix runs at %.0f%% of the read floor\n", what.c_str(), 100 * floor / ours);
  }
}

}  // namespace

// The files and signatures are made first, since the daemons need the list; the cases are
// registered once both exist, and the report comes after the last benchmark has filled the
// timings.
int main(int argc, char** argv) {
  const Workload& w = workload();
  std::printf("tree: %zu files, %.1f MB; small: %zu files of %zu bytes; %d signatures\n", w.tree.files.size(),
              w.tree.bytes / 1e6, w.small.files.size(), kSmallSize, benchsupport::kEngineSignatures);
  Daemons rig;
  if (!rig.start(w.signatures)) {
    std::fprintf(stderr, "the daemons did not start\n");
    return 1;
  }
  daemons = &rig;
  // `hardware_concurrency` may answer 0 when it cannot tell, and a case needs at least one
  // process.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<Case> cases;
  for (std::size_t processes : {std::size_t{1}, cores}) {
    cases.push_back({"tree", &w.tree, w.treeFolder, processes});
    cases.push_back({"small", &w.small, w.smallFolder, processes});
  }
  for (const auto& c : cases) {
    const std::string suffix = c.name + "/x" + std::to_string(c.processes);
    // With three runs the reported median is the middle one; with two it is the slower.
    const int iterations = c.processes == 1 ? 3 : 2;
    using Bench = void (*)(benchmark::State&, Case);
    // Benchmarks run in the order they are registered, so cat has read a case's files before
    // either scanner is timed on them.
    const std::pair<const char*, Bench> tools[] = {
        {"cat", benchCat}, {"quarix", benchAgents}, {"clamscan", benchClamscan}};
    for (const auto& [tool, fn] : tools)
      benchmark::RegisterBenchmark((std::string(tool) + "/" + suffix).c_str(), fn, c)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(iterations);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report(cases);
  // `rig` is destroyed when main returns, so the pointer is cleared before that.
  daemons = nullptr;
  return 0;
}
