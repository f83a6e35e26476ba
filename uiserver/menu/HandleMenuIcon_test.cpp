// The tray item on the headless windowing layer: its image and tooltip, the
// menu's entries, the log entry with Option, and the monitor window entry.

#include "uiserver/menu/HandleMenuIcon.h"

#include <gtest/gtest.h>

#include "platform/system/OsVersion.h"
#include "platform/ui/UiTestSupport.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fp = frprotocol;
using uiserver::HandleMenuIcon;

// Each call is noted as one word in order, so a test can compare a whole run of menu choices with
// one list. Asking for the log path is not noted, so `calls` stays empty when the log opens
// normally.
class RecordingActions : public uiserver::MenuIconActions {
 public:
  std::vector<std::string> calls;
  // Handed out as it stands; a test clears it to reach the branch where there is no log to show.
  std::string log = "/var/log/quarix.log";
  void scanLocalDrives() override { calls.push_back("scan"); }
  void displayApplicationPreferences() override { calls.push_back("preferences"); }
  void displayQuarantineManager() override { calls.push_back("quarantine"); }
  void displayScanWindow() override { calls.push_back("scans"); }
  void displayAboutPanel() override { calls.push_back("about"); }
  std::string logFilePath() override { return log; }
  void diagnostics(const std::string& line) override { calls.push_back("diagnostics " + line); }
};

// Stands in for the real window and keeps its contract: closing it, from whichever side, ends in
// `FRMonitorClosed` on the owner.
class FakeMonitor : public uiserver::FRMonitorWindow {
 public:
  explicit FakeMonitor(HandleMenuIcon& owner) : owner_(owner) {}
  bool isWindowDisplayed() const override { return shown; }
  void updateStatus(const fp::FRStatusRecord& status) override { states.push_back(status.state); }
  void showWindow() override { shown = true; }
  // The flag drops before the owner is told, so an owner that asks `isWindowDisplayed` during the
  // call already sees a closed window.
  void close() override {
    shown = false;
    owner_.FRMonitorClosed();
  }
  bool shown = false;
  // The state of each body received, oldest first; the rest of the body is not kept.
  std::vector<std::int32_t> states;

 private:
  HandleMenuIcon& owner_;
};

// `icon_` is declared last because it is built from the members above it, and its factory writes
// `monitor_`. It is therefore also destroyed first, while the application, actions and controller
// it refers to still exist.
class HandleMenuIconTest : public ::testing::Test {
 protected:
  HandleMenuIconTest() {
    // These are the model's image names with a "_dkmd" ending. There is none for "error_disabled",
    // which a later test relies on.
    for (const char* name : {"application_dkmd", "application_disabled_dkmd", "error_dkmd", "updating01_dkmd"}) {
      services_.images->images[name] = platform::ui::Image::blank(2, 2);
    }
  }
  // Looks the entry up by its title at this moment, so an entry whose title changes must be asked
  // for by the current one.
  platform::ui::MenuItem& item(const std::string& title) {
    platform::ui::MenuItem* found = icon_.menu()->itemWithTitle(title);
    EXPECT_TRUE(found) << title;
    return *found;
  }

  testkit::SandboxRoot root_;
  uitest::TestServices services_;
  platform::RunLoop loop_;
  platform::ui::Application application_{loop_, services_.services()};
  RecordingActions actions_;
  uiserver::QUMAutoUpdateController controller_{{}, {}, std::chrono::milliseconds(200)};
  // Points at the monitor made last, which `icon_` owns; null until the factory has run.
  FakeMonitor* monitor_ = nullptr;
  HandleMenuIcon icon_{application_, actions_, controller_, [this](HandleMenuIcon& owner) {
                         auto m = std::make_unique<FakeMonitor>(owner);
                         monitor_ = m.get();
                         return m;
                       }};
};

