// Property-list and keyed-archive encoding and decoding at 1k to 200k
// entries, each against Python's plistlib doing the same work on the same
// bytes in the same run. The counter "x_plistlib" is our time per operation
// divided by plistlib's (below 1: we are faster); the ratios printed at the
// end show whether the encoders' time per entry holds across the sizes.
// BM_IndexKeys finds the binary case's keys in a text index the way the
// writer does and nothing else: its own ratio is what the machine's caches
// alone make of the step from 1k entries (in cache) to 200k (in memory).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/support/RatioReport.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/plist/Plist.h"
#include "platform/value/TextIndex.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using platform::Value;
namespace plist = platform::plist;

// A settings-like dictionary: texts, integers, reals, booleans, data, dates.
Value settingsDictionary(int n) {
  std::vector<platform::Dictionary::Entry> entries;
  entries.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::string key = "key " + std::to_string(i);
    switch (i % 6) {
      case 0:
        entries.emplace_back(std::move(key), Value("value number " + std::to_string(i)));
        break;
      case 1:
        entries.emplace_back(std::move(key), Value(static_cast<std::int64_t>(i) * 1000003));
        break;
      case 2:
        entries.emplace_back(std::move(key), Value(i * 0.25));
        break;
      case 3:
        entries.emplace_back(std::move(key), Value(i % 4 == 1));
        break;
      case 4:
        entries.emplace_back(std::move(key), Value(platform::Data(16, static_cast<std::uint8_t>(i))));
        break;
      default:
        entries.emplace_back(std::move(key), Value(platform::Date{600000000.0 + i}));
        break;
    }
  }
  return platform::Dictionary::fromEntries(std::move(entries));
}

// The plain value a keyed archive of n small records holds.
Value archiveContent(int n) {
  platform::Array items;
  items.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    items.emplace_back(
        platform::Dictionary{{"name", Value("item " + std::to_string(i))}, {"size", Value(i)}});
  return Value(std::move(items));
}

const char* kPythonTimer = R"(
import plistlib, sys, time
path, op = sys.argv[1], sys.argv[2]
data = open(path, 'rb').read()
obj = plistlib.loads(data)
fmt = plistlib.FMT_XML if op.startswith('xml') else plistlib.FMT_BINARY
if op.endswith('decode'):
    f = lambda: plistlib.loads(data)
else:
    f = lambda: plistlib.dumps(obj, fmt=fmt, sort_keys=False)
best = float('inf')
for _ in range(3):
    n, t0 = 0, time.perf_counter()
    while True:
        f()
        n += 1
        t = time.perf_counter() - t0
        if t > 0.3:
            break
    best = min(best, t / n)
print(best)
)";

