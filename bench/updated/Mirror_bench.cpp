// The mirror road against the loopback HTTP server stand-in (a real
// process), each beside the curl program fetching the same files in the same
// run:
//   - a first run of 200 MB (four large files, 10,000 small ones) against
//     curl fetching those files;
//   - a run with nothing changed against curl fetching the catalogue alone
//     (counters: bytes fetched, the catalogue only; payload bytes 0);
//   - 10,000 files of 64 KiB with 1% changed against curl fetching the
//     changed files (counter: bytes fetched over the changed bytes, the
//     catalogue included);
//   - a run stopped halfway, then resumed (counter: bytes the resumed run
//     fetched over the bytes still missing).
// QUARIX_BENCH_MIRROR_SCALE (default 1) scales the file counts and sizes
// down for a small disk.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "bench/support/RatioReport.h"
#include "platform/core/SystemPath.h"
#include "platform/system/Spawn.h"
#include "testing/httpserver/HttpServerProcess.h"
#include "testing/mirrorbuilder/MirrorBuilder.h"
#include "testing/testkit/SandboxRoot.h"
#include "updated/mirror/MirrorRoad.h"

namespace {

namespace fs = std::filesystem;
namespace fp = frprotocol;
using namespace refresh::mirror;

// The same id goes into the published catalogues and into the MirrorProduct of each run, so both
// sides change together when it changes here.
constexpr const char* kProduct = "{1A1B1C1D-2222-4333-8444-555555555555}";
constexpr const char* kCatalog = "qau.cid";

// Only values above 0 and up to 1 count. Anything else gives full size, including text that atof
// reads as 0: "abc" and "2" both yield 1.0.
double scale() {
  const char* given = std::getenv("QUARIX_BENCH_MIRROR_SCALE");
  const double value = given ? std::atof(given) : 1.0;
  return value > 0 && value <= 1 ? value : 1.0;
}

// The product is truncated but never drops below 1, so at least one file of at least one byte
// remains: at scale 0.5, 10,000 becomes 5,000, and at 0.00001 it is 0.1, cut to 0 and raised to 1.
std::size_t scaled(double count) { return std::max<std::size_t>(1, static_cast<std::size_t>(count * scale())); }

void writeRandom(const fs::path& path, std::size_t size, std::mt19937_64& random) {
  fs::create_directories(path.parent_path());
  // The block is rounded up to whole 8-byte words while only size bytes are written: 2,001 bytes
  // would need 251 words (2,008 bytes) and leave the last 7 unused.
  std::vector<std::uint64_t> block((size + 7) / 8);
  for (auto& word : block) word = random();
  // The stream is a temporary, so the file is closed when this statement ends and a later
  // publish() reads it complete.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(size));
}

class Context : public refresh::WorkerContext {
 public:
  // Keeps the figures of the latest downloading status, overwriting rather than adding, so after a
  // run they hold the last progress reported. The answer turns true only while downloading and
  // past the limit: with stopAfterFiles at 50, file 51 is the first to give true. A limit of 0
  // never does.
  bool update(const fp::FRStatusRecord* status) override {
    if (status == nullptr) return false;
    if (status->state == fp::kFRStateDownloading) {
      payloadBytes = status->information.download.current;
      files = status->information.download.file;
    }
    return stopAfterFiles != 0 && status->state == fp::kFRStateDownloading && files > stopAfterFiles;
  }
  // Constantly false, which leaves the answer of update() as this context's only way to end a run
  // early.
  bool stopRequested() const override { return false; }
  std::uint64_t payloadBytes = 0;
  std::uint32_t files = 0;
  std::uint32_t stopAfterFiles = 0;
};

// Stands in for the real installation: it marks the record updated and does no other work, so the
// timings cover the mirror road without the cost of installing anything.
class Installed : public Installation {
 public:
  int install(fp::FRStatusRecord& record) override {
    record.state = fp::kFRStateUpdated;
    return 1;
  }
};

struct Workload {
  // Members are built in this order and destroyed in reverse. The sandbox therefore exists before
  // systemPath() is called for cache, and the server process goes away before the folder it
  // serves.
  testkit::SandboxRoot root;
  testkit::TempDir served{"quarix-bench-mirror"};
  std::unique_ptr<httpserver::HttpServerProcess> server;
  fs::path cache = platform::systemPath("/Library/Caches/com.quarix.qau");
  std::uint64_t fullBytes = 0;
  std::vector<std::string> fullFiles;
  std::vector<std::string> changedFiles[2];  // of the 1% trees A and B
  std::uint64_t changedBytes[2] = {0, 0};

