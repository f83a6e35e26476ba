// The configuration daemon as its clients meet it (a real process,
// authenticated connections, binary-plist frames, a file rewrite per change):
// a round trip, a one-way set followed by a get, and the same set in a
// domain of 1,000 keys, beside a bare UNIX-socket ping-pong in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/RatioReport.h"
#include "configd/policyd/PolicydProcess.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

struct Daemon {
  testkit::SandboxRoot root;
  policydtest::PolicydProcess process;
  bool started = process.waitStarted();
};

Daemon& daemon() {
  static Daemon shared;  // one daemon for the whole run, stopped at exit
  return shared;
}

// Reads `key` until it holds `value` (a few seconds at most).
bool readsBack(QAVGlobalSettingsClient& client, const std::string& key, const platform::Value& value) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!(client.objectForKey(key) == value)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void BM_BareSocketPingPong(benchmark::State& state) { benchsupport::bareSocketPingPong(state, 64); }
BENCHMARK(BM_BareSocketPingPong)->UseRealTime();

void BM_RoundTrip(benchmark::State& state) {
  if (!daemon().started) return state.SkipWithError("daemon did not start");
  QAVGlobalSettingsClient client("com.quarix.CommonPreferences");
  const platform::Value value("a value of moderate length");
  client.setObject(value, "Key", platform::Value());
  // The set is one-way: timing starts once a read of the key sees it.
  if (!readsBack(client, "Key", value)) return state.SkipWithError("the set never arrived");
  for (auto _ : state) benchmark::DoNotOptimize(client.objectForKey("Key"));
  if (client.recentException()) state.SkipWithError(client.recentException()->what());
}
BENCHMARK(BM_RoundTrip)->UseRealTime();

void setThenGet(benchmark::State& state, QAVGlobalSettingsClient& client) {
  std::int64_t i = 0;
  for (auto _ : state) {
    client.setInteger(++i, "Counter", platform::Value());
    if (client.integerForKey("Counter") != i) return state.SkipWithError("lost a set");
  }
}

void BM_OneWaySetThenGet(benchmark::State& state) {
  if (!daemon().started) return state.SkipWithError("daemon did not start");
  QAVGlobalSettingsClient client("com.quarix.DeviceControl");
  client.integerForKey("Counter");  // connected before timing starts
  setThenGet(state, client);
}
BENCHMARK(BM_OneWaySetThenGet)->UseRealTime();

void BM_SetInADomainOf1000Keys(benchmark::State& state) {
  if (!daemon().started) return state.SkipWithError("daemon did not start");
  QAVGlobalSettingsClient client("com.quarix.ScansPreferences");
  for (int key = 0; key < 1000; ++key) {
    client.setObject(platform::Value("value of key " + std::to_string(key)), "Key" + std::to_string(key),
                     platform::Value());
  }
  // The sets are one-way: timing starts once the last one reads back.
  if (!readsBack(client, "Key999", platform::Value("value of key 999")))
    return state.SkipWithError("the sets never arrived");
  setThenGet(state, client);
}
BENCHMARK(BM_SetInADomainOf1000Keys)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return benchsupport::runWithRatios(
      argc, argv,
      {{"BM_RoundTrip/real_time", "BM_BareSocketPingPong/real_time"},
       {"BM_OneWaySetThenGet/real_time", "BM_BareSocketPingPong/real_time"},
       {"BM_SetInADomainOf1000Keys/real_time", "BM_OneWaySetThenGet/real_time"}});
}
