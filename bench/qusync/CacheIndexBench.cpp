// Indexing a cache folder of 10,000 files (100 folders of 100 files of 1 KiB)
// a second time, nothing changed since the first: the index is read, every
// file is asked its size and time, and none is read again. The anchor walks
// the same folder with one stat per entry. Goal: at most 2x the anchor.
// QUARIX_QUSYNC_BENCH_FILES changes the number of files.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/support/RatioReport.h"
#include "updatelib/QU/FileCache.h"
#include "updatelib/QU/Handle.h"

namespace {

namespace fs = std::filesystem;

struct Cache {
  fs::path dir;
  fs::path cache;
  QU::Handle session;

  Cache() {
    const char* root = std::getenv("TMPDIR");
    std::string pattern = std::string(root != nullptr ? root : "/tmp") + "/quarix-bench-qusync-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir = pattern;
    cache = dir / "cache";
    const char* count = std::getenv("QUARIX_QUSYNC_BENCH_FILES");
    const long files = count != nullptr ? std::strtol(count, nullptr, 10) : 10000;
    const std::string content(1024, 'c');
    for (long i = 0; i < files; ++i) {
      const fs::path folder = cache / ("d" + std::to_string(i / 100));
      if (i % 100 == 0) fs::create_directories(folder);
      std::ofstream(folder / ("f" + std::to_string(i)), std::ios::binary) << content << i;
    }
    fs::create_directories(dir / "repository" / "catalogue");
    session.setLocalRepository((dir / "repository").string());
    session.addCache(cache.string());
    QU::initCache(session);  // the first indexing reads every file
    QU::cleanupCache(session);
  }
  ~Cache() {
    std::error_code error;
    fs::remove_all(dir, error);
  }
};

Cache& cache() {
  static Cache shared;
  return shared;
}

void BM_StatWalk(benchmark::State& state) {
  Cache& c = cache();
  for (auto _ : state) {
    std::size_t seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(c.cache)) {
      struct stat status {};
      if (::stat(entry.path().c_str(), &status) == 0) ++seen;
    }
    benchmark::DoNotOptimize(seen);
  }
}
BENCHMARK(BM_StatWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexAgain(benchmark::State& state) {
  Cache& c = cache();
  for (auto _ : state) {
    QU::initCache(c.session);
    benchmark::DoNotOptimize(c.session.caches().size());
  }
}
BENCHMARK(BM_IndexAgain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return benchsupport::runWithRatios(argc, argv, {{"BM_IndexAgain/real_time", "BM_StatWalk/real_time"}});
}