// Seconds per operation for plistlib on the same bytes (cached per case), or
// nothing when Python is not available.
std::optional<double> plistlibSeconds(const std::string& op, const platform::Data& bytes) {
  static std::map<std::pair<std::string, std::size_t>, double> cache;
  const auto key = std::make_pair(op, bytes.size());
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  testkit::TempDir dir;
  const auto script = dir.path() / "timer.py";
  const auto data = dir.path() / "data.plist";
  std::ofstream(script) << kPythonTimer;
  std::ofstream(data, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const std::string command = "python3 '" + script.string() + "' '" + data.string() + "' " + op;
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  double seconds = 0;
  const bool read = std::fscanf(out, "%lf", &seconds) == 1;
  if (::pclose(out) != 0 || !read) return std::nullopt;
  cache[key] = seconds;
  return seconds;
}

// Runs `work` for the benchmark and sets the ratio to plistlib's time.
template <class Work>
void measure(benchmark::State& state, const std::string& op, const platform::Data& bytes, Work work) {
  const auto anchor = plistlibSeconds(op, bytes);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) work();
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(state.iterations());
  if (anchor) state.counters["x_plistlib"] = ours / *anchor;
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_Encode(benchmark::State& state, plist::Format format) {
  const Value value = settingsDictionary(static_cast<int>(state.range(0)));
  const auto bytes = *plist::encode(value, format);
  measure(state, format == plist::Format::Xml ? "xml_encode" : "binary_encode", bytes,
          [&] { benchmark::DoNotOptimize(plist::encode(value, format)); });
}

void BM_Decode(benchmark::State& state, plist::Format format) {
  const auto bytes = *plist::encode(settingsDictionary(static_cast<int>(state.range(0))), format);
  measure(state, format == plist::Format::Xml ? "xml_decode" : "binary_decode", bytes,
          [&] { benchmark::DoNotOptimize(plist::decode(std::span<const std::uint8_t>(bytes))); });
}

void BM_ArchiveEncode(benchmark::State& state) {
  const Value content = archiveContent(static_cast<int>(state.range(0)));
  const auto bytes = *platform::KeyedArchiver::archivedData(content);
  measure(state, "binary_encode", bytes,
          [&] { benchmark::DoNotOptimize(platform::KeyedArchiver::archivedData(content)); });
}

void BM_ArchiveDecode(benchmark::State& state) {
  const auto bytes = *platform::KeyedArchiver::archivedData(archiveContent(static_cast<int>(state.range(0))));
  measure(state, "binary_decode", bytes,
          [&] { benchmark::DoNotOptimize(platform::KeyedUnarchiver::unarchivedValue(bytes)); });
}

void BM_IndexKeys(benchmark::State& state) {
  const Value value = settingsDictionary(static_cast<int>(state.range(0)));
  const platform::Dictionary& d = *value.asDictionary();
  std::vector<const std::string*> texts;
  platform::TextIndex index([&texts](std::size_t i) -> std::string_view { return *texts[i]; });
  constexpr std::size_t kBlock = 256;
  std::uint64_t hashes[kBlock];
  for (auto _ : state) {
    texts.clear();
    index.clear();
    index.reserve(d.size());
    for (std::size_t start = 0; start < d.size(); start += kBlock) {
      const std::size_t n = std::min(kBlock, d.size() - start);
      for (std::size_t k = 0; k < n; ++k) {
        hashes[k] = index.hashOf((d.begin() + long(start + k))->first);
        index.prefetch(hashes[k]);
      }
      for (std::size_t k = 0; k < n; ++k) {
        const std::string& key = (d.begin() + long(start + k))->first;
        if (index.insert(key, texts.size(), hashes[k]).second) texts.push_back(&key);
      }
    }
    benchmark::DoNotOptimize(texts.data());
  }
}

const std::int64_t kSizes[] = {1000, 10000, 100000, 200000};

}  // namespace

// Every case at every size; for the encoders, the time per entry at each size
// over that at the smallest (1 means linear).
int main(int argc, char** argv) {
  using Case = void (*)(benchmark::State&);
  const std::pair<const char*, Case> cases[] = {
      {"BM_Encode/xml", [](benchmark::State& s) { BM_Encode(s, plist::Format::Xml); }},
      {"BM_Decode/xml", [](benchmark::State& s) { BM_Decode(s, plist::Format::Xml); }},
      {"BM_Encode/binary", [](benchmark::State& s) { BM_Encode(s, plist::Format::Binary); }},
      {"BM_Decode/binary", [](benchmark::State& s) { BM_Decode(s, plist::Format::Binary); }},
      {"BM_ArchiveEncode", BM_ArchiveEncode},
      {"BM_ArchiveDecode", BM_ArchiveDecode},
      {"BM_IndexKeys", BM_IndexKeys},
  };
  std::vector<benchsupport::Ratio> ratios;
  // The encoders run in rounds, every size once per round, and each size is
  // compared with the smallest of its own round: a machine whose caches and
  // clock drift between runs moves all sizes of a round together.
  const int rounds = benchsupport::roundsFromEnvironment("BENCH_PLIST_ROUNDS", 5);
  for (const auto& [name, run] : cases) {
    const bool encoder = std::string_view(name).find("Encode") != std::string_view::npos ||
                         std::string_view(name) == "BM_IndexKeys";
    for (int round = 0; round < (encoder ? rounds : 1); ++round)
      for (auto size : kSizes)
        benchmark::RegisterBenchmark(name, run)->Arg(size)->Unit(benchmark::kMillisecond);
    if (!encoder) continue;
    const std::string smallest = std::string(name) + "/" + std::to_string(kSizes[0]);
    for (auto size : kSizes) {
      if (size == kSizes[0]) continue;
      ratios.push_back({std::string(name) + "/" + std::to_string(size), smallest,
                        static_cast<double>(kSizes[0]) / static_cast<double>(size),
                        "per entry (processor time)", benchsupport::Ratio::Clock::Cpu});
    }
  }
  return benchsupport::runWithRatios(argc, argv, ratios);
}