TEST_F(HandleMenuIconTest, ItemShowsTheModel) {
  icon_.display();
  ASSERT_TRUE(icon_.statusItem());
  EXPECT_EQ(icon_.statusItem()->length(), 25.0);
  ASSERT_TRUE(icon_.statusItem()->image());
  EXPECT_TRUE(icon_.statusItem()->alternateImage());
  // No body has arrived, so the model has no tooltip and the item shows an empty one.
  EXPECT_EQ(icon_.statusItem()->toolTip(), "");
  // The model starts with on-access status 1 and state -1, which together give this line.
  EXPECT_EQ(icon_.menu()->itemAt(0)->title(), "On-Access Scanning Is Disabled");
  fp::FRStatusRecord body{};
  body.state = fp::kFRStateChecking;
  body.server.type = fp::kFRPrimaryVendor;
  // One body changes both texts: the tooltip names the server, while the menu line has only the
  // coarser wording. It also starts the update animation, whose first frame is "updating01".
  icon_.model().updateFRStatus(body);
  EXPECT_EQ(icon_.statusItem()->toolTip(), "Checking primary server…");
  EXPECT_EQ(icon_.menu()->itemAt(0)->title(), "Downloading…");
  icon_.hide();
  EXPECT_FALSE(icon_.statusItem());
  icon_.display();
  // The status item is a new one, but the model kept the last body and builds the tooltip from it
  // again in `display`.
  EXPECT_EQ(icon_.statusItem()->toolTip(), "Checking primary server…");
}

TEST_F(HandleMenuIconTest, MenuEntriesAndTheLogWithOption) {
  icon_.display();
  // The full menu in order; the empty titles are the separators between its groups.
  const std::vector<std::string> titles{"On-Access Scanning Is Disabled", "", "Update Now", "Cancel Update",
                                        "Show AutoUpdate Window", "Show Quarix Anti-Virus Log…", "",
                                        "Scan This Mac", "", "Open Scans…", "Open Preferences…",
                                        "Open Quarantine Manager…", "", "About Quarix Anti-Virus"};
  ASSERT_EQ(icon_.menu()->items().size(), titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(icon_.menu()->itemAt(i)->title(), titles[i]);

  // Opening the menu without Option leaves the log entry hidden.
  icon_.statusItem()->openMenu();
  EXPECT_TRUE(item("Show Quarix Anti-Virus Log…").isHidden());
  EXPECT_FALSE(icon_.menu()->itemAt(0)->isEnabled());
  // No daemon: neither update command is offered.
  EXPECT_FALSE(item("Update Now").isEnabled());
  EXPECT_FALSE(item("Cancel Update").isEnabled());
  icon_.statusItem()->closeMenu();
  // The key is set while the menu is closed and takes effect with the next opening, so the order
  // of close, set and open matters.
  services_.modifiers->flags = platform::ui::kAlternateKeyMask;
  icon_.statusItem()->openMenu();
  EXPECT_FALSE(item("Show Quarix Anti-Virus Log…").isHidden());

  item("Show Quarix Anti-Virus Log…").activate();
  ASSERT_EQ(services_.workspace->openedFiles.size(), 1u);
  EXPECT_EQ(services_.workspace->openedFiles[0].path, "/var/log/quarix.log");
  EXPECT_EQ(services_.workspace->openedFiles[0].application, "Console");
  // With an empty path no second file is opened, and the only trace is one diagnostics line.
  actions_.log.clear();
  item("Show Quarix Anti-Virus Log…").activate();
  EXPECT_EQ(services_.workspace->openedFiles.size(), 1u);
  EXPECT_EQ(actions_.calls, std::vector<std::string>{"diagnostics HandleMenuIcon: no log file to show"});

  // Drops the diagnostics line, so that the list below holds just the five entries chosen next.
  actions_.calls.clear();
  for (const char* title : {"Scan This Mac", "Open Scans…", "Open Preferences…", "Open Quarantine Manager…",
                            "About Quarix Anti-Virus"}) {
    item(title).activate();
  }
  EXPECT_EQ(actions_.calls, (std::vector<std::string>{"scan", "scans", "preferences", "quarantine", "about"}));
  // Of the five entries, exactly one also launches an application, the one at
  // `kScanApplicationPath`.
  ASSERT_EQ(services_.workspace->launches.size(), 1u);
  EXPECT_EQ(services_.workspace->launches[0].first, uiserver::kScanApplicationPath);
}

TEST_F(HandleMenuIconTest, MenuTogglesTheMonitorAndTheNotificationOnlyOpensIt) {
  icon_.display();
  fp::FRStatusRecord body{};
  body.state = fp::kFRStateUpToDate;
  icon_.model().updateFRStatus(body);
  item("Show AutoUpdate Window").activate();
  ASSERT_TRUE(monitor_);
  EXPECT_TRUE(icon_.isFRMonitorDisplayed());
  // Looked up by position, since the title is the thing that changes: entry 4 reads Show or Hide
  // depending on the window.
  EXPECT_EQ(icon_.menu()->itemAt(4)->title(), "Hide AutoUpdate Window");
  body.state = fp::kFRStateDownloading;
  icon_.model().updateFRStatus(body);
  // Only the body sent while the window was shown is in the list; the up-to-date one sent before
  // it existed is not.
  EXPECT_EQ(monitor_->states, std::vector<std::int32_t>{fp::kFRStateDownloading});
  icon_.openFRMonitor(false);  // the notification: stays open
  EXPECT_TRUE(icon_.isFRMonitorDisplayed());
  item("Hide AutoUpdate Window").activate();
  EXPECT_FALSE(icon_.isFRMonitorDisplayed());
  EXPECT_EQ(icon_.menu()->itemAt(4)->title(), "Show AutoUpdate Window");
  // Hidden, it gets no bodies; reopened, it first shows the last one.
  body.state = fp::kFRStateCopying;
  icon_.model().updateFRStatus(body);
  icon_.openFRMonitor(false);
  // Both states in one list show that closing kept the window object: a newly made fake would have
  // moved `monitor_` and held only the second state.
  EXPECT_EQ(monitor_->states, (std::vector<std::int32_t>{fp::kFRStateDownloading, fp::kFRStateCopying}));
  EXPECT_TRUE(icon_.isFRMonitorDisplayed());
}

}  // namespace

