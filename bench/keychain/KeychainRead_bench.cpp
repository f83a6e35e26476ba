// The path of every credential read: open a keychain, unlock it and look up
// one item with its password, the first time (the key derived from the
// password) and again (the key this process derived before). Anchored on
// reading and decoding a property list of the same size, and beside the
// daemon's whole credential read (both keychains opened, one look-up).

#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/support/RatioReport.h"
#include "configd/keychain/QAVKeychainItem.h"
#include "platform/core/SystemPath.h"
#include "platform/keychain/Keychain.h"
#include "platform/plist/Plist.h"
#include "testing/testkit/SandboxRoot.h"

namespace fs = std::filesystem;
using platform::Keychain;

namespace {

struct Sandbox {
  Sandbox() {
    const fs::path daemon = platform::systemPath(kQAVPolicydExecutablePath);
    fs::create_directories(daemon.parent_path());
    fs::create_symlink(fs::canonical("/proc/self/exe"), daemon);
    QAVKeychainItem::createKeychainForPath(kQAVQuarixKeychainPath);
    QAVKeychainItem::createKeychainForPath(kQAVQuarixSecureKeychainPath);
    QAVKeychainItem::openKeychain();
    for (const char* service : {"Primary Server", "Primary Proxy", "Secondary Server", "Secondary Proxy"}) {
      QAVKeychainItem::addGenericKeychainItemForService(service, "user", "a password",
                                                        kQAVKeychainItemDescription);
    }
    QAVKeychainItem::closeKeychain();
  }
  testkit::SandboxRoot root;
  const std::string path = platform::systemPath(kQAVQuarixKeychainPath);
};

Sandbox& sandbox() {
  static Sandbox* shared = new Sandbox;
  return *shared;
}

bool readOne(const std::string& path) {
  Keychain keychain;
  platform::Data data;
  return Keychain::open(path, &keychain) == 0 && keychain.unlock("Tolvek") == 0 &&
         keychain.findGenericPassword("Secondary Proxy", "", nullptr, &data) == 0;
}

void BM_KeychainReadFirstUnlock(benchmark::State& state) {
  const std::string& path = sandbox().path;
  for (auto _ : state) {
    platform::forgetKeychainKeys();
    if (!readOne(path)) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_KeychainReadFirstUnlock)->Unit(benchmark::kMicrosecond);

void BM_KeychainReadKeyKept(benchmark::State& state) {
  const std::string& path = sandbox().path;
  readOne(path);
  for (auto _ : state) {
    if (!readOne(path)) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_KeychainReadKeyKept)->Unit(benchmark::kMicrosecond);

// The anchor: a property-list file of the keychain's size, read and decoded.
void BM_PlistFileRead(benchmark::State& state) {
  const std::string& keychainPath = sandbox().path;
  const fs::path path = fs::path(keychainPath).parent_path() / "anchor.plist";
  platform::Array items;
  while (platform::plist::encode(platform::Value(items), platform::plist::Format::Binary)->size() <
         fs::file_size(keychainPath)) {
    items.emplace_back(platform::Dictionary{{"service", "Secondary Proxy"}, {"data", platform::Data(24, 7)}});
  }
  platform::plist::write(path, platform::Value(items), platform::plist::Format::Binary);
  for (auto _ : state) benchmark::DoNotOptimize(platform::plist::read(path));
}
BENCHMARK(BM_PlistFileRead)->Unit(benchmark::kMicrosecond);

// What a credential read key costs the daemon: both keychains, one look-up
// (which waits 500 microseconds first, as the daemon always has).
void BM_CredentialRead(benchmark::State& state) {
  sandbox();
  for (auto _ : state) {
    QAVKeychainItem::openKeychain();
    auto item = QAVKeychainItem::genericKeychainItemForService("Primary Proxy", std::nullopt);
    if (!item) state.SkipWithError("no item");
    QAVKeychainItem::closeKeychain();
  }
}
BENCHMARK(BM_CredentialRead)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return benchsupport::runWithRatios(argc, argv,
                                     {{"BM_KeychainReadFirstUnlock", "BM_KeychainReadKeyKept"},
                                      {"BM_KeychainReadKeyKept", "BM_PlistFileRead"},
                                      {"BM_CredentialRead", "BM_KeychainReadKeyKept"}});
}
