// The tray item's start-up choice and who may show, hide or query it.

#include "uiserver/menu/MenuIconNotifications.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/runloop/ManualClock.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using uiserver::MenuIconNotifications;

// Builds a notification as a handler would receive it. An empty uid models a poster whose user is
// not known, which the tests below expect to be treated like a stranger.
platform::Notification from(std::optional<std::uint32_t> uid, platform::Value userInfo = {}) {
  platform::Notification n;
  n.userInfo = std::move(userInfo);
  n.posterUid = uid;
  return n;
}

class MenuIconNotificationsTest : public ::testing::Test {
 protected:
  // The callbacks capture the fixture, so posts and window openings are recorded in the order they
  // happen. The object holds references to model_ and preferences_, so its effects stay visible
  // there even when a test uses make() as a temporary.
  MenuIconNotifications make() {
    return MenuIconNotifications(model_, preferences_,
                                 {[this](const std::string& name) { posted_.push_back(name); },
                                  [this](bool toggle) { openings_.push_back(toggle); }});
  }
  // Opens a second UserPreferences on the same path, so a check sees what has reached the file and
  // not just what preferences_ holds in memory.
  platform::ui::UserPreferences reread() const { return platform::ui::UserPreferences(preferences_.path()); }

  // Members are initialised in declaration order, and this order matters: loop_ needs clock_,
  // model_ needs loop_, and preferences_ needs the directory of root_.
  testkit::SandboxRoot root_;
  std::shared_ptr<runlooptest::ManualClock> clock_ = std::make_shared<runlooptest::ManualClock>();
  platform::RunLoop loop_{clock_};
  uiserver::MenuIconModel model_{loop_, {}};
  platform::ui::UserPreferences preferences_{root_.path() / "tray.plist"};
  std::vector<std::string> posted_;
  std::vector<bool> openings_;
};

// A hidden start announces itself once but does not use up quitForUpdate: the flag is still true
// afterwards and no monitor window opens.
TEST_F(MenuIconNotificationsTest, StartHiddenLeavesQuitForUpdate) {
  preferences_.setBool("displayMenuIcon", false);
  preferences_.setBool("quitForUpdate", true);
  make().start();
  EXPECT_FALSE(model_.isIconDisplayed());
  EXPECT_EQ(posted_, std::vector<std::string>{uiserver::kMenuIconHidden});
  EXPECT_EQ(preferences_.boolForKey("quitForUpdate"), true);
  EXPECT_TRUE(openings_.empty());
}

// displayMenuIcon is not stored here, and the item still appears, so a missing choice counts as
// shown.
TEST_F(MenuIconNotificationsTest, StartAfterAnUpdateRestartReopensTheMonitor) {
  preferences_.setBool("quitForUpdate", true);
  preferences_.setBool("displayFRMonitor", true);
  make().start();
  EXPECT_TRUE(model_.isIconDisplayed());
  EXPECT_EQ(posted_, std::vector<std::string>{uiserver::kMenuIconShown});
  // One opening with toggle false: the request is to open the window, not to switch it.
  EXPECT_EQ(openings_, std::vector<bool>{false});
  // The flag is cleared in the file as well, so the next ordinary start does not reopen the
  // monitor.
  EXPECT_EQ(reread().boolForKey("quitForUpdate"), false);
}

