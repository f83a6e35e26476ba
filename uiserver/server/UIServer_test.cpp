/*
 * Exercises the tray's server without its main application against a real configuration daemon,
 * with separate processes for the service manager, the scan agent and the on-access service. The
 * fixture starts the daemon; a test then stores what it needs, starts the server and drives it
 * through its documents, windows and session events. Stored results are read back through settings
 * clients of the test's own, so they have passed through the daemon. Because other processes
 * answer in their own time, the run loop is turned until a condition holds.
 */
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "configd/policyd/PolicydTestSupport.h"
#include "platform/runloop/ManualClock.h"
#include "platform/ui/UiTestSupport.h"
#include "testing/standin/StandInProcess.h"
#include "testing/servicemanager/ServiceManagerProcess.h"
#include "uiserver/server/UIServer.h"

namespace {

using platform::Dictionary;
using platform::Value;

const Value kSender("com.quarix.component.gui");

std::string loginName() { return ::getpwuid(::getuid())->pw_name; }

// The server on the model alone, against a real configuration daemon.
class UIServerTest : public policydtest::PolicydTest {
 protected:
  // Runs after the members below are initialised, so the environment is set and both settings
  // clients exist before the daemon starts.
  UIServerTest() { startDaemon(); }
  ~UIServerTest() override {
    // Stopped while the application, loop and preferences are still alive; null if a test failed
    // before starting it.
    if (server_) server_->stop();
  }

  void startServer(std::shared_ptr<foundation::QMEXPCClientHelper> xpc = nullptr) {
    server_ = std::make_unique<uiserver::UIServer>(
        uiserver::UIServer::Setup{application_, preferences_, "/nonexistent/main-application", std::move(xpc)});
    server_->backgroundServiceDidFinishLaunching();
  }
  // Turns the loop in short steps until `done`.
  bool runUntil(const std::function<bool()>& done) {
    // Real time, not the loop's clock, which a test may replace; a condition that never holds
    // fails after about 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      loop_.runFor(std::chrono::milliseconds(20));
    }
    return done();
  }
  // The tray started beside the service manager's stand-in, and one scan of /tmp.
  uiserver::FinderItemScan& scanThrough(servicemanager::ServiceManagerProcess& manager) {
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(manager.waitReady());
    startServer();
    server_->scanFiles({"/tmp"});
    // Refers to a document the server owns, so callers copy what they still need before closing
    // it.
    return *server_->itemScans().documents().front();
  }
  void storeScan(const std::string& identifier, std::uint64_t groupType, std::optional<Dictionary> options) {
    foundation::ScanObject scan;
    scan.setScanIdentifier(identifier);
    scan.setScanGroupType(groupType);
    scan.setScanOwnerUID(::getuid());
    scan.setScanItems({foundation::ScanItem::make("/tmp")});
    scan.setScanOptions(std::move(options));
    // The same shape the server writes for its own scans: an archive under ScanData and the
    // owner's uid as a 64-bit integer under ScanOwner.
    scans_->setObject(Value(Dictionary{{"ScanData", Value(*foundation::scanObjectArchive(scan))},
                                       {"ScanOwner", Value(static_cast<std::int64_t>(::getuid()))}}),
                      identifier, kSender);
    // Reading it back makes sure the record is in place before the server starts. A failure here
    // ends only this helper, not the test.
    ASSERT_TRUE(scans_->objectForKey(identifier).isDictionary());
  }

  // The order matters: members are built downwards and destroyed upwards, so the directory exists
  // before the variable names it, and the loop and services outlive the application built on them.
  testkit::TempDir runtime_{"quarix-runtime"};
  testkit::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  testkit::TempDir home_{"quarix-home"};
  platform::ui::UserPreferences preferences_{home_.path() / "tray.plist"};
  platform::RunLoop loop_;
  uitest::TestServices services_;
  platform::ui::Application application_{loop_, services_.services()};
  std::unique_ptr<QAVGlobalSettingsClient> scans_ = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);
  std::unique_ptr<QAVGlobalSettingsClient> helm_ = QAVGlobalSettingsClient::helmSettingsClientWithDelegate(nullptr);
  std::unique_ptr<uiserver::UIServer> server_;
  // What the scan agent's stand-in saw.
  std::filesystem::path recordFile_ = home_.path() / "agent.record";
  testkit::ScopedEnv recordTo_{"QUARIX_SCAN_AGENT_RECORD", recordFile_.c_str()};
};

