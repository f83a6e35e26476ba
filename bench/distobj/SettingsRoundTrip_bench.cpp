// A settings round trip through the settings-server stand-in (a real
// process, authenticated connection, binary-plist frames) against a bare
// UNIX-socket ping-pong between two threads, in the same run.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "testing/settingsserver/SettingsServerProcess.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

void BM_BareSocketPingPong(benchmark::State& state) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  std::thread echo([fd = pair[1], size] {
    std::vector<char> buffer(size);
    while (true) {
      std::size_t got = 0;
      while (got < size) {
        const auto n = ::read(fd, buffer.data() + got, size - got);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
      if (::write(fd, buffer.data(), size) != static_cast<ssize_t>(size)) return;
    }
  });
  std::vector<char> message(size, 'x');
  for (auto _ : state) {
    if (::write(pair[0], message.data(), size) != static_cast<ssize_t>(size)) break;
    std::size_t got = 0;
    while (got < size) {
      const auto n = ::read(pair[0], message.data() + got, size - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::shutdown(pair[0], SHUT_RDWR);
  ::close(pair[0]);
  echo.join();
  ::close(pair[1]);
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
