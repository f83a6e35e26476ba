// The scan agent's counting walk over a tree of 100,000 files against
// `find -type f` over the same tree, both with a warm cache: the walk's time
// as a multiple of find's.

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/RatioReport.h"
#include "platform/system/Spawn.h"
#include "scanagent/ScanAgent/ItemWalker.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

// The tree, made once: 100 folders of 1,000 small files.
struct Tree {
  testkit::TempDir dir{"quarix-bench-sweeper"};
  Tree() {
    for (int f = 0; f < kFolders; ++f) {
      const auto folder = dir.path() / ("folder" + std::to_string(f));
      std::filesystem::create_directories(folder);
      for (int i = 0; i < kFilesPerFolder; ++i) std::ofstream(folder / ("file" + std::to_string(i))) << i;
    }
  }
};

Tree& tree() {
  static Tree shared;
  return shared;
}

// Counts, as the counting thread does.
class Counter : public scanagent::WalkTarget {
 public:
  bool shouldShutdown() const override { return false; }
  void file(const scanagent::WalkedFile&) override { ++count; }
  std::uint64_t count = 0;
};

void BM_CountingWalk(benchmark::State& state) {
  const std::string top = tree().dir.path().string();
  const scanagent::ItemWalker walker({});
  for (auto _ : state) {
    Counter counter;
    walker.walkItems({top}, counter);
    if (counter.count != kFolders * kFilesPerFolder) state.SkipWithError("the walk missed files");
    benchmark::DoNotOptimize(counter.count);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_CountingWalk)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FindTypeF(benchmark::State& state) {
  const std::string top = tree().dir.path().string();
  for (auto _ : state) {
    const auto result = platform::runCommand("/usr/bin/find", {top, "-type", "f"});
    if (!result.started || !result.status.success()) state.SkipWithError("find failed");
    benchmark::DoNotOptimize(result.standardOutput.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_FindTypeF)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tree();  // made before either runs; the first iterations warm the cache
  return benchsupport::runWithRatios(argc, argv, {{"BM_CountingWalk/real_time", "BM_FindTypeF/real_time"}});
}
