// 1,000 calls in flight at once: XPC calls answered by a peer process, and
// distributed-object one-way calls to the configuration daemon followed by
// one call that waits for them (each set rewrites the domain's file).

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "configd/policyd/PolicydProcess.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "platform/system/Spawn.h"
#include "platform/xpc/Connection.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

constexpr int kCalls = 1000;

#ifdef XPC_TEST_PEER
// One iteration sends 1,000 calls without waiting in between, then blocks until each has been
// answered, so the reported time is for the whole batch.
void BM_XpcPipeline1000(benchmark::State& state) {
  testkit::SandboxRoot root;
  platform::SpawnOptions options;
  options.path = XPC_TEST_PEER;
  options.arguments = {"listen"};
  options.pipeStdin = true;
  options.pipeStdout = true;
  auto peer = platform::ChildProcess::spawn(options);
  const auto line = peer ? peer->readStdoutLine(std::chrono::seconds(30)) : std::nullopt;
  // A peer that failed to spawn and one that printed no line both end up as an empty optional;
  // rfind at position 0 is a prefix test.
  if (!line || line->rfind("endpoint ", 0) != 0) {
    state.SkipWithError("test peer did not start");
    return;
  }
  // The prefix "endpoint " is 9 characters long, so substr(9) leaves just the endpoint's text.
  auto connection = platform::xpc::Connection::createWithEndpoint(platform::xpc::Endpoint(line->substr(9)));
  connection->resume();
  std::mutex mutex;
  std::condition_variable done;
  int answered = 0;
  int failed = 0;
  // A failed call counts as answered too; otherwise the wait below would never reach 1,000. The
  // failed count is not reset between iterations, so an error in any of them is reported after the
  // loop.
  auto proxy = connection->remoteObjectProxyWithErrorHandler([&](const platform::xpc::Error&) {
    std::lock_guard lock(mutex);
    ++failed;
    ++answered;
    done.notify_all();
  });
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      answered = 0;
    }
    for (int i = 0; i < kCalls; ++i)
      proxy.send("echo:withReply:", {platform::Value("a value of moderate length"), platform::Value(i)},
                 [&](platform::xpc::Message) {
                   std::lock_guard lock(mutex);
                   ++answered;
                   done.notify_all();
                 });
    std::unique_lock lock(mutex);
    // The predicate is checked under the mutex, so replies that arrive before the wait begins are
    // not missed.
    done.wait(lock, [&] { return answered == kCalls; });
  }
  if (failed) state.SkipWithError("calls failed");
  connection->invalidate();
  peer->writeStdin("quit\n");
  peer->wait(std::chrono::seconds(10));
}
BENCHMARK(BM_XpcPipeline1000)->Unit(benchmark::kMillisecond);
#endif

void BM_SettingsOneWayPipeline1000(benchmark::State& state) {
  testkit::SandboxRoot root;
  policydtest::PolicydProcess daemon;
  if (!daemon.waitStarted()) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  QAVGlobalSettingsClient client("com.quarix.CommonPreferences");
  std::int64_t i = 0;
  for (auto _ : state) {
    for (int k = 0; k < kCalls; ++k) client.setInteger(++i, "Counter", platform::Value());
    // The get waits for the sets sent before it. The counter runs on across iterations: the second
    // sends 1001 to 2000 and expects 2000, so a value left from the first would be noticed.
    if (client.integerForKey("Counter") != i) state.SkipWithError("the last value did not arrive");
  }
}
BENCHMARK(BM_SettingsOneWayPipeline1000)->Unit(benchmark::kMillisecond);

}  // namespace