// Start-up removes the leftover Finder item scan with its results and keeps the other groups. A
// new scan then takes its options from the first predefined scan, not from the user's or the
// second.
TEST_F(UIServerTest, ItemScansAtStartAndTheirOptions) {
  storeScan("old-item-scan", foundation::kScanObjectGroupTypeFinderItem, std::nullopt);
  scans_->setObject(Value(Dictionary{{"Finished", Value(true)}}), "old-item-scan-results", kSender);
  storeScan("user-scan", foundation::kScanObjectGroupTypeUser, Dictionary{{"Which", Value("user")}});
  storeScan("first-predefined", foundation::kScanObjectGroupTypePredefined, Dictionary{{"Which", Value("first")}});
  storeScan("second-predefined", foundation::kScanObjectGroupTypePredefined, Dictionary{{"Which", Value("second")}});
  startServer();
  EXPECT_TRUE(runUntil([&] { return scans_->objectForKey("old-item-scan").isNull(); }));
  EXPECT_TRUE(runUntil([&] { return scans_->objectForKey("old-item-scan-results").isNull(); }));
  // Checked only after the removals were seen; before the clean-up had run, the check would pass
  // without proving anything.
  for (const char* kept : {"user-scan", "first-predefined", "second-predefined"})
    EXPECT_TRUE(scans_->objectForKey(kept).isDictionary()) << kept;

  server_->scanFiles({"/tmp/a", "/tmp/b"});
  ASSERT_EQ(server_->itemScans().documents().size(), 1u);
  uiserver::FinderItemScan& document = *server_->itemScans().documents().front();
  EXPECT_EQ(document.scan().scanOptions(), (Dictionary{{"Which", Value("first")}}));
  const Value record = scans_->objectForKey(document.identifier());
  ASSERT_TRUE(record.isDictionary());
  EXPECT_EQ(record.find("ScanOwner")->int64Value(), static_cast<std::int64_t>(::getuid()));
  auto stored = foundation::scanObjectFromArchive(*record.find("ScanData")->asData());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->scanGroupType(), foundation::kScanObjectGroupTypeFinderItem);
  EXPECT_EQ(stored->allScanItems(), (std::vector<std::string>{"/tmp/a", "/tmp/b"}));

  // No service manager to launch it: the window says so, and stopping removes the record.
  auto sheet = document.window()->attachedSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->alert().messageText, "Scan cannot be completed");
  // Copied because Stop removes the document that the reference points to.
  const std::string identifier = document.identifier();
  sheet->clickButton("Stop");
  EXPECT_TRUE(runUntil([&] { return server_->itemScans().documents().empty(); }));
  EXPECT_TRUE(runUntil([&] { return scans_->objectForKey(identifier).isNull(); }));
}

TEST_F(UIServerTest, LoginNameAtStartOnSessionActivityAndAfterARestart) {
  const auto lastUser = [&] { return helm_->stringForKey(uiserver::kLastLoggedInUserKey).stringValue(); };
  // The server writes on a connection of its own: its write arrives in its own time.
  startServer();
  EXPECT_TRUE(runUntil([&] { return lastUser() == loginName(); }));
  // A foreign value, so that seeing the login name again proves a new write and not the one from
  // the start.
  helm_->setObject(Value("someone"), uiserver::kLastLoggedInUserKey, kSender);
  ASSERT_EQ(lastUser(), "someone");
  services_.session->becomeActive();
  EXPECT_TRUE(runUntil([&] { return lastUser() == loginName(); }));

  // Whether or not the daemon keeps this value over the restart, the login name comes back only if
  // the server writes it again.
  helm_->setObject(Value("someone"), uiserver::kLastLoggedInUserKey, kSender);
  ASSERT_TRUE(stopDaemon());
  startDaemon();
  EXPECT_TRUE(runUntil([&] { return lastUser() == loginName(); }));
}

