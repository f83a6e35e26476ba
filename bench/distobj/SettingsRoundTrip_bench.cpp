// A settings round trip through the configuration daemon (a real process,
// authenticated connection, binary-plist frames) against a bare
// UNIX-socket ping-pong with a process of ours moving the same request and
// reply sizes, and against its floor, that ping-pong plus our own decode of
// the same reply bytes, in the same run: a short text and dictionaries of 10,
// 1k and 100k entries. The ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

#include "bench/support/RatioReport.h"
#include "configd/policyd/PolicydProcess.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "platform/ipc/Frame.h"
#include "platform/ipc/Payload.h"
#include "platform/plist/Plist.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using platform::Value;

// 0: a short text; otherwise a dictionary of that many entries.
Value valueOfSize(std::int64_t entries) {
  if (entries == 0) return Value("a value of moderate length");
  std::vector<platform::Dictionary::Entry> list;
  list.reserve(static_cast<std::size_t>(entries));
  char key[32], text[32];
  for (std::int64_t i = 0; i < entries; ++i) {
    std::snprintf(key, sizeof key, "key %06lld", static_cast<long long>(i));
    std::snprintf(text, sizeof text, "value %06lld", static_cast<long long>(i));
    list.emplace_back(key, Value(text));
  }
  return platform::Dictionary::fromEntries(std::move(list));
}

std::size_t frameSize(platform::ipc::Frame::Kind kind, const std::string& selector, const Value& value) {
  platform::ipc::Frame frame;
  frame.kind = kind;
  frame.selector = selector;
  frame.payload = platform::ipc::encodePayload({value});
  return platform::ipc::encodeFrame(frame).size();
}

void BM_PingPong(benchmark::State& state) {
  const auto request = frameSize(platform::ipc::Frame::Kind::Call, "objectForKey:", Value("Key"));
  const auto reply = frameSize(platform::ipc::Frame::Kind::Reply, "", valueOfSize(state.range(0)));
  state.counters["reply_bytes"] = static_cast<double>(reply);
  benchsupport::processPingPong(state, request, reply);
}

// The floor of a settings read: the same ping-pong, then our own decode of
// the reply's payload into a value (freed before the next, as a caller's is).
void BM_PingPongAndDecode(benchmark::State& state) {
  const auto request = frameSize(platform::ipc::Frame::Kind::Call, "objectForKey:", Value("Key"));
  const auto reply = frameSize(platform::ipc::Frame::Kind::Reply, "", valueOfSize(state.range(0)));
  const auto payload = platform::ipc::encodePayload({valueOfSize(state.range(0))});
  benchsupport::processPingPong(state, request, reply, [&payload] {
    benchmark::DoNotOptimize(platform::plist::decode(std::span<const std::uint8_t>(payload)));
  });
}

// The daemon in a fresh system root.
struct ServerFixture {
  testkit::SandboxRoot root;
  policydtest::PolicydProcess daemon;
  bool ready = daemon.waitStarted();
};

void BM_SettingsObjectForKey(benchmark::State& state) {
  ServerFixture fixture;
  if (!fixture.ready) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  QAVGlobalSettingsClient client("com.quarix.CommonPreferences");
  const Value stored = valueOfSize(state.range(0));
  client.setObject(stored, "Key", Value());
  if (!(client.objectForKey("Key") == stored)) state.SkipWithError("the value did not arrive whole");
  for (auto _ : state) {
    auto value = client.objectForKey("Key");
    benchmark::DoNotOptimize(value);
  }
  if (client.recentException()) state.SkipWithError(client.recentException()->what());
}

void BM_SettingsOneWaySetThenGet(benchmark::State& state) {
  ServerFixture fixture;
  if (!fixture.ready) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  QAVGlobalSettingsClient client("com.quarix.CommonPreferences");
  std::int64_t i = 0;
  for (auto _ : state) {
    client.setInteger(++i, "Counter", Value());
    benchmark::DoNotOptimize(client.integerForKey("Counter"));
  }
}

const std::int64_t kSizes[] = {0, 10, 1000, 100000};

}  // namespace

int main(int argc, char** argv) {
  std::vector<benchsupport::Ratio> ratios;
  for (auto size : kSizes) {
    benchmark::RegisterBenchmark("BM_PingPong", BM_PingPong)->Arg(size)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_PingPongAndDecode", BM_PingPongAndDecode)
        ->Arg(size)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_SettingsObjectForKey", BM_SettingsObjectForKey)
        ->Arg(size)
        ->Unit(benchmark::kMicrosecond);
    const std::string suffix = "/" + std::to_string(size);
    ratios.push_back({"BM_SettingsObjectForKey" + suffix, "BM_PingPong" + suffix});
    ratios.push_back({"BM_SettingsObjectForKey" + suffix, "BM_PingPongAndDecode" + suffix, 1.0, "(floor)"});
  }
  benchmark::RegisterBenchmark("BM_SettingsOneWaySetThenGet", BM_SettingsOneWaySetThenGet)
      ->Unit(benchmark::kMicrosecond);
  return benchsupport::runWithRatios(argc, argv, ratios);
}
