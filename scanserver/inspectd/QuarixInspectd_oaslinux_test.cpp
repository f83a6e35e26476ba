// The whole scan daemon (over the kernel extension's simulator) where a peer
// never comes: with cleaning configured and no clean daemon, the threat is
// still denied, reported and stored with the quarantine service, once the
// bounded wait for the clean daemon has ended.
#include <gtest/gtest.h>

#include "scanserver/inspectd/ScanDaemonTestSupport.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"

namespace {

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

}  // namespace
