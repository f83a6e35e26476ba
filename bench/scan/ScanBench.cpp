// Files scanned through the scanner service from another process (the
// service in a host process, this one its client, four requests in flight,
// descriptors passed with each) against the same files swept in this
// process on one thread through the adapter: files per second and the
// ratio, the cost of the XPC path.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/RatioReport.h"
#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/core/Mutex.h"
#include "scanserver/adapter/QaviAdapter.h"
#include "scanserver/adapter/QaviCall.h"
#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"
#include "testing/enginefixture/EngineFixture.h"
#include "testing/servicemanager/ServiceManagerProcess.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

// Also the ceiling: this many sends open a pass and each reply starts one more, so the number
// outstanding falls only when the files run out.
constexpr int kInFlight = 4;

// Parallel lists: sizes[i] belongs to paths[i]. All files of one set have the same size, which the
// byte counts below rely on when they multiply by sizes[0].
struct Files {
  std::vector<std::string> paths;
  std::vector<uint64_t> sizes;
};

// The host, the client's session and the files, set up once.
struct Setup {
  // Declared first and so destroyed last, after the processes and the session that are set up on
  // top of it.
  testkit::SandboxRoot root;
  std::unique_ptr<servicemanager::ServiceManagerProcess> manager;
  std::unique_ptr<testkit::StandInProcess> host;
  std::shared_ptr<foundation::QMEXPCClientHelper> helper;
  std::unique_ptr<QMEScanSessionRemote> session;
  scanning_context context;
  Files small, large;
  // Empty after a complete setup. Otherwise it names the step that stopped the constructor, and
  // the members set by later steps are still null.
  std::string error;

  Setup() {
    enginefixture::installEngine(root);
    enginefixture::installTestSet(root);
    small = makeFiles("small", 4096, 1000);
    large = makeFiles("large", 1 << 20, 32);
    // Done before any process is started, so the in-process sweep can still run when a later step
    // of the service's setup fails.
    if (ic_qavi_init(&context, 1, nullptr) < 0) {
      error = "the engine cannot be loaded";
      return;
    }
    manager = std::make_unique<servicemanager::ServiceManagerProcess>();
    if (!manager->waitReady()) {
      error = "no service manager";
      return;
    }
    host = std::make_unique<testkit::StandInProcess>(SCAN_SERVICE_HOST, std::vector<std::string>{});
    if (!host->waitFor("started")) {
      error = "the service host did not start";
      return;
    }
    helper = foundation::QMEXPCClientHelper::create();
    helper->setRetryDelay(1);
    platform::Mutex mutex;
    platform::CondVar connected;
    std::optional<platform::xpc::RemoteObjectProxy> proxy;
    helper->connectService(kScannerServiceName, scanSessionInterface(),
                           [&](const std::optional<platform::xpc::RemoteObjectProxy>& p) {
                             platform::MutexLock lock(mutex);
                             // Keeps the first proxy; a call without one, or a later one, changes
                             // nothing.
                             if (p && !proxy) proxy = p;
                             connected.notifyAll();
                           });
    platform::MutexLock lock(mutex);
    // A fixed point in time, so wakes that bring no proxy don't lengthen the 60 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!proxy)
      if (!connected.waitUntil(mutex, deadline)) break;
    if (!proxy) {
      error = "the scanner service did not answer";
      return;
    }
    session = std::make_unique<QMEScanSessionRemote>(*proxy);
  }
  // Each step is guarded because the constructor may have returned early. The client disconnects
  // while the host is still running, and only then is the host told to quit.
  ~Setup() {
    if (helper) helper->disconnectService(kScannerServiceName);
    if (host) host->send("quit");
    if (context.engine) ic_qavi_destroy(&context);
  }

  Files makeFiles(const std::string& name, size_t size, int count) {
    Files files;
    // Seeded with the size, so every run writes the same bytes. The generator runs on from file to
    // file: in the small set file 0 takes the first 4096 draws and file 1 the next 4096.
    std::mt19937 random(static_cast<unsigned>(size));
    const std::filesystem::path folder = root.path() / name;
    std::filesystem::create_directories(folder);
    std::string content(size, '\0');
    for (int i = 0; i < count; ++i) {
      for (char& c : content) c = static_cast<char>(random());
      const std::string path = (folder / (std::to_string(i) + ".bin")).string();
      // The temporary stream is flushed and closed at the end of this statement, before anything
      // opens the file to scan it.
      std::ofstream(path, std::ios::binary) << content;
      files.paths.push_back(path);
      files.sizes.push_back(size);
    }
    return files;
  }
};

