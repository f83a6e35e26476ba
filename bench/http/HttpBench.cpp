// Reads one 200 MB payload and 10,000 files of 4 KiB from the loopback HTTP
// stand-in through an HTTP package source (on the plain path and on the
// 10.9 wrapper path), beside plain libcurl with one handle reused (the
// anchor) and the curl program, for the same files, server and run.
//
//   http_bench [benchmark flags]
//
// Set QUARIX_BENCH_DIR to keep the generated files between runs.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/RatioReport.h"
#include "platform/system/OsVersion.h"
#include "platform/system/Spawn.h"
#include "testing/httpserver/HttpServerProcess.h"
#include "testing/testkit/SandboxRoot.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/package_source.h"
#include "updatelib/bramble/retailer/package_source_init.h"

namespace fs = std::filesystem;

namespace {

// Compares four ways to fetch the same files from a local HTTP server: libcurl with one handle,
// the package source, that source under a pretended 10.9, and the curl program. The first call of
// workload() writes the files, starts the server and writes the program's URL list, before a timed
// loop begins. payload() and files() give the names, which must match what workload() wrote. main
// pairs the benchmarks by name to set each time against libcurl's.
constexpr std::size_t kPayloadBytes = 200u << 20;
constexpr int kFiles = 10000;
constexpr std::size_t kFileBytes = 4096;

struct Workload {
  fs::path folder;
  std::unique_ptr<testkit::SandboxRoot> root;
  std::unique_ptr<httpserver::HttpServerProcess> server;
  std::string base;  // "http://127.0.0.1:<port>/"
  fs::path curlConfig;

  std::string url(const std::string& name) const { return base + name; }
};

Workload& workload() {
  static Workload w = [] {
    Workload w;
    const char* keep = std::getenv("QUARIX_BENCH_DIR");
    w.folder = keep && *keep ? fs::path(keep) : fs::temp_directory_path() / "quarix-http-bench";
    fs::create_directories(w.folder / "many");
    std::mt19937_64 random(30);
    const fs::path payload = w.folder / "payload.dat";
    if (!fs::exists(payload) || fs::file_size(payload) != kPayloadBytes) {
      // 131,072 words of 8 bytes make a block of 1 MiB, so 200 rounds give exactly 209,715,200
      // bytes. kPayloadBytes has to stay a multiple of the block, or the file would overshoot and
      // fail the size check on the next start.
      std::vector<std::uint64_t> block(1 << 17);
      std::ofstream out(payload, std::ios::binary);
      for (std::size_t written = 0; written < kPayloadBytes; written += block.size() * 8) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
      }
    }
    std::string content(kFileBytes, '\0');
    for (int i = 0; i < kFiles; ++i) {
      const fs::path file = w.folder / "many" / (std::to_string(i) + ".dat");
      // Kept files are judged by size alone. A skipped one draws nothing from the generator, so
      // the bytes of later files depend on what was already there.
      if (fs::exists(file) && fs::file_size(file) == kFileBytes) continue;
      for (char& c : content) c = static_cast<char>(random());
      std::ofstream(file, std::ios::binary) << content;
    }
    w.root = std::make_unique<testkit::SandboxRoot>();
    w.server = std::make_unique<httpserver::HttpServerProcess>(
        std::vector<std::string>{"--root", w.folder.string()});
    // The port is known once the server runs, so the base and the URL list built from it come
    // after, and the list is written anew on each start.
    w.base = "http://127.0.0.1:" + std::to_string(w.server->port()) + "/";
    w.curlConfig = w.folder / "many.curl";
    // Each url gets its own output line, as curl would otherwise write that body to standard
    // output. The stream closes when the lambda returns, before a benchmark reads the list.
    std::ofstream config(w.curlConfig);
    for (int i = 0; i < kFiles; ++i)
      config << "url = \"" << w.url("many/" + std::to_string(i) + ".dat") << "\"\noutput = \"/dev/null\"\n";
    package_source_init();
    return w;
  }();
  return w;
}

// A last, partly filled block makes read fail though gcount holds bytes: a 4,096-byte file adds
// 4,096 in that failed read, and the next one has gcount 0 and ends the loop. The buffer is shared
// by all calls, so they must not overlap.
std::size_t readStream(std::istream& in) {
  static char buffer[1 << 16];
  std::size_t total = 0;
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) total += static_cast<std::size_t>(in.gcount());
  return total;
}

