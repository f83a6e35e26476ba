// On-access pieces against the least their work can cost, in the same run:
//  - clean-cache lookups and insertions from 1 and 8 threads, against plain
//    32-byte reads and writes of the same digests' first slots in a table of
//    the same size (what the guard, the second slot and the counters add to
//    the memory traffic);
//  - saving and loading a full table (10 MiB), against writing and reading
//    a file of the same size;
//  - isFileExcluded with 0, 100 and 1000 patterns, against one match_path.
// Prints the ratios after the table.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/RatioReport.h"
#include "platform/core/SystemPath.h"
#include "scanserver/cleancache/QMECleanCache.h"
#include "scanserver/exclusions/QMEExclusions.h"
#include "scanserver/matchpath/MatchPath.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

constexpr std::size_t kSlots = QMECleanCache::kCacheSize;

// A xorshift generator: each number follows from the state alone, so a fixed seed gives the same
// digests on each run. The seed must not be zero, because zero shifts and xors to zero and the
// sequence would stay there.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// Setting the low bit keeps each of the four words from being zero, so a digest cannot equal a
// slot of the plain table that is still zero from its creation.
cleancache_hash digestFrom(Random& random) {
  cleancache_hash hash;
  for (int w = 0; w < 4; ++w) {
    const std::uint64_t word = random.next() | 1;
    std::memcpy(hash.digest + 8 * w, &word, 8);
  }
  return hash;
}

// Shared by every benchmark and thread; filled before the benchmarks run.
struct Shared {
  std::unique_ptr<QMECleanCache> cache =
      std::make_unique<QMECleanCache>(std::weak_ptr<QMEQaviVersionInfoProvider>());
  std::vector<cleancache_hash> members;  // in the cache
  // Four words to a slot: slot 10 is words 40 to 43. They are atomic because several threads use
  // them at once; a slot mixed from two writers does no harm in an anchor.
  std::unique_ptr<std::atomic<std::uint64_t>[]> plain =
      std::make_unique<std::atomic<std::uint64_t>[]>(kSlots * 4);
};
Shared* shared;