TEST_F(UIServerTest, OnAccessStatusFromTheRealService) {
  auto clock = std::make_shared<runlooptest::ManualClock>();
  // Set before the server starts, so that its timers count in the test's time.
  loop_.setClock(clock);
  servicemanager::ServiceManagerProcess manager;
  ASSERT_TRUE(manager.waitReady());
  auto xpc = foundation::QMEXPCClientHelper::create(clock);
  xpc->setRetryDelay(1);
  startServer(xpc);
  const auto status = [&] { return server_->onAccessStatus().onAccessStatus(); };
  // Time moves a second at a time, for the loop and the helper's retries.
  const auto passes = [&](std::chrono::seconds span) {
    for (auto passed = std::chrono::seconds(0); passed < span; passed += std::chrono::seconds(1)) {
      clock->advance(std::chrono::seconds(1));
      loop_.runFor(std::chrono::milliseconds(2));
    }
  };
  // Gives the other processes time to answer at each step and ends early once the status matches.
  // At most 60 seconds of manual time pass.
  const auto becomes = [&](std::int32_t wanted) {
    for (int second = 0; second < 60 && status() != wanted; ++second) {
      clock->advance(std::chrono::seconds(1));
      loop_.runFor(std::chrono::milliseconds(200), [&] { return status() == wanted; });
    }
    return status() == wanted;
  };
  EXPECT_EQ(status(), 1);
  // The boundary is exact: 59 seconds without the service leave the status at 1, and the sixtieth
  // makes it 2.
  passes(std::chrono::seconds(59));
  EXPECT_EQ(status(), 1);
  passes(std::chrono::seconds(1));
  EXPECT_EQ(status(), 2);
  EXPECT_EQ(server_->menuIcon().model().statusLine(), "On-Access Scanning Is Disabled");

  testkit::StandInProcess service(QUARIX_ONACCESS_STATUS, {"enabled"});
  ASSERT_TRUE(service.waitReady());
  // Registration is awaited before the clock moves on, so the retries during becomes() can find
  // the service.
  ASSERT_TRUE(manager.waitFor("registered com.quarix.onaccessstatus"));
  EXPECT_TRUE(becomes(0));
  EXPECT_EQ(server_->menuIcon().model().statusLine(), "Up To Date");
  service.send("disabled");
  EXPECT_TRUE(becomes(1));
  service.send("enabled");
  EXPECT_TRUE(becomes(0));
  // The service's process ends: off at once, broken a minute later.
  service.send("gone");
  ASSERT_TRUE(service.waitForExit());
  EXPECT_TRUE(becomes(1));
  // The minute began at some step inside becomes(1), so 61 further seconds cover it in full.
  passes(std::chrono::seconds(61));
  EXPECT_EQ(status(), 2);
}

