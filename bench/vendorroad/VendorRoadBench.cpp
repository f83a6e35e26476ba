// The vendor's road on a warehouse of about 200 MB (four payloads of 45 MB
// and 10,000 files of 2 KiB) from the loopback HTTP stand-in: a first run
// (customer file, catalogue, every payload copied into an empty local
// warehouse, the catalogue stored, the package decoded into an empty tree)
// and a second run over what the first left, beside the curl program
// fetching the same payloads into a folder, one process, in the same run.
//
//   vendor_road_bench [benchmark flags]
//
// Set QUARIX_BENCH_DIR to keep the large payloads between runs.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/RatioReport.h"
#include "platform/system/Spawn.h"
#include "testing/certfixtures/CertFixtures.h"
#include "testing/httpserver/HttpServerProcess.h"
#include "testing/testkit/SandboxRoot.h"
#include "testing/warehousebuilder/CustomerFile.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/cached_package_source.h"
#include "updatelib/bramble/retailer/catalogue.h"
#include "updatelib/bramble/retailer/deaf_advisor.h"
#include "updatelib/bramble/retailer/decoder.h"
#include "updatelib/bramble/retailer/http_source_specific_data.h"
#include "updatelib/bramble/retailer/package_source_init.h"
#include "updatelib/bramble/retailer/retailer.h"

namespace fs = std::filesystem;
namespace wb = warehousebuilder;