// Built on the first call, so the first benchmark to run pays for it outside its timed loop and
// the others share it.
Setup& setup() {
  static Setup s;
  return s;
}

const Files& filesOf(const benchmark::State& state) {
  return state.range(0) == 4096 ? setup().small : setup().large;
}

// Every file through the service, four requests in flight.
void BM_ServiceScan(benchmark::State& state) {
  Setup& s = setup();
  if (!s.error.empty() || !s.session) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const Files& files = filesOf(state);
  for (auto _ : state) {
    platform::Mutex mutex;
    platform::CondVar done;
    size_t next = 0, answered = 0;
    bool failed = false;
    // Declared before it is assigned so that the lambda can capture it by reference and call
    // itself from a reply.
    std::function<void()> sendNext;
    sendNext = [&] {
      size_t index;
      {
        // Held only to claim an index, so opens and sends don't wait for each other. With 1000
        // files the first four calls claim 0 to 3, the next reply claims 4, and once next is 1000
        // a call sends nothing.
        platform::MutexLock lock(mutex);
        if (next == files.paths.size()) return;
        index = next++;
      }
      // Closed when this call returns, not when the reply comes, so scanHandle has to be done with
      // this descriptor number by then.
      platform::UniqueFd fd(::open(files.paths[index].c_str(), O_RDONLY | O_CLOEXEC));
      s.session->scanHandle(fd.get(), files.sizes[index], files.paths[index],
                            [&](platform::Dictionary record) {
                              {
                                platform::MutexLock lock(mutex);
                                ++answered;
                                // An empty record means clean. Any other marks the whole pass as
                                // failed, though the remaining files are still sent.
                                if (!record.empty()) failed = true;
                                done.notifyAll();
                              }
                              sendNext();
                            });
    };
    for (int i = 0; i < kInFlight; ++i) sendNext();
    platform::MutexLock lock(mutex);
    while (answered < files.paths.size()) done.wait(mutex);
    if (failed) state.SkipWithError("a file was not clean");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.paths.size()));
  // One pass over the small set counts 1000 x 4096 = 4,096,000 bytes, one over the large set 32 x
  // 1,048,576 = 33,554,432.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.paths.size() * files.sizes[0]));
}
// Wall time, because the scanning happens in the host process, whose CPU time isn't counted here.
// It also adds the "/real_time" that main's names end in.
BENCHMARK(BM_ServiceScan)->Arg(4096)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same files swept here, on one thread.
void BM_InProcessSweep(benchmark::State& state) {
  Setup& s = setup();
  // Tests the engine alone and not the error text, since a failed service setup doesn't stop this
  // benchmark.
  if (!s.context.engine) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const Files& files = filesOf(state);
  for (auto _ : state) {
    for (size_t i = 0; i < files.paths.size(); ++i) {
      platform::UniqueFd fd(::open(files.paths[i].c_str(), O_RDONLY | O_CLOEXEC));
      // One stream serves all files, so descriptor, length and position are set anew for each,
      // whatever the previous sweep left in them.
      s.context.stream->fd = fd.get();
      s.context.stream->length = files.sizes[i];
      s.context.stream->position = 0;
      ic_qavi_setfilename(&s.context, files.paths[i].c_str());
      void* results = nullptr;
      const QAVI_RESULT r = ic_qavi_sweepstream(&s.context, &results);
      scanserver::QaviRef owned(results);
      if (r != QAVI_S_OK) state.SkipWithError("a file was not clean");
    }
  }
  // The last descriptor is already closed and its number may be reused, so the context, which
  // lives on in Setup, must not keep it.
  s.context.stream->fd = -1;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.paths.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.paths.size() * files.sizes[0]));
}
BENCHMARK(BM_InProcessSweep)->Arg(4096)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The names must match the registered ones exactly: function, argument, then the suffix from
  // UseRealTime. 1048576 is the 1 << 20 given to Arg, so changing a size there means changing it
  // here, in filesOf and in Setup.
  return benchsupport::runWithRatios(
      argc, argv,
      {{"BM_ServiceScan/4096/real_time", "BM_InProcessSweep/4096/real_time"},
       {"BM_ServiceScan/1048576/real_time", "BM_InProcessSweep/1048576/real_time"}});
}
