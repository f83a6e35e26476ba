// A settings round trip through the settings-server stand-in (a real
// process, authenticated connection, binary-plist frames) against a bare
// UNIX-socket ping-pong between two threads, in the same run.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/support/RatioReport.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "testing/settingsserver/SettingsServerProcess.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

void BM_BareSocketPingPong(benchmark::State& state) {
  benchsupport::bareSocketPingPong(state, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_BareSocketPingPong)->Arg(64)->Arg(512);

// The stand-in serving the common domain in a fresh system root.
struct ServerFixture {
  testkit::SandboxRoot root;
  settingsserver::SettingsServerProcess server{
      {"--domains", "com.quarix.CommonPreferences", "--no-announce"}};
  bool ready = server.waitReady();
};

void BM_SettingsObjectForKey(benchmark::State& state) {
  ServerFixture fixture;
  if (!fixture.ready) {
    state.SkipWithError("settings server did not start");
    return;
  }
  QAVGlobalSettingsClient client("com.quarix.CommonPreferences");
  client.setObject(platform::Value("a value of moderate length"), "Key", platform::Value());
  for (auto _ : state) {
    auto value = client.objectForKey("Key");
    benchmark::DoNotOptimize(value);
  }
  if (client.recentException()) state.SkipWithError(client.recentException()->what());
}
BENCHMARK(BM_SettingsObjectForKey);

void BM_SettingsOneWaySetThenGet(benchmark::State& state) {
  ServerFixture fixture;
  if (!fixture.ready) {
    state.SkipWithError("settings server did not start");
    return;
  }
  QAVGlobalSettingsClient client("com.quarix.CommonPreferences");
  std::int64_t i = 0;
  for (auto _ : state) {
    client.setInteger(++i, "Counter", platform::Value());
    benchmark::DoNotOptimize(client.integerForKey("Counter"));
  }
}
BENCHMARK(BM_SettingsOneWaySetThenGet);

}  // namespace

BENCHMARK_MAIN();
