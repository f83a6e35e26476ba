#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "configd/policyd/PolicydTestSupport.h"
#include "platform/ui/UiTestSupport.h"
#include "uiserver/server/UIServer.h"

namespace {

using platform::Dictionary;
using platform::Value;

const Value kSender("com.quarix.component.gui");

std::string loginName() { return ::getpwuid(::getuid())->pw_name; }

// The server on the model alone, against a real configuration daemon.
class UIServerTest : public policydtest::PolicydTest {
 protected:
  UIServerTest() { startDaemon(); }
  ~UIServerTest() override {
    if (server_) server_->stop();
  }

  void startServer() {
    server_ = std::make_unique<uiserver::UIServer>(
        uiserver::UIServer::Setup{application_, preferences_, "/nonexistent/main-application", nullptr, {}});
    server_->backgroundServiceDidFinishLaunching();
  }
  // Turns the loop in short steps until `done`.
  bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      loop_.runFor(std::chrono::milliseconds(20));
    }
    return done();
  }
  void storeScan(const std::string& identifier, std::uint64_t groupType, std::optional<Dictionary> options) {
    foundation::ScanObject scan;
    scan.setScanIdentifier(identifier);
    scan.setScanGroupType(groupType);
    scan.setScanOwnerUID(::getuid());
    scan.setScanItems({foundation::ScanItem::make("/tmp")});
    scan.setScanOptions(std::move(options));
    scans_->setObject(Value(Dictionary{{"ScanData", Value(*foundation::scanObjectArchive(scan))},
                                       {"ScanOwner", Value(static_cast<std::int64_t>(::getuid()))}}),
                      identifier, kSender);
    ASSERT_TRUE(scans_->objectForKey(identifier).isDictionary());
  }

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
};

TEST_F(UIServerTest, ItemScansAtStartAndTheirOptions) {
  storeScan("old-item-scan", foundation::kScanObjectGroupTypeFinderItem, std::nullopt);
  scans_->setObject(Value(Dictionary{{"Finished", Value(true)}}), "old-item-scan-results", kSender);
  storeScan("user-scan", foundation::kScanObjectGroupTypeUser, Dictionary{{"Which", Value("user")}});
  storeScan("first-predefined", foundation::kScanObjectGroupTypePredefined, Dictionary{{"Which", Value("first")}});
  storeScan("second-predefined", foundation::kScanObjectGroupTypePredefined, Dictionary{{"Which", Value("second")}});
  startServer();
  EXPECT_TRUE(scans_->objectForKey("old-item-scan").isNull());
  EXPECT_TRUE(scans_->objectForKey("old-item-scan-results").isNull());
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
  const std::string identifier = document.identifier();
  sheet->clickButton("Stop");
  EXPECT_TRUE(runUntil([&] { return server_->itemScans().documents().empty(); }));
  EXPECT_TRUE(scans_->objectForKey(identifier).isNull());
}

TEST_F(UIServerTest, LoginNameAtStartOnSessionActivityAndAfterARestart) {
  const auto lastUser = [&] { return helm_->stringForKey(uiserver::kLastLoggedInUserKey).stringValue(); };
  startServer();
  EXPECT_EQ(lastUser(), loginName());
  helm_->setObject(Value("someone"), uiserver::kLastLoggedInUserKey, kSender);
  ASSERT_EQ(lastUser(), "someone");
  services_.session->becomeActive();
  EXPECT_EQ(lastUser(), loginName());

  helm_->setObject(Value("someone"), uiserver::kLastLoggedInUserKey, kSender);
  ASSERT_TRUE(stopDaemon());
  startDaemon();
  EXPECT_TRUE(runUntil([&] { return lastUser() == loginName(); }));
}

}  // namespace