// The record the scan agent's stand-in keeps of what it saw.
std::string agentRecord(const std::filesystem::path& file) {
  // A file not yet written reads as an empty string, which lets callers poll for a line.
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(UIServerTest, AScanThroughTheServiceManagerAndItsRecordsOnClose) {
  testkit::ScopedEnv script("QUARIX_SCAN_AGENT_SCRIPT", "finish");
  testkit::ScopedEnv threats("QUARIX_SCAN_AGENT_THREATS", "1");
  servicemanager::ServiceManagerProcess manager({"--scan-agent", QUARIX_SCAN_AGENT});
  uiserver::FinderItemScan& document = scanThrough(manager);
  const std::string identifier = document.identifier();
  EXPECT_TRUE(manager.waitFor("launch " + identifier));
  // The last-run date appearing marks the end of the scan; the checks below rely on it and do not
  // wait.
  EXPECT_TRUE(runUntil([&] { return !document.scanLastRunDate().isHidden(); }));
  EXPECT_EQ(document.threatsFound().stringValue(), "1 file with a detection");
  EXPECT_FALSE(document.openQMButton().isHidden());
  EXPECT_EQ(agentRecord(recordFile_), "record " + identifier + " found\n");
  // Present here, so that its absence after the close proves a removal.
  EXPECT_TRUE(scans_->objectForKey(identifier + "-results").isDictionary());

  document.window()->userClose();
  EXPECT_TRUE(runUntil([&] { return server_->itemScans().documents().empty(); }));
  EXPECT_TRUE(runUntil([&] { return scans_->objectForKey(identifier).isNull(); }));
  EXPECT_TRUE(runUntil([&] { return scans_->objectForKey(identifier + "-results").isNull(); }));
}

TEST_F(UIServerTest, TheServiceManagersUserInterfaceServerGoneAndBack) {
  testkit::ScopedEnv script("QUARIX_SCAN_AGENT_SCRIPT", "finish");
  servicemanager::ServiceManagerProcess manager({"--scan-agent", QUARIX_SCAN_AGENT});
  uiserver::FinderItemScan& first = scanThrough(manager);
  ASSERT_TRUE(manager.waitFor("launch " + first.identifier()));
  ASSERT_TRUE(runUntil([&] { return first.scan().finished(); }));

  manager.send("ui-server absent");
  ASSERT_TRUE(manager.waitFor("ui-server absent"));
  server_->scanFiles({"/tmp"});
  uiserver::FinderItemScan& failed = *server_->itemScans().documents().back();
  // No loop turn in between: the failure shows before scanFiles returns.
  ASSERT_TRUE(failed.window()->attachedSheet());
  EXPECT_EQ(failed.window()->attachedSheet()->alert().messageText, "Scan cannot be completed");

  // Back, with its start notification: the next scan reaches it.
  manager.send("ui-server present");
  ASSERT_TRUE(manager.waitFor("ui-server present"));
  server_->scanFiles({"/tmp"});
  uiserver::FinderItemScan& again = *server_->itemScans().documents().back();
  EXPECT_TRUE(manager.waitFor("launch " + again.identifier()));
  EXPECT_TRUE(runUntil([&] { return again.scan().finished(); }));
  EXPECT_EQ(again.window()->attachedSheet(), nullptr);
}

TEST_F(UIServerTest, ContinueThenStopARunningScan) {
  testkit::ScopedEnv script("QUARIX_SCAN_AGENT_SCRIPT", "run");
  servicemanager::ServiceManagerProcess manager({"--scan-agent", QUARIX_SCAN_AGENT});
  uiserver::FinderItemScan& document = scanThrough(manager);
  const std::string identifier = document.identifier();
  // rfind with position 0 tests for a prefix, as the number after it varies.
  ASSERT_TRUE(runUntil([&] { return document.fileProgress().stringValue().rfind("Files remaining: ", 0) == 0; }));

  // Unlike a finished scan, which closes without a question, a running one asks first.
  document.window()->userClose();
  auto sheet = document.window()->attachedSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->alert().messageText, "Finder item scan still running");
  sheet->clickButton("Continue");
  // The scan goes on and its next message arms the watchdog again.
  EXPECT_TRUE(runUntil([&] { return document.isWatchdogRunning(); }));
  document.window()->userClose();
  document.window()->attachedSheet()->clickButton("Stop");
  EXPECT_TRUE(runUntil([&] { return server_->itemScans().documents().empty(); }));
  EXPECT_TRUE(runUntil([&] { return scans_->objectForKey(identifier).isNull(); }));
  // The stop is recorded by another process, so the file is polled.
  EXPECT_TRUE(runUntil([&] { return agentRecord(recordFile_).find("stop " + identifier) != std::string::npos; }));
}

}  // namespace
