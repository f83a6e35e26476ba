// The whole scan daemon (over the kernel extension's simulator) where a peer
// never comes: with cleaning configured and no clean daemon, the threat is
// still denied, reported and stored with the quarantine service, once the
// bounded wait for the clean daemon has ended. And first opens of small
// files, along each edge of how they are read.
#include <gtest/gtest.h>

#include "platform/engine/Qavi.h"
#include "platform/kext/ScanInfo.h"
#include "scanserver/inspectd/ScanDaemonTestSupport.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"

namespace {

class ScanDaemonWithEngineTest : public inspectdtest::ScanDaemonTest {
 protected:
  void SetUp() override {
    installEngine();
    startServices();
  }
};

class NoCleanDaemonTest : public inspectdtest::ScanDaemonTest {
 protected:
  void SetUp() override {
    installEngine();
    inspectdtest::writeInstallSettings("cleanclient",
                                       platform::Dictionary{{"CleanDaemonTimeout", platform::Value("1")}});
    startServices();
    cleanDaemon.reset();  // and it never comes back
  }
};

TEST_F(NoCleanDaemonTest, AThreatIsStoredAfterTheBoundedWaitForTheCleanDaemon) {
  setBool("EnableDisinfect", true);
  setString("NonDisinfectAction", "D");
  startScanDaemon();
  const auto infected = write("invoice.doc", "Invoice " + std::string(enginefixture::kDisinfectMarker) + " total");
  EXPECT_EQ(answerTo(request(infected)), "denied");
  ASSERT_TRUE(qmCall(kStoreThreatSelector, infected.string())) << dump();
  EXPECT_GE(count("clean client xpc", "no clean daemon within 1 s"), 1u) << dump();
  EXPECT_TRUE(violations().empty());
}

// The request carries the file's first bytes, the engine reads in blocks:
// a file at either edge, or a byte beyond it, is judged whole (a marker that
// ends it found, across the edge too).
TEST_F(ScanDaemonWithEngineTest, SmallFilesAreJudgedWholeAtEveryEdgeOfTheirReading) {
  startScanDaemon();
  const std::string marker(enginefixture::kThreatMarker);
  const auto endingIn = [&](std::size_t size) { return std::string(size - marker.size(), 'a') + marker; };
  const std::size_t content = platform::kext::kContentSize, block = kQaviSweepBlockSize;
  const struct {
    const char* name;
    std::string bytes;
    const char* answer;
  } rows[] = {
      {"empty", "", "allowed"},
      {"one-byte", "x", "allowed"},
      {"request-bytes", std::string(content, 'a'), "allowed"},
      {"request-bytes-marker", endingIn(content), "denied"},
      {"request-bytes-and-one-marker", endingIn(content + 1), "denied"},
      {"one-block", std::string(block, 'a'), "allowed"},
      {"one-block-marker", endingIn(block), "denied"},
      {"one-block-and-one", std::string(block + 1, 'a'), "allowed"},
      {"one-block-and-one-marker", endingIn(block + 1), "denied"},
  };
  for (const auto& row : rows) EXPECT_EQ(answerTo(request(write(row.name, row.bytes))), row.answer) << row.name;
  EXPECT_TRUE(violations().empty());
}

}  // namespace
