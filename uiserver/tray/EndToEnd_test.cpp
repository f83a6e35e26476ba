// The tray's item scan as a new user meets it: the configuration daemon, the
// scan daemon with our engine and its test set, the outside services' stand-
// ins, and the real scan agent started through the service manager's
// stand-in; the selection handed over by `QuarixTray --scan`.
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ui/UiTestSupport.h"
#include "scanserver/inspectd/ScanDaemonTestSupport.h"
#include "testing/enginefixture/EngineFixture.h"
#include "testing/standin/StandInProcess.h"
#include "uiserver/server/UIServer.h"

namespace {

// The tray's server runs inside this test process, on loop_, while the client and the agent are
// processes of their own. Nothing the server does moves forward unless the test turns that loop,
// so each wait for it goes through runUntil.
class TrayEndToEnd : public inspectdtest::ScanDaemonTest {
 protected:
  void SetUp() override {
    // The service manager's stand-in starts the real agent.
    inspectdtest::writeInstallSettings("servicemanager",
                                       platform::Dictionary{{"SweeperPath", platform::Value(QUARIX_SWEEPER_PATH)}});
    installEngine();
    startServices(true);
    startScanDaemon(true);
  }
  // Turns the loop in slices of 20 ms and asks done() before each, so the wait ends soon after the
  // condition holds. The last done() after the deadline counts a condition that came true during
  // the final slice.
  bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      loop_.runFor(std::chrono::milliseconds(20));
    }
    return done();
  }

  // The order of these members matters: each variable is set from a folder declared above it, and
  // application_ is built from loop_ and services_. Destruction runs the other way, so the
  // environment is restored before its folder goes.
  testkit::TempDir runtime_{"quarix-runtime"};
  testkit::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  testkit::TempDir home_{"quarix-home"};
  platform::ui::UserPreferences preferences_{home_.path() / "tray.plist"};
  platform::RunLoop loop_;
  uitest::TestServices services_;
  platform::ui::Application application_{loop_, services_.services()};
};

TEST_F(TrayEndToEnd, AFolderWithADetection) {
  write("readme.txt", "Nothing to see here.\n");
  write("invoice.txt", "An invoice " + std::string(enginefixture::kThreatMarker));
  uiserver::UIServer server(
      uiserver::UIServer::Setup{application_, preferences_, "/nonexistent/main-application", nullptr});
  server.backgroundServiceDidFinishLaunching();

  testkit::StandInProcess client(QUARIX_TRAY_PATH, {"--scan", documents.string()});
  // The document is awaited before the client's line is read, since the server can take the
  // request only while the loop turns.
  ASSERT_TRUE(runUntil([&] { return !server.itemScans().documents().empty(); }));
  EXPECT_EQ(client.nextLine(), "scan started for 1 items");
  uiserver::FinderItemScan& document = *server.itemScans().documents().front();
  EXPECT_EQ(document.heading().stringValue(), "Scan " + documents.string());
  ASSERT_TRUE(runUntil([&] { return document.scan().finished(); })) << document.fileProgress().stringValue();
  EXPECT_EQ(document.threatsFound().stringValue(), "1 file with a detection");
  EXPECT_FALSE(document.openQMButton().isHidden());
  EXPECT_EQ(document.window()->attachedSheet(), nullptr);
  auto scans = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);
  // A copy, because the document is gone after userClose() below while the identifier is still
  // needed to look up its two settings entries.
  const std::string identifier = document.identifier();
  EXPECT_TRUE(scans->objectForKey(identifier).isDictionary());
  // The results are polled for, not expected at once: finished() alone does not promise that they
  // are stored yet.
  EXPECT_TRUE(runUntil([&] { return scans->objectForKey(identifier + "-results").isDictionary(); }));

  document.window()->userClose();
  EXPECT_TRUE(runUntil([&] { return server.itemScans().documents().empty(); }));
  EXPECT_TRUE(runUntil([&] { return scans->objectForKey(identifier).isNull(); }));
  EXPECT_TRUE(runUntil([&] { return scans->objectForKey(identifier + "-results").isNull(); }));
  server.stop();
}

}  // namespace
