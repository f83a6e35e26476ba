// The update daemon as its watchers meet it (a real process, its ordinary
// socket): one status change, from the update request to the moment the last
// of 1, 8 or 32 watchers has seen the job's final status, with the p50 and
// p99 of the iterations, beside a bare UNIX-socket ping-pong of the same
// message size in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/support/RatioReport.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "testing/testkit/SandboxRoot.h"
#include "updated/daemon/Preferences.h"
#include "updated/testcycle/RefreshProcess.h"

namespace {

namespace fp = frprotocol;
using platform::Dictionary;
using platform::Value;

struct Daemon {
  Daemon() {
    // No configuration daemon here: do not wait for one.
    const auto settings = platform::installSettingsPath("updated");
    std::filesystem::create_directories(settings.parent_path());
    platform::plist::write(settings, Value(Dictionary{{"SettingsChecks", Value("0")}}), platform::plist::Format::Xml);
    const auto prefs = platform::systemPath(refresh::kInstalledPreferencesFile);
    std::filesystem::create_directories(std::filesystem::path(prefs).parent_path());
    platform::plist::write(prefs,
                           Value(Dictionary{{"PrimaryServerType", Value(1)},
                                            {"PrimaryServerURL", Value("http://mirror.test/")}}),
                           platform::plist::Format::Xml);
    refreshtest::writeScript("state 4\nstate 0\n");
    process = std::make_unique<refreshtest::RefreshProcess>();
    started = process->waitServing();
  }
  testkit::SandboxRoot root;
  std::unique_ptr<refreshtest::RefreshProcess> process;
  bool started = false;
};

Daemon& daemon() {
  static Daemon shared;  // one daemon for the whole run
  return shared;
}

void BM_BareSocketPingPong(benchmark::State& state) { benchsupport::bareSocketPingPong(state, fp::kFRMessageSize); }
BENCHMARK(BM_BareSocketPingPong)->UseRealTime();

void BM_StatusChangeSeenByWatchers(benchmark::State& state) {
  if (!daemon().started) return state.SkipWithError("daemon did not start");
  const auto watcherCount = static_cast<std::size_t>(state.range(0));
  std::vector<platform::UniqueFd> watchers;
  for (std::size_t i = 0; i < watcherCount; ++i) watchers.push_back(refreshtest::connectTo(fp::frUnsecureSocketPath()));
  std::vector<double> samples;
  for (auto _ : state) {
    const auto idle = refreshtest::currentStatus();
    if (!idle) return state.SkipWithError("no status");
    for (auto& fd : watchers) refreshtest::sendMessage(fd.get(), fp::kFRGetStatus, *idle);
    const auto begin = std::chrono::steady_clock::now();
    if (refreshtest::command(fp::frSecureSocketPath(), fp::kFRUpdateNow) != fp::kFRAccepted) {
      return state.SkipWithError("update refused");
    }
    for (auto& fd : watchers) {
      // Each watcher follows the job to its end: checking, then up to date.
      bool checking = false;
      for (;;) {
        const auto seen = refreshtest::receiveMessage(fd.get());
        if (!seen) return state.SkipWithError("a watcher lost its connection");
        if (seen->status.state == fp::kFRStateChecking) checking = true;
        if (checking && seen->status.state == fp::kFRStateUpToDate) break;
        refreshtest::sendMessage(fd.get(), fp::kFRGetStatus, seen->status);
      }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.SetIterationTime(elapsed);
    samples.push_back(elapsed);
  }
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) { return samples.empty() ? 0.0 : samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
  state.counters["p50_us"] = at(0.50) * 1e6;
  state.counters["p99_us"] = at(0.99) * 1e6;
}
BENCHMARK(BM_StatusChangeSeenByWatchers)->Arg(1)->Arg(8)->Arg(32)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  return benchsupport::runWithRatios(
      argc, argv,
      {{"BM_StatusChangeSeenByWatchers/1/manual_time", "BM_BareSocketPingPong/real_time"},
       {"BM_StatusChangeSeenByWatchers/8/manual_time", "BM_BareSocketPingPong/real_time"},
       {"BM_StatusChangeSeenByWatchers/32/manual_time", "BM_BareSocketPingPong/real_time"}});
}