void readThroughSource(benchmark::State& state, const std::vector<std::string>& names, std::size_t expected,
                       bool mavericks) {
  Workload& w = workload();
  std::optional<platform::ScopedOsVersion> version;
  // Kernel major 13 belongs to OS X 10.9. The override is set before the source is located and
  // lasts until the function returns, so locating and reading both happen under it.
  if (mavericks) version.emplace(platform::OsVersion::fromKernelMajor(13));
  auto source = bramble::package_source::locate(L"http", utils::NarrowToWide(w.base), L"", nullptr, nullptr);
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& name : names) {
      auto stream = source->read_stream(bramble::file_location(utils::NarrowToWide(name)));
      // A stream that could not be opened adds nothing and so shows up as a short total.
      total += stream ? readStream(*stream) : 0;
    }
    if (total != expected) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}

// Returning a number other than the bytes received would make libcurl abort the transfer.
std::size_t countBytes(char*, std::size_t size, std::size_t count, void* total) {
  *static_cast<std::size_t*>(total) += size * count;
  return size * count;
}

void readWithCurl(benchmark::State& state, const std::vector<std::string>& names, std::size_t expected) {
  Workload& w = workload();
  // One handle serves all iterations, so libcurl can keep its connection open from one file to the
  // next.
  CURL* easy = curl_easy_init();
  std::size_t total = 0;
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &countBytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &total);
  for (auto _ : state) {
    total = 0;
    for (const auto& name : names) {
      // libcurl copies the URL, so the temporary string may go at the end of the statement.
      curl_easy_setopt(easy, CURLOPT_URL, w.url(name).c_str());
      if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("curl failed");
    }
    if (total != expected) state.SkipWithError("short read");
  }
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}

// Process start is part of the time. The bytes are not counted; the exit status decides, and
// expected serves just the rate.
void readWithCurlProgram(benchmark::State& state, const std::vector<std::string>& arguments,
                         std::size_t expected, std::size_t items) {
  for (auto _ : state) {
    const auto result = platform::runCommand("/usr/bin/curl", arguments, std::chrono::minutes(10));
    if (!result.started || !result.status.success()) state.SkipWithError("the curl program failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items));
}

const std::vector<std::string>& payload() {
  static const std::vector<std::string> names{"payload.dat"};
  return names;
}

const std::vector<std::string>& files() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (int i = 0; i < kFiles; ++i) list.push_back("many/" + std::to_string(i) + ".dat");
    return list;
  }();
  return names;
}

void BM_Payload_Curl(benchmark::State& state) { readWithCurl(state, payload(), kPayloadBytes); }
void BM_Payload_Source(benchmark::State& state) { readThroughSource(state, payload(), kPayloadBytes, false); }
void BM_Payload_Source_10_9(benchmark::State& state) {
  readThroughSource(state, payload(), kPayloadBytes, true);
}
void BM_Payload_CurlProgram(benchmark::State& state) {
  readWithCurlProgram(state, {"-s", "-o", "/dev/null", workload().url("payload.dat")}, kPayloadBytes, 1);
}
void BM_Files_Curl(benchmark::State& state) { readWithCurl(state, files(), kFiles * kFileBytes); }
void BM_Files_Source(benchmark::State& state) {
  readThroughSource(state, files(), kFiles * kFileBytes, false);
}
void BM_Files_Source_10_9(benchmark::State& state) {
  readThroughSource(state, files(), kFiles * kFileBytes, true);
}
void BM_Files_CurlProgram(benchmark::State& state) {
  readWithCurlProgram(state, {"-s", "-K", workload().curlConfig.string()}, kFiles * kFileBytes, kFiles);
}

// Real time, because much of the work happens in other processes. The iteration count becomes part
// of the benchmark's name, so a change here has to be made in main's pairs too.
BENCHMARK(BM_Payload_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Payload_Source)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Payload_Source_10_9)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Payload_CurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Files_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Files_Source)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Files_Source_10_9)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Files_CurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return benchsupport::runWithRatios(
      argc, argv,
      {{"BM_Payload_Source/iterations:3/real_time", "BM_Payload_Curl/iterations:3/real_time"},
       {"BM_Payload_Source_10_9/iterations:3/real_time", "BM_Payload_Curl/iterations:3/real_time"},
       {"BM_Payload_CurlProgram/iterations:3/real_time", "BM_Payload_Curl/iterations:3/real_time"},
       {"BM_Files_Source/iterations:2/real_time", "BM_Files_Curl/iterations:2/real_time"},
       {"BM_Files_Source_10_9/iterations:2/real_time", "BM_Files_Curl/iterations:2/real_time"},
       {"BM_Files_CurlProgram/iterations:2/real_time", "BM_Files_Curl/iterations:2/real_time"}});
}