  Workload() {
    // The fixed seed gives the same file contents in every process run at the same scale.
    std::mt19937_64 random(42);
    // 200 MB: four large files and 10,000 small ones.
    const fs::path full = served.path() / "full";
    for (int i = 0; i < 4; ++i) writeRandom(full / ("large" + std::to_string(i) + ".bin"), scaled(45e6), random);
    for (std::size_t i = 0; i < scaled(10000); ++i)
      writeRandom(full / ("small/" + std::to_string(i % 100) + "/" + std::to_string(i) + ".dat"), 2000, random);
    // The catalogue describes the folder as it stands, so it is written after the last payload
    // file.
    publish(full);
    for (const auto& entry : fs::recursive_directory_iterator(full))
      if (entry.is_regular_file() && entry.path().filename() != kCatalog) {
        // Paths are relative to the served folder with forward slashes, such as "full/large0.bin",
        // so curl() can append them to base(). The catalogue is left out, which makes fullBytes
        // pure payload: 4 x 45,000,000 + 10,000 x 2,000 = 200,000,000 at scale 1.
        fullFiles.push_back(fs::relative(entry.path(), served.path()).generic_string());
        fullBytes += entry.file_size();
      }
    // 10,000 files of 64 KiB; B differs from A in 1% of them.
    const std::size_t count = scaled(10000);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = "files/" + std::to_string(i % 100) + "/" + std::to_string(i) + ".dat";
      writeRandom(served.path() / "A" / name, 65536, random);
      // Picks 7, 107, 207 and so on: of 10,000 files that is 100, or 6,553,600 bytes. The file is
      // drawn anew for B, and both trees list it because runs go in either direction: index 1
      // holds what a move from A to B needs, index 0 the way back.
      if (i % 100 == 7) {
        writeRandom(served.path() / "B" / name, 65536, random);
        for (int tree = 0; tree < 2; ++tree) {
          changedFiles[tree].push_back(std::string(tree == 0 ? "A/" : "B/") + name);
          changedBytes[tree] += 65536;
        }
      } else {
        // copy_file does not create missing folders, whereas writeRandom makes its own.
        fs::create_directories((served.path() / "B" / name).parent_path());
        fs::copy_file(served.path() / "A" / name, served.path() / "B" / name);
      }
    }
    publish(served.path() / "A");
    publish(served.path() / "B");
    // Started once the trees are complete. The /marker route exists for bytesSent(), which uses a
    // request to it as a dividing line in the server's record.
    server = std::make_unique<httpserver::HttpServerProcess>(
        std::vector<std::string>{"--root", served.path().string(), "--route", "/marker", "200"});
    fs::create_directories(cache);
  }
  static void publish(const fs::path& folder) {
    mirrorbuilder::write(folder / kCatalog, mirrorbuilder::describeFolder(folder, kProduct, kCatalog));
  }
  // Needs the running server, since the port is read from it.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server->port()) + "/"; }

  // One mirror run of the tree `cid`.
  MirrorOutcome mirror(const std::string& cid, Context& context) {
    // This local hides the member of the same name, but base() still takes the port from the
    // member.
    MirrorServer server;
    server.location = base();
    MirrorProduct product{{kProduct}, cid, kCatalog};
    // These places outlive the call, so a run starts from whatever the previous one left there.
    // The benchmarks rely on that for the unchanged, changed and resumed cases, and call forget()
    // when they need an empty start.
    MirrorPlaces places{(cache / "CID").string(), (cache / "Download").string(),
                        (cache / ".com.quarix.qau.tmp.XXXXXX").string()};
    Transport transport;
    Installed installation;
    MirrorRun run{context, transport, installation, {}};
    fp::FRStatusRecord record{};
    record.state = fp::kFRStateChecking;
    return runMirrorRoad(server, product, places, record, run);
  }
  void forget() {
    fs::remove_all(cache / "CID");
    fs::remove_all(cache / "Download");
  }
  // Bytes of the answers the server sent since the last call.
  std::uint64_t bytesSent() {
    // The marker request closes the stretch being counted. Callers also use this function just to
    // drop earlier traffic, ignoring the result before the part they want to measure.
    platform::runCommand("/usr/bin/curl", {"-s", "-o", "/dev/null", base() + "marker"});
    std::uint64_t bytes = 0;
    for (const auto& request : server->requestsBefore("/marker")) bytes += static_cast<std::uint64_t>(request.bytes);
    return bytes;
  }
  void curl(const std::vector<std::string>& files) {
    const fs::path config = served.path() / "fetch.curl";
    {
      // The inner scope closes the stream, so the whole list is on disk before curl reads it. One
      // curl process then fetches all the files, and its start-up is paid once.
      std::ofstream out(config, std::ios::trunc);
      for (const std::string& file : files) out << "url = \"" << base() << file << "\"\noutput = \"/dev/null\"\n";
    }
    const auto result = platform::runCommand("/usr/bin/curl", {"-s", "-K", config.string()}, std::chrono::minutes(10));
    // There is no benchmark state here to mark as failed, so a failed fetch ends the process
    // instead of leaving a meaninglessly short time.
    if (!result.started || !result.status.success()) std::abort();
  }
};

Workload& workload() {
  // Built on the first call and shared by all benchmarks. Each one calls this before its loop,
  // which keeps the building out of the measured time.
  static Workload shared;
  return shared;
}