// Refused requests come first, while the item is shown, so that a wrongly accepted hide would
// change the model, the posts and the stored preference.
TEST_F(MenuIconNotificationsTest, OnlyTrustedPostersShowHideOrOpenTheWindow) {
  MenuIconNotifications notifications = make();
  notifications.start();
  // Must differ both from root and from the user running the test: uid 1000 gives 1001, while root
  // gives 65534 because its own uid is already 0.
  posted_.clear();
  // Root and this user are trusted; an ordinary user's own uid is this user.
  const std::uint32_t stranger = ::getuid() == 0 ? 65534 : ::getuid() + 1;
  for (const std::optional<std::uint32_t> uid : {std::optional<std::uint32_t>(stranger), std::optional<std::uint32_t>()}) {
    notifications.hideIcon(from(uid));
    notifications.showAUWindow(from(uid));
  }
  EXPECT_TRUE(model_.isIconDisplayed());
  EXPECT_TRUE(posted_.empty());
  EXPECT_TRUE(openings_.empty());
  // start() shows the item without writing displayMenuIcon, and the refused hides must leave it
  // unwritten too.
  EXPECT_FALSE(reread().boolForKey("displayMenuIcon"));

  // A query and scan progress are open to everyone.
  notifications.queryIcon(from(stranger));
  // The answer to a query is a post of the present state. The item itself does not change.
  EXPECT_EQ(posted_, std::vector<std::string>{uiserver::kMenuIconShown});
  notifications.progress(from(stranger, platform::Dictionary::fromEntries({{"Scanning", platform::Value(true)}})));
  EXPECT_TRUE(model_.shouldShowScanAnimation());

  // Cleared so that the comparison at the end covers just the requests from here on.
  posted_.clear();
  notifications.hideIcon(from(::getuid()));
  EXPECT_FALSE(model_.isIconDisplayed());
  EXPECT_EQ(reread().boolForKey("displayMenuIcon"), false);
  // The refusal must also hold in the other direction, with the item hidden and a stranger asking
  // to show it.
  notifications.showIcon(from(stranger));
  EXPECT_FALSE(model_.isIconDisplayed());
  notifications.showIcon(from(0));
  EXPECT_TRUE(model_.isIconDisplayed());
  EXPECT_EQ(reread().boolForKey("displayMenuIcon"), true);
  notifications.showAUWindow(from(::getuid()));
  EXPECT_EQ(openings_, std::vector<bool>{false});
  // Two entries: the accepted hide and the accepted show. The refused show and the opening of the
  // window post nothing.
  EXPECT_EQ(posted_, (std::vector<std::string>{uiserver::kMenuIconHidden, uiserver::kMenuIconShown}));
}

}  // namespace

namespace {

// Sends the hide through a real centre instead of calling the handler. The post comes from this
// process, so it carries this user's uid and is accepted.
TEST(MenuIconNotificationsCentre, HideThroughTheCentreFromThisUser) {
  testkit::SandboxRoot root;
  platform::RunLoop loop;
  uiserver::MenuIconModel model(loop, {});
  platform::ui::UserPreferences preferences(root.path() / "tray.plist");
  platform::DistributedNotificationCenter center;
  std::vector<std::string> posted;
  MenuIconNotifications notifications(model, preferences,
                                      {[&](const std::string& name) { posted.push_back(name); }, {}});
  notifications.start();
  const auto tokens = notifications.observe(center, &loop);
  ASSERT_TRUE(center.post(uiserver::kMenuIconHide));
  // The handler runs through the loop, so nothing changes until the loop runs. The condition ends
  // the wait early; 30 seconds is just the upper limit.
  EXPECT_TRUE(loop.runFor(std::chrono::seconds(30), [&] { return !model.isIconDisplayed(); }));
  // start() has already posted that the item is shown, so the answer to the hide is the last
  // entry, not the sole one.
  EXPECT_EQ(posted.back(), uiserver::kMenuIconHidden);
}

}  // namespace

namespace {

// Checks the poster's uid across a real process boundary: a child process posts the hide as uid
// 65534, and the item must stay.
TEST(MenuIconNotificationsCentre, HideFromAnotherUserIsIgnored) {
  if (::getuid() != 0) GTEST_SKIP() << "posting as another user needs root";
  testkit::SandboxRoot root;
  // The other user must reach the centre's sockets below the root.
  ::chmod(root.path().c_str(), 0755);
  platform::RunLoop loop;
  uiserver::MenuIconModel model(loop, {});
  platform::ui::UserPreferences preferences(root.path() / "tray.plist");
  platform::DistributedNotificationCenter center;
  MenuIconNotifications notifications(model, preferences, {[](const std::string&) {}, {}});
  notifications.start();
  const auto tokens = notifications.observe(center, &loop);
  // Called for the same post as the handler, through the same loop.
  std::vector<std::optional<std::uint32_t>> posters;
  // This observer accepts any poster and so proves that the hide arrived. Without it, a lost
  // notification would look the same as an ignored one.
  const auto seen = center.addObserver(
      platform::NotificationFilter(uiserver::kMenuIconHide),
      [&](const platform::Notification& n) { posters.push_back(n.posterUid); }, &loop);
  testkit::StandInProcess poster(NOTIFY_POSTER_PEER, {"--uid", "65534", uiserver::kMenuIconHide});
  ASSERT_TRUE(poster.waitFor("posted"));
  ASSERT_TRUE(loop.runFor(std::chrono::seconds(30), [&] { return !posters.empty(); }));
  // The observer may be called before the handler under test. Running the loop a little longer
  // gives that handler its turn before the item is checked.
  loop.runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(posters.front(), 65534u);
  EXPECT_TRUE(model.isIconDisplayed());
  EXPECT_FALSE(preferences.boolForKey("displayMenuIcon"));
}

}  // namespace
