// Opens of a file already in the clean cache, held by the whole scan daemon
// over fanotify (as root, on a tmpfs in a mount namespace of our own),
// against the same opens with a bare fanotify listener that allows every
// open at once, and with no listener. Each open and close is timed on its
// own; the run prints p50 and p99 of each and the ratios. Goal: the daemon
// at most 1.5x the bare listener.
//
// Run as root from a release build: bench_scand (nothing to do otherwise).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/OpenBenchFile.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/Spawn.h"
#include "testing/enginefixture/EngineFixture.h"
#include "testing/testkit/PrivateTmpfs.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum Listener { kNone = 0, kBare = 1, kDaemon = 2 };
const char* const kNames[] = {"none", "bare", "daemon"};
constexpr int kOpens = 20000;

struct Percentiles {
  double p50 = 0, p99 = 0;  // microseconds
};
std::map<std::string, Percentiles> gResults;

std::optional<platform::ChildProcess> spawn(const std::string& path, std::vector<std::string> arguments,
                                            bool waitReady) {
  platform::SpawnOptions options;
  options.path = path;
  options.arguments = std::move(arguments);
  options.pipeStdin = true;
  options.pipeStdout = waitReady;
  auto child = platform::ChildProcess::spawn(options);
  if (child && waitReady && child->readStdoutLine(std::chrono::seconds(60)) != "ready") return std::nullopt;
  return child;
}

// The scan daemon with what it needs, its sandbox on the marked tmpfs.
class Daemon {
 public:
  bool start(std::string& why) {
    enginefixture::installEngine(root_);
    enginefixture::installTestSet(root_);
    for (const char* folder : {"/dev", "/Library/Logs", "/var/run", "/tmp"}) root_.makeDir(folder);
    const auto kext = platform::installSettingsPath("kext");
    fs::create_directories(kext.parent_path());
    platform::plist::write(kext,
                           platform::Value(platform::Dictionary{{"Backend", platform::Value("fanotify")},
                                                                {"FanotifyMounts", platform::Value("/")}}),
                           platform::plist::Format::Xml);
    manager_ = spawn(BENCH_SERVICE_MANAGER, {"--key-server", "0a0b"}, true);
    if (!manager_) return (why = "the service manager did not start"), false;
    // The configuration daemon where its clients trust it, beside its signature.
    const fs::path policyd = platform::systemPath("/Library/Quarix Anti-Virus/QuarixPolicyd");
    fs::create_directories(policyd.parent_path());
    fs::create_symlink(BENCH_POLICYD, policyd);
    policyd_ = spawn(policyd.string(), {}, false);
    daemon_ = spawn(BENCH_INSPECTD, {}, false);
    if (!policyd_ || !daemon_) return (why = "the daemons did not start"), false;
    // Protection runs once another process's open of a marker is refused.
    const auto marker = root_.makeDir("/Users/Shared") / "marker.txt";
    std::ofstream(marker) << "A marker " << enginefixture::kThreatMarker << "\n";
    for (auto deadline = Clock::now() + std::chrono::seconds(120); Clock::now() < deadline;) {
      platform::SpawnOptions options;
      options.path = "/usr/bin/head";
      options.arguments = {"-c", "0", marker.string()};
      options.pipeStderr = true;
      auto head = platform::ChildProcess::spawn(options);
      if (!head) break;
      const auto status = head->wait(std::chrono::seconds(60));
      if (status && !status->success()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    why = "on-access protection did not start";
    return false;
  }
  ~Daemon() {
    for (auto* child : {&daemon_, &policyd_, &manager_})
      if (*child) {
        (*child)->kill(SIGTERM);
        (*child)->wait(std::chrono::seconds(60));
      }
  }

 private:
  testkit::SandboxRoot root_;
  std::optional<platform::ChildProcess> manager_, policyd_, daemon_;
};

bool openAndClose(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void BM_CachedOpen(benchmark::State& state) {
  const auto which = static_cast<Listener>(state.range(0));
  std::optional<platform::ChildProcess> bare;
  std::optional<Daemon> daemon;
  std::string why;
  if (which == kBare &&
      !(bare = spawn(BENCH_KEXT_LISTENER, {"bare", testkit::enterPrivateTmpfs().mountPoint}, true)))
    return state.SkipWithError("the bare listener did not start");
  if (which == kDaemon && !daemon.emplace().start(why)) return state.SkipWithError(why.c_str());
  const auto path = benchsupport::openBenchFile();
  // The first open is scanned and puts the file in the clean cache.
  for (int i = 0; i < 100; ++i)
    if (!openAndClose(path)) return state.SkipWithError("open failed");

  std::vector<double> times;
  times.reserve(kOpens);
  for (auto _ : state) {
    const auto begun = Clock::now();
    if (!openAndClose(path)) return state.SkipWithError("open failed");
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begun).count());
  }
  std::sort(times.begin(), times.end());
  Percentiles p{times[times.size() / 2], times[times.size() * 99 / 100]};
  gResults[kNames[which]] = p;
  state.counters["p50_us"] = p.p50;
  state.counters["p99_us"] = p.p99;
  state.SetLabel(kNames[which]);
}
BENCHMARK(BM_CachedOpen)->Arg(kNone)->Arg(kBare)->Arg(kDaemon)->Iterations(kOpens)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // First, while this process has one thread.
  if (!benchsupport::prepareOpenBenchFile()) return 0;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& [name, p] : gResults)
    std::printf("%-7s p50 %8.2f us   p99 %8.2f us\n", name.c_str(), p.p50, p.p99);
  if (gResults.count("none") && gResults.count("bare") && gResults.count("daemon")) {
    const auto& none = gResults["none"];
    const auto& bare = gResults["bare"];
    const auto& daemon = gResults["daemon"];
    std::printf("daemon / bare listener: p50 %.2fx, p99 %.2fx (goal: at most 1.5x)\n", daemon.p50 / bare.p50,
                daemon.p99 / bare.p99);
    std::printf("daemon / no listener:   p50 %.2fx, p99 %.2fx\n", daemon.p50 / none.p50,
                daemon.p99 / none.p99);
    std::printf("bare / no listener:     p50 %.2fx, p99 %.2fx\n", bare.p50 / none.p50, bare.p99 / none.p99);
  }
  benchmark::Shutdown();
  return 0;
}