namespace {

TEST_F(HandleMenuIconTest, SmallImagesBeforeTenTen) {
  // Registered without the "_dkmd" ending, the name used before 10.10. Its 3 by 3 size differs
  // from the expected 19 by 19, so the check also proves that the image gets resized.
  services_.images->images["application_disabled"] = platform::ui::Image::blank(3, 3);
  {
    // The older version holds only inside this block, so `display` has to be called here and again
    // after it for each choice of image to be made.
    platform::ScopedOsVersion old(platform::OsVersion{10, 9, 0});
    icon_.display();
    ASSERT_TRUE(icon_.statusItem()->image());
    EXPECT_EQ(icon_.statusItem()->image()->size, (platform::ui::Size{19, 19}));
    EXPECT_FALSE(icon_.statusItem()->image()->isTemplate);
  }
  // From 10.10 on: the 29-point forms, a "_disabled" one no template, the others templates.
  icon_.display();
  EXPECT_EQ(icon_.statusItem()->image()->size, (platform::ui::Size{29, 29}));
  EXPECT_FALSE(icon_.statusItem()->image()->isTemplate);
  // On-access turns on, the name changes from "application_disabled" to "application", and the
  // image becomes a template.
  icon_.model().updateICStatus(0);
  EXPECT_TRUE(icon_.statusItem()->image()->isTemplate);
  // A missing image leaves the state without one.
  fp::FRStatusRecord error{};
  error.state = fp::kFRStateDownloadError;
  // Off has to come before the error: together they choose "error_disabled", which has no image
  // here. With on-access still on, the choice would be "error", which has one.
  icon_.model().updateICStatus(1);
  icon_.model().updateFRStatus(error);
  EXPECT_FALSE(icon_.statusItem()->image());
}

}  // namespace
