// A whole update through the flat interface in the update daemon's order of
// calls: 10 products of 1,000 files each (10,000 files) on the loopback HTTP
// stand-in, every release kept, one distribution each; QU_synchronise and
// QU_distribute (flags 1) into an empty tree, then again with nothing
// changed. The anchor walks the installed tree with one stat per entry.
// Goal: the unchanged update at most 2x the anchor, with 0 payload bytes
// served ("payload_bytes").

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/RatioReport.h"
#include "platform/system/Spawn.h"
#include "testing/httpserver/HttpServerProcess.h"
#include "testing/testkit/SandboxRoot.h"
#include "testing/warehousebuilder/CustomerFile.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "updatelib/QU/QU.h"

namespace fs = std::filesystem;
namespace wb = warehousebuilder;

namespace {

constexpr int kProducts = 10;
constexpr int kFiles = 1000;
constexpr const char* kUser = "customer";
constexpr const char* kPassword = "bench";

// Shared by all the benchmarks. The server is declared after the sandbox root, so it is destroyed
// before it.
struct Workload {
  fs::path folder;
  std::unique_ptr<testkit::SandboxRoot> root;
  std::unique_ptr<httpserver::HttpServerProcess> server;
  std::string base;
};

// Built on the first call, which each benchmark makes before its timed loop, and kept until exit.
// The order matters: the server's port is known only once it runs, the customer file holds a URL
// with that port, and QU_init comes before the first session.
Workload& workload() {
  static Workload w = [] {
    Workload w;
    w.folder = fs::temp_directory_path() / "quarix-quupdate-bench";
    // Clears what an earlier run left; the folder has a fixed name and is not removed at the end.
    fs::remove_all(w.folder);
    wb::Catalogue model;
    for (int p = 0; p < kProducts; ++p) {
      wb::Directory files{"files", {}, {}};
      // Each content names its product and file, such as product 3 file 42, so no two of the
      // 10,000 files are alike.
      for (int i = 0; i < kFiles; ++i)
        files.files.push_back({.name = "f" + std::to_string(i) + ".bin",
                               .content = "product " + std::to_string(p) + " file " + std::to_string(i)});
      wb::Contents contents;
      contents.directories = {files};
      wb::Version version;
      version.package.contents = {contents};
      model.products.push_back({"P" + std::to_string(p), {version}});
    }
    wb::WarehouseBuilder(w.folder / "served" / "shop").build(model);
    w.root = std::make_unique<testkit::SandboxRoot>();
    w.server = std::make_unique<httpserver::HttpServerProcess>(
        std::vector<std::string>{"--root", (w.folder / "served").string()});
    w.base = "http://127.0.0.1:" + std::to_string(w.server->port()) + "/";
    const std::string body = wb::customerFileBody({.warehouseName = "main", .urls = {w.base + "shop/"}});
    // The name comes from the same user and password that update() gives its session, so the two
    // must change together.
    const fs::path customer = w.folder / "served" / "vendor" / wb::customerFileCandidates(kUser, kPassword)[0];
    fs::create_directories(customer.parent_path());
    std::ofstream(customer) << wb::signedCustomerFile(body);
    fs::create_directories(w.folder / "certificates");
    wb::writeCertificates(w.folder / "certificates");
    QU_init();
    return w;
  }();
  return w;
}

// Beside the local repository under work, so removing work resets both and leaves the served files
// and certificates.
fs::path tree(const Workload& w) { return w.folder / "work" / "tree"; }

// One update as the daemon makes it; false when it did not succeed.
bool update(const Workload& w) {
  const fs::path repository = w.folder / "work" / "repository";
  fs::create_directories(repository);
  void* session = QU_beginSession();
  QU_addQuarixLocation(session, (w.base + "vendor/").c_str());
  QU_addUpdateSource(session, "QUARIX", kUser, kPassword, "", "", "", nullptr);
  QU_setCertificatePath(session, (w.folder / "certificates").c_str());
  QU_setLocalRepository(session, repository.c_str());
  QU_setLocalName(session, "qdds.local");
  QU_setRemoteName(session, "qdds.local");
  bool ok = QU_readRemoteMetadata(session) == 0;
  int products = 0;
  // Folders are numbered in the order the releases are handed out: p3 is the fourth one, whatever
  // its product is called.
  while (void* product = QU_getProductRelease(session)) {
    const std::string folder = (tree(w) / ("p" + std::to_string(products++))).string();
    QU_addDistribution(product, folder.c_str(), 0, nullptr, nullptr);
  }
  // Synchronising is skipped unless the metadata was read and all ten products appeared.
  // Distributing runs regardless, but its result cannot turn an earlier failure into success.
  ok = ok && products == kProducts && QU_synchronise(session) == 0;
  const QU_Result distributed = QU_distribute(session, 1);
  ok = ok && (distributed == 0 || distributed == 13);
  QU_endSession(session);
  return ok;
}

// The payload bytes the stand-in served since the last call.
long long payloadBytes(Workload& w) {
  // The marker request closes the stretch of requests to count; its own target lies outside
  // /shop/.
  platform::runCommand("/usr/bin/curl", {"-s", "-o", "/dev/null", w.base + "marker"}, std::chrono::seconds(30));
  long long bytes = 0;
  // Only .dat files under /shop/ count as payload: /shop/a.dat does, the customer file under
  // /vendor/ does not.
  for (const auto& request : w.server->requestsBefore("/marker"))
    if (request.target.rfind("/shop/", 0) == 0 && request.target.size() > 4 &&
        request.target.compare(request.target.size() - 4, 4, ".dat") == 0)
      bytes += request.bytes;
  return bytes;
}

void BM_FirstUpdate(benchmark::State& state) {
  Workload& w = workload();
  long long bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(w.folder / "work");
    // Drops the requests recorded so far, so that the count after the update covers that update
    // alone.
    payloadBytes(w);
    state.ResumeTiming();
    if (!update(w)) state.SkipWithError("the update failed");
    state.PauseTiming();
    bytes += payloadBytes(w);
    state.ResumeTiming();
  }
  state.counters["payload_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_UnchangedUpdate(benchmark::State& state) {
  Workload& w = workload();
  // Needed when a filter leaves out BM_FirstUpdate: the first installation is then made before the
  // timed loop.
  if (!fs::exists(tree(w))) update(w);
  payloadBytes(w);
  for (auto _ : state)
    if (!update(w)) state.SkipWithError("the update failed");
  // The total over all iterations, not a mean as in BM_FirstUpdate, so 0 means that none of them
  // fetched payload.
  state.counters["payload_bytes"] = static_cast<double>(payloadBytes(w));
}
BENCHMARK(BM_UnchangedUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatWalk(benchmark::State& state) {
  Workload& w = workload();
  if (!fs::exists(tree(w))) update(w);
  for (auto _ : state) {
    std::size_t seen = 0;
    // Folders are entries too, so they get a stat and are counted like the files.
    for (const auto& entry : fs::recursive_directory_iterator(tree(w))) {
      struct stat status {};
      if (::stat(entry.path().c_str(), &status) == 0) ++seen;
    }
    benchmark::DoNotOptimize(seen);
  }
}
BENCHMARK(BM_StatWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return benchsupport::runWithRatios(argc, argv, {{"BM_UnchangedUpdate/real_time", "BM_StatWalk/real_time"}});
}