namespace {

constexpr int kLarge = 4;
// 45 MiB, or 47,185,920 bytes. Four of these and 10,000 files of 2,048 bytes come to 209,223,680
// bytes, the total kept in Workload::bytes.
constexpr std::size_t kLargeBytes = 45u << 20;
constexpr int kSmall = 10000;
constexpr std::size_t kSmallBytes = 2048;
// The name and password choose the file name under which the customer file is published, and
// road() presents the same pair, so the two must agree.
constexpr const char* kUser = "customer";
constexpr const char* kPassword = "bench";

struct Workload {
  fs::path folder;  // served/, certificates/, work/
  std::unique_ptr<testkit::SandboxRoot> root;
  std::unique_ptr<httpserver::HttpServerProcess> server;
  std::string base;
  fs::path curlConfig;
  std::uint64_t bytes = 0;
};

std::string url(const Workload& w, const std::string& path) { return w.base + path; }

Workload& workload() {
  // Built once, on the first call, and kept until the process ends, so the server stays up for all
  // the benchmarks.
  static Workload w = [] {
    Workload w;
    const char* keep = std::getenv("QUARIX_BENCH_DIR");
    w.folder = keep && *keep ? fs::path(keep) : fs::temp_directory_path() / "quarix-road-bench";
    const fs::path shop = w.folder / "served" / "shop";
    const fs::path large = w.folder / "large";
    fs::create_directories(large);
    // Large files that are kept draw nothing from the generator, so the small files' contents
    // depend on whether the large ones were written in this run. The catalogue is built anew each
    // time and does not mind.
    std::mt19937_64 random(32);
    wb::Contents contents;
    for (int i = 0; i < kLarge; ++i) {
      const fs::path file = large / ("large" + std::to_string(i) + ".bin");
      // A file left short by an interrupted run has the wrong size and is written again. Only the
      // size is compared, not the contents.
      if (!fs::exists(file) || fs::file_size(file) != kLargeBytes) {
        // 131,072 words of 8 bytes make 1 MiB, so 45 rounds fill a file exactly. A kLargeBytes
        // that is not a multiple of 1 MiB would overshoot, and the size check above would then
        // rewrite the file in every process.
        std::vector<std::uint64_t> block(1 << 17);
        std::ofstream out(file, std::ios::binary);
        for (std::size_t written = 0; written < kLargeBytes; written += block.size() * 8) {
          for (auto& word : block) word = random();
          out.write(reinterpret_cast<const char*>(block.data()),
                    static_cast<std::streamsize>(block.size() * 8));
        }
      }
      // Large payloads are passed by path and small ones as bytes in memory.
      contents.files.push_back({.name = file.filename().string(), .contentFile = file});
      w.bytes += kLargeBytes;
    }
    wb::Directory small{"small", {}, {}};
    std::string content(kSmallBytes, '\0');
    for (int i = 0; i < kSmall; ++i) {
      for (char& c : content) c = static_cast<char>(random());
      small.files.push_back({.name = "f" + std::to_string(i) + ".bin", .content = content});
      w.bytes += kSmallBytes;
    }
    contents.directories = {small};
    wb::Version version;
    version.package.contents = {contents};
    wb::Catalogue model;
    model.products = {{"QAV", {version}}};
    // Signed anew each time: the test PKI is made afresh in every process.
    fs::remove_all(w.folder / "served");
    wb::WarehouseBuilder(shop).build(model);

    w.root = std::make_unique<testkit::SandboxRoot>();
    w.server = std::make_unique<httpserver::HttpServerProcess>(
        std::vector<std::string>{"--root", (w.folder / "served").string()});
    // The port is known only once the server runs, and the customer file must carry it in its URL.
    // That file is therefore written after the start, into the folder already being served.
    w.base = "http://127.0.0.1:" + std::to_string(w.server->port()) + "/";
    const std::string body = wb::customerFileBody({.warehouseName = "main", .urls = {url(w, "shop/")}});
    const fs::path customer =
        w.folder / "served" / "vendor" / wb::customerFileCandidates(kUser, kPassword)[0];
    fs::create_directories(customer.parent_path());
    std::ofstream(customer) << wb::signedCustomerFile(body);
    fs::create_directories(w.folder / "certificates");
    // road() hands this folder to the engine as its certificate path.
    wb::writeCertificates(w.folder / "certificates");

    // The curl program fetches every payload of the warehouse into a folder.
    w.curlConfig = w.folder / "payloads.curl";
    // The stream closes when the lambda returns, before any benchmark can start curl on the list.
    std::ofstream config(w.curlConfig);
    for (const auto& entry : fs::directory_iterator(shop))
      if (entry.path().extension() == ".dat")
        config << "url = \"" << url(w, "shop/" + entry.path().filename().string()) << "\"\noutput = \""
               << (w.folder / "work" / "curl" / entry.path().filename()).string() << "\"\n";
    return w;
  }();
  return w;
}

// One run of the engine's road into the warehouse and tree of the work folder.
bool road(const Workload& w) {
  package_source_init();
  bramble::retailer::certs_path(utils::NarrowToWide((w.folder / "certificates").string()));
  // road() runs several times in one process, so the old alias is dropped before it is set again.
  bramble::retailer::clear_package_source_aliases();
  // The alias leads to vendor/, where the customer file lies, and that file in turn names shop/ as
  // the warehouse "main".
  bramble::retailer::create_package_source_alias(L"quarix:1", L"root", utils::NarrowToWide(url(w, "vendor/")),
                                                 L"");
  bramble::http_source_specific_data data(":", ":", "QuarixPokeLibrary/1.0", true, nullptr);
  const auto upstream = bramble::package_source::locate(
      L"auto", L"quarix:1:1", utils::NarrowToWide(std::string(kUser) + ":" + kPassword), &data, nullptr);
  const fs::path warehouse = w.folder / "work" / "warehouse";
  const fs::path tree = w.folder / "work" / "tree";
  // After a first run has cleared the work folder these make it anew; on a second run they change
  // nothing and the earlier contents stay.
  fs::create_directories(warehouse);
  fs::create_directories(tree);
  const auto local =
      bramble::mutable_package_source::locate(L"file", utils::NarrowToWide(warehouse.string()), L"");
  // Joins the served warehouse and the local one. The same local source is then the target of both
  // copies and the source for decoding.
  const auto cached = bramble::create_cached_package_source(upstream, local, nullptr);
  std::vector<bramble::shared_ptr<bramble::catalogue>> catalogues;
  cached->catalogues(L"local", catalogues);
  // The workload publishes one warehouse, so any other number of catalogues ends the run before a
  // payload is copied.
  if (catalogues.size() != 1) return false;
  bramble::deaf_advisor quiet;
  // Payloads first, then the catalogue, then decoding from the local warehouse: decoding needs the
  // copied files, and a stored catalogue shows that the package copy came back.
  local->copy_package_from(*catalogues[0], L"QAV", 1, *cached, &quiet, {}, {}, nullptr, nullptr);
  local->copy_catalogue(*catalogues[0]);
  const auto decoder = bramble::create_file_decoder_source(
      local.get(), nullptr, utils::NarrowToWide(warehouse.string()), 0, nullptr);
  local->decode_package(L"main", L"QAV", L"1.0", L"", utils::NarrowToWide(tree.string()), *decoder, nullptr,
                        {}, {});
  return true;
}

void BM_Road_FirstRun(benchmark::State& state) {
  Workload& w = workload();
  for (auto _ : state) {
    state.PauseTiming();
    // Removes the warehouse and the decoded tree together, outside the measured time, so each
    // iteration starts from nothing.
    fs::remove_all(w.folder / "work");
    state.ResumeTiming();
    if (!road(w)) state.SkipWithError("no catalogue");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
}

void BM_Road_SecondRun(benchmark::State& state) {
  Workload& w = workload();
  // When a benchmark filter leaves out the first run, there is nothing to run over, so one untimed
  // run fills the warehouse. Otherwise the first run's last iteration has done so.
  if (!fs::exists(w.folder / "work" / "warehouse" / "catalogue" / "main.xml")) road(w);
  for (auto _ : state)
    if (!road(w)) state.SkipWithError("no catalogue");
}

void BM_CurlProgram(benchmark::State& state) {
  Workload& w = workload();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(w.folder / "work" / "curl");
    // curl does not create output folders by itself, so the emptied folder is made again before
    // the clock resumes.
    fs::create_directories(w.folder / "work" / "curl");
    state.ResumeTiming();
    const auto result =
        platform::runCommand("/usr/bin/curl", {"-s", "-K", w.curlConfig.string()}, std::chrono::minutes(20));
    if (!result.started || !result.status.success()) state.SkipWithError("the curl program failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
}

// Registration order matters: the second run works on what the first run leaves in the work
// folder.
BENCHMARK(BM_CurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Road_FirstRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Road_SecondRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  // Names include the iteration count and must match the registrations above. Both road runs are
  // set against the same full curl fetch, so the second ratio shows how much a filled warehouse
  // saves.
  return benchsupport::runWithRatios(
      argc, argv,
      {{"BM_Road_FirstRun/iterations:2/real_time", "BM_CurlProgram/iterations:2/real_time"},
       {"BM_Road_SecondRun/iterations:2/real_time", "BM_CurlProgram/iterations:2/real_time"}});
}
