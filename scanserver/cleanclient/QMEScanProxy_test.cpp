// The blocking scan proxy over a scan session of the scan daemon with our
// engine and its test set.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/codec/UniqueFd.h"
#include "platform/runloop/SerialQueue.h"
#include "scanserver/adapter/QaviAdapter.h"
#include "scanserver/cleanclient/QMEScanProxy.h"
#include "scanserver/session/QMEScanSession.h"
#include "testing/enginefixture/EngineFixture.h"
#include "testing/testkit/SandboxRoot.h"

using platform::Dictionary;
using platform::Value;

namespace {

class ScanProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    enginefixture::installEngine(root);
    enginefixture::installTestSet(root);
    // This context stays initialised for the whole test and is destroyed only after the session is
    // gone.
    ASSERT_EQ(ic_qavi_init(&first, 1, nullptr), QAVI_S_OK);
    session = std::make_shared<QMEScanSession>(timers.loop());
    proxy = std::make_unique<QMEScanProxy>(session);
  }
  void TearDown() override {
    // The proxy shares ownership of the session, so it must go first for the next reset to release
    // the fixture's last hold on it.
    proxy.reset();
    session.reset();
    ic_qavi_destroy(&first);
  }

  Dictionary scan(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    ::fstat(fd.get(), &status);
    // The descriptor may close on return because scanHandle does not come back before the session
    // has replied.
    return proxy->scanHandle(fd.get(), static_cast<std::uint64_t>(status.st_size), path);
  }

  testkit::SandboxRoot root;
  platform::SerialQueue timers{"main"};
  scanning_context first;
  std::shared_ptr<QMEScanSession> session;
  std::unique_ptr<QMEScanProxy> proxy;
};

TEST_F(ScanProxyTest, EachCallAnswersWithTheRecordOfItsOwnFileWhateverThreadAsks) {
  const std::string clean = enginefixture::writeFile(root.path() / "clean", "nothing here");
  const std::string marked =
      enginefixture::writeFile(root.path() / "marked", "x" + std::string(enginefixture::kThreatMarker));
  EXPECT_EQ(scan(clean), Dictionary{});
  const Dictionary threat = scan(marked);
  EXPECT_EQ(*threat.find("ScanResult"), Value(4));
  EXPECT_EQ(*threat.find("ScanThreat"), Value(enginefixture::kThreatName));

  std::vector<std::future<bool>> askers;
  for (int i = 0; i < 4; ++i)
    askers.push_back(std::async(std::launch::async, [&, i] {
      // Odd askers scan the marked file and even ones the clean file, twenty calls over one proxy.
      // Each compares equality with the threat record against its own parity, so a reply delivered
      // to the wrong caller fails on either side.
      for (int round = 0; round < 5; ++round)
        if ((scan(i % 2 ? marked : clean) == threat) != (i % 2 == 1)) return false;
      return true;
    }));
  for (auto& asker : askers) EXPECT_TRUE(asker.get());
}

}  // namespace