// The same digests in the same order as the lookups, each compared with a
// plain copy of its first slot.
void BM_PlainSlotRead(benchmark::State& state) {
  const auto& members = shared->members;
  // Threads start 7919 members apart. The remainder is taken only after the first read, so the
  // start itself must be in range: thread 7 begins at 55433 and needs more members than that.
  std::size_t at = static_cast<std::size_t>(state.thread_index()) * 7919;
  std::size_t hits = 0;
  for (auto _ : state) {
    std::uint32_t first;
    std::memcpy(&first, members[at].digest, 4);
    const std::size_t slot = first % kSlots;
    std::uint64_t words[4];
    for (int w = 0; w < 4; ++w) words[w] = shared->plain[slot * 4 + w].load(std::memory_order_relaxed);
    hits += std::memcmp(words, members[at].digest, 32) == 0;
    // The long stride puts successive digests far apart in memory. As 104729 is prime, it passes
    // through all members before repeating, unless their number is a multiple of it.
    at = (at + 104729) % members.size();
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainSlotRead)->Threads(1)->Threads(8)->UseRealTime();

void BM_CacheLookup(benchmark::State& state) {
  const auto& members = shared->members;
  std::size_t at = static_cast<std::size_t>(state.thread_index()) * 7919;
  std::size_t hits = 0;
  for (auto _ : state) {
    // Same start and stride as the plain read, so both look at the same digests. BM_CacheInsert is
    // registered later, so in the default order its digests have not yet pushed members out.
    hits += shared->cache->isFileClean(members[at]);
    at = (at + 104729) % members.size();
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheLookup)->Threads(1)->Threads(8)->UseRealTime();

void BM_PlainSlotWrite(benchmark::State& state) {
  Random random{0xC2B2AE3D27D4EB4Full + static_cast<std::uint64_t>(state.thread_index())};
  for (auto _ : state) {
    // Making the digest is timed here and in BM_CacheInsert alike, so its cost is in both sides of
    // the ratio.
    const auto hash = digestFrom(random);
    std::uint32_t first;
    std::memcpy(&first, hash.digest, 4);
    const std::size_t slot = first % kSlots;
    for (int w = 0; w < 4; ++w) {
      std::uint64_t word;
      std::memcpy(&word, hash.digest + 8 * w, 8);
      shared->plain[slot * 4 + w].store(word, std::memory_order_relaxed);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainSlotWrite)->Threads(1)->Threads(8)->UseRealTime();

// New digests each time: the table is full, so most replace an occupant.
void BM_CacheInsert(benchmark::State& state) {
  Random random{0x165667B19E3779F9ull + static_cast<std::uint64_t>(state.thread_index())};
  for (auto _ : state) shared->cache->fileIsClean(digestFrom(random));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheInsert)->Threads(1)->Threads(8)->UseRealTime();

// A full table: every slot holds a digest.
std::unique_ptr<QMECleanCache> fullTable() {
  auto cache = std::make_unique<QMECleanCache>(std::weak_ptr<QMEQaviVersionInfoProvider>());
  Random random{42};
  for (std::uint32_t slot = 0; slot < kSlots; ++slot) {
    auto hash = digestFrom(random);
    // The first two 32-bit words both become the slot number, so either one, modulo the table
    // size, gives this slot: 5 gives slot 5. The last 24 bytes stay non-zero, so even the digest
    // for slot 0 is not all zeros.
    std::memcpy(hash.digest, &slot, 4);
    std::memcpy(hash.digest + 4, &slot, 4);
    cache->fileIsClean(hash);
  }
  return cache;
}

std::string cachePath() { return platform::systemPath("/Library/Caches/com.quarix.qav/cache.dat"); }
const std::uint8_t kConfigHash[32] = {};

void BM_SaveFullTable(benchmark::State& state) {
  const auto cache = fullTable();
  for (auto _ : state) cache->saveToFile(cachePath(), 0x1B, kConfigHash);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSlots * 32));
}
BENCHMARK(BM_SaveFullTable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadFullTable(benchmark::State& state) {
  const auto full = fullTable();
  QMECleanCache cache{std::weak_ptr<QMEQaviVersionInfoProvider>()};
  std::uint32_t mask = 0;
  std::uint8_t hash[32];
  for (auto _ : state) {
    // Saving anew and purging happen off the clock, so each load starts from a fresh file and an
    // empty table.
    state.PauseTiming();
    full->saveToFile(cachePath(), 0x1B, kConfigHash);
    cache.purge();
    state.ResumeTiming();
    cache.loadFromFile(cachePath(), &mask, hash);
  }
  if (cache.entries() != kSlots) state.SkipWithError("the table was not loaded whole");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSlots * 32));
}
BENCHMARK(BM_LoadFullTable)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 128 bytes come on top of the table's 32 per slot; the byte rates count the slots only, for
// the anchors as for the cache.
std::vector<std::uint8_t> fileBytes() { return std::vector<std::uint8_t>(128 + kSlots * 32, 0x5a); }

void BM_PlainFileWrite(benchmark::State& state) {
  const auto bytes = fileBytes();
  const auto path = cachePath() + ".plain";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      state.SkipWithError("write failed");
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSlots * 32));
}
BENCHMARK(BM_PlainFileWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainFileRead(benchmark::State& state) {
  auto bytes = fileBytes();
  const auto path = cachePath() + ".plain";
  for (auto _ : state) {
    state.PauseTiming();
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || ::write(out, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      state.SkipWithError("write failed");
    ::close(out);
    state.ResumeTiming();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t got = 0;
    // Reads in pieces of at most 4096 bytes: for a 10 MiB table, 2560 full ones and one of 128.
    // Once the buffer is full the request is for 0 bytes, read returns 0 and the loop ends; an
    // error ends it too.
    for (ssize_t n;
         (n = ::read(fd, bytes.data() + got, std::min<std::size_t>(4096, bytes.size() - got))) > 0;)
      got += static_cast<std::size_t>(n);
    ::close(fd);
    ::unlink(path.c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSlots * 32));
}
BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr const char* kPath = "/Users/me/Documents/Reports/2026/q4/report-final.pdf";

std::string patternNumber(std::int64_t i) { return "/Users/*/Projects/p" + std::to_string(i) + "/"; }

void BM_MatchPathOnce(benchmark::State& state) {
  const auto pattern = patternNumber(7);
  int matched = 0;
  for (auto _ : state) matched += match_path(kPath, pattern.c_str(), 0);
  benchmark::DoNotOptimize(matched);
}
BENCHMARK(BM_MatchPathOnce);

void BM_IsFileExcluded(benchmark::State& state) {
  QMEExclusions::List patterns;
  for (std::int64_t i = 0; i < state.range(0); ++i) patterns.push_back(patternNumber(i));
  QMEExclusions set;
  set.setM_exclusions(patterns);
  int excluded = 0;
  // With no match to stop at, the whole set has to be ruled out. Trying the patterns one by one
  // would cost about 1000 times BM_MatchPathOnce at 1000 patterns.
  for (auto _ : state) excluded += set.isFileExcluded(kPath);
  benchmark::DoNotOptimize(excluded);
  if (excluded) state.SkipWithError("the path should not be excluded");
}
BENCHMARK(BM_IsFileExcluded)->Arg(0)->Arg(100)->Arg(1000);

}  // namespace

int main(int argc, char** argv) {
  testkit::SandboxRoot root;
  root.makeDir("/Library/Caches/com.quarix.qav");
  Shared state;
  Random random{7};
  // Half as many digests as slots, put in both tables, so that the lookup and its anchor work on
  // the same data. Where two members share a slot, the plain table keeps the later one.
  for (std::size_t i = 0; i < kSlots / 2; ++i) {
    state.members.push_back(digestFrom(random));
    state.cache->fileIsClean(state.members.back());
    std::uint32_t first;
    std::memcpy(&first, state.members.back().digest, 4);
    for (int w = 0; w < 4; ++w) {
      std::uint64_t word;
      std::memcpy(&word, state.members.back().digest + 8 * w, 8);
      state.plain[(first % kSlots) * 4 + w].store(word);
    }
  }
  shared = &state;
  // These names must be the ones the library builds from the registrations: UseRealTime adds
  // /real_time, Threads(8) adds /threads:8 and Arg(100) adds /100. Changing a registration means
  // changing its name here.
  return benchsupport::runWithRatios(
      argc, argv,
      {{"BM_CacheLookup/real_time/threads:1", "BM_PlainSlotRead/real_time/threads:1"},
       {"BM_CacheLookup/real_time/threads:8", "BM_PlainSlotRead/real_time/threads:8"},
       {"BM_CacheInsert/real_time/threads:1", "BM_PlainSlotWrite/real_time/threads:1"},
       {"BM_CacheInsert/real_time/threads:8", "BM_PlainSlotWrite/real_time/threads:8"},
       {"BM_SaveFullTable/real_time", "BM_PlainFileWrite/real_time"},
       {"BM_LoadFullTable/real_time", "BM_PlainFileRead/real_time"},
       {"BM_IsFileExcluded/0", "BM_MatchPathOnce"},
       {"BM_IsFileExcluded/100", "BM_MatchPathOnce"},
       {"BM_IsFileExcluded/1000", "BM_MatchPathOnce"}});
}