void BM_Mirror_FirstRun(benchmark::State& state) {
  Workload& w = workload();
  for (auto _ : state) {
    // Clearing the cache and fetching the marker are preparation and stay out of the measured
    // time.
    state.PauseTiming();
    w.forget();
    w.bytesSent();
    state.ResumeTiming();
    Context context;
    if (w.mirror("full", context).failed) state.SkipWithError("mirror run failed");
  }
  // This is the size of the published tree, not a count of what the run fetched.
  state.counters["payload_bytes"] = static_cast<double>(w.fullBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.fullBytes));
}

void BM_Curl_FirstRunFiles(benchmark::State& state) {
  Workload& w = workload();
  for (auto _ : state) w.curl(w.fullFiles);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.fullBytes));
}

void BM_Mirror_NothingChanged(benchmark::State& state) {
  Workload& w = workload();
  Context first;
  w.forget();
  // An untimed run brings the cache to tree A, and its traffic is then dropped, so the loop sees
  // only runs that find nothing new.
  w.mirror("A", first);
  w.bytesSent();
  std::uint64_t payload = 0;
  for (auto _ : state) {
    Context context;
    if (w.mirror("A", context).failed) state.SkipWithError("mirror run failed");
    payload += context.payloadBytes;
  }
  const double runs = static_cast<double>(state.iterations());
  // The server's total covers the whole loop and is divided by the iterations. It is read after
  // the loop, so the marker request is not timed.
  state.counters["bytes_fetched_per_run"] = static_cast<double>(w.bytesSent()) / runs;
  state.counters["catalogue_bytes"] = static_cast<double>(fs::file_size(w.served.path() / "A" / kCatalog));
  state.counters["payload_bytes_per_run"] = static_cast<double>(payload) / runs;
}

void BM_Curl_Catalogue(benchmark::State& state) {
  Workload& w = workload();
  for (auto _ : state) w.curl({std::string("A/") + kCatalog});
}

void BM_Mirror_OnePercentChanged(benchmark::State& state) {
  Workload& w = workload();
  Context first;
  w.forget();
  w.mirror("A", first);
  w.bytesSent();
  std::uint64_t changed = 0;
  // The cache starts at A, so the targets go B, A, B, A. Switching each time gives every iteration
  // its 1% of changes; repeating one tree would leave the second run nothing to fetch.
  int tree = 1;
  for (auto _ : state) {
    Context context;
    if (w.mirror(tree == 1 ? "B" : "A", context).failed) state.SkipWithError("mirror run failed");
    changed += w.changedBytes[tree];
    tree = 1 - tree;
  }
  state.counters["fetched_over_changed"] = static_cast<double>(w.bytesSent()) / static_cast<double>(changed);
}

void BM_Curl_ChangedFiles(benchmark::State& state) {
  Workload& w = workload();
  // B's list alone is enough: A's names the same number of files of the same size.
  for (auto _ : state) w.curl(w.changedFiles[1]);
}

void BM_Mirror_Resumed(benchmark::State& state) {
  Workload& w = workload();
  double ratio = 0;
  int tree = 1;
  for (auto _ : state) {
    state.PauseTiming();
    w.forget();
    Context first;
    // Fills the cache with the tree opposite to the target, so that the stopped run has exactly
    // the changed files to fetch.
    w.mirror(tree == 1 ? "A" : "B", first);
    Context stopped;
    // With 100 changed files the limit is 50, and the run is told to stop when it reports file 51.
    stopped.stopAfterFiles = static_cast<std::uint32_t>(w.changedFiles[tree].size() / 2);
    w.mirror(tree == 1 ? "B" : "A", stopped);
    w.bytesSent();
    state.ResumeTiming();
    Context resumed;
    if (w.mirror(tree == 1 ? "B" : "A", resumed).failed) state.SkipWithError("resumed run failed");
    state.PauseTiming();
    // Takes the files up to the limit as already fetched: 6,553,600 - 65,536 x 50 = 3,276,800
    // bytes are left. A ratio of 1 means the resumed run fetched just those. Each iteration
    // overwrites the ratio, so the counter shows the last one.
    const double missing = static_cast<double>(w.changedBytes[tree] - 65536ull * stopped.stopAfterFiles);
    ratio = static_cast<double>(resumed.payloadBytes) / missing;
    state.ResumeTiming();
    tree = 1 - tree;
  }
  state.counters["payload_fetched_over_missing"] = ratio;
}

// The iteration count and the real-time setting become part of the reported name, and main() pairs
// benchmarks by that full name. A changed count must be changed in the strings there too.
BENCHMARK(BM_Curl_FirstRunFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Mirror_FirstRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Curl_Catalogue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Mirror_NothingChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Curl_ChangedFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_Mirror_OnePercentChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
// Has no curl partner in main(); its result is the counter.
BENCHMARK(BM_Mirror_Resumed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  return benchsupport::runWithRatios(
      argc, argv,
      {{"BM_Mirror_FirstRun/iterations:2/real_time", "BM_Curl_FirstRunFiles/iterations:2/real_time"},
       {"BM_Mirror_NothingChanged/iterations:5/real_time", "BM_Curl_Catalogue/iterations:5/real_time"},
       {"BM_Mirror_OnePercentChanged/iterations:4/real_time", "BM_Curl_ChangedFiles/iterations:4/real_time"}});
}
