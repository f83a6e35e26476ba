/*
 * Checks how Time Machine announcements become scan exclusions, against a sandboxed root and a
 * captured log. An announcement can bring two entries: the destination folder named in the
 * preferences file and the mount point it carries itself. One test posts from separate processes,
 * so that the poster's uid and the run loop take part; the others hand a notification straight to
 * the observer. They then compare the exclusion set, the observer's two fields and the logged
 * lines. The fixture writes readable preferences before each test, because a failed read leaves
 * set and fields as they were.
 */
#include "scanserver/timemachine/TimeMachineObserver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/runloop/RunLoop.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/SandboxRoot.h"

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

namespace {

class TimeMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The preferences count only when root owns them.
    if (::getuid() != 0) GTEST_SKIP() << "needs root";
    // The preferences folder has to exist before the first write into it.
    fs::create_directories(preferences().parent_path());
    destination = root.makeDir("/Volumes/Backups/Backups.backupdb").string();
    writePreferences(destination);
    // Drops whatever the setup logged, so a test's exact comparison sees only its own lines.
    log.forget();
  }

  fs::path preferences() const {
    return platform::systemPath("/Library/Preferences/com.apple.TimeMachine.plist");
  }

  // Stores the folder's path as raw bytes under BackupAlias. The value must be data: the same path
  // stored as text is refused with -50, as a case further down shows.
  void writePreferences(const std::string& folder) {
    const auto bytes = platform::Data(folder.begin(), folder.end());
    ASSERT_TRUE(platform::plist::write(
        preferences(), platform::Value(platform::Dictionary{{"BackupAlias", platform::Value(bytes)}}),
        platform::plist::Format::Binary, 0644));
  }

  // Builds what root would post. Without a mount point userInfo stays unset altogether, which is
  // not the same as a dictionary lacking the key.
  static platform::Notification announcement(const std::optional<std::string>& mountPoint) {
    platform::Notification notification;
    notification.name = TimeMachineObserver::kNotificationName;
    notification.object = TimeMachineObserver::kNotificationObject;
    // Uid 0 is what makes the observer act; tests of other posters overwrite this field.
    notification.posterUid = 0;
    if (mountPoint)
      notification.userInfo =
          platform::Value(platform::Dictionary{{"DestinationMountPoint", platform::Value(*mountPoint)}});
    return notification;
  }

  // The order of these members matters: the log needs the root, and the observer needs the set and
  // the loop. Destruction runs backwards, so the observer ends while the loop it was given still
  // exists.
  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog log{root};
  platform::RunLoop loop;
  std::shared_ptr<QMEExclusions> set = std::make_shared<QMEExclusions>();
  std::unique_ptr<TimeMachineObserver> observer = std::make_unique<TimeMachineObserver>(set, &loop);
  std::string destination;
};

// The destination folder comes from the preferences alone, so it is excluded even when the
// announcement names no mount point. The missing mount point shows as "(null)" in the log and
// leaves localVolume unset.
TEST_F(TimeMachineTest, AnAnnouncementWithoutMountPointStillBringsTheDestinationFolder) {
  observer->notificationReceived(announcement(std::nullopt));
  EXPECT_THAT(set->exclusions(), ElementsAre(destination + "/"));
  EXPECT_EQ(observer->volumePath(), destination + "/");
  EXPECT_EQ(observer->localVolume(), std::nullopt);
  // The entry ends in a slash and covers everything beneath the folder, not just its direct
  // children.
  EXPECT_TRUE(set->isFileExcluded(destination + "/2026-12-26-101010/Macintosh HD/file"));
  EXPECT_THAT(log.messages("oas timemachine"), ElementsAre("adding timemachine exclusion for (null)"));
}

// Mount points are compared after the slash is added, so "/Volumes/Backups" and
// "/Volumes/Backups/" count as one. A different one takes the place of the old entry instead of
// joining it.
TEST_F(TimeMachineTest, TheSameMountPointTwiceIsAddedOnceAndANewOneReplacesIt) {
  observer->notificationReceived(announcement("/Volumes/Backups"));  // "/" is added
  observer->notificationReceived(announcement("/Volumes/Backups/"));
  EXPECT_THAT(set->exclusions(), ElementsAre(destination + "/", "/Volumes/Backups/"));
  EXPECT_EQ(observer->localVolume(), "/Volumes/Backups/");

  log.forget();
  observer->notificationReceived(announcement("/Volumes/Other"));
  EXPECT_THAT(set->exclusions(), ElementsAre(destination + "/", "/Volumes/Other/"));
  EXPECT_EQ(observer->localVolume(), "/Volumes/Other/");
  // The destination folder is untouched while the preferences still name it.
  EXPECT_THAT(log.messages("oas"),
              ElementsAre("removing exclusion '/Volumes/Backups/'", "adding exclusion '/Volumes/Other/'"));
}

// Changes the preferences between two announcements with the same mount point, so that only the
// destination folder has a reason to change.
TEST_F(TimeMachineTest, ANewDestinationInThePreferencesReplacesTheOldOne) {
  observer->notificationReceived(announcement("/Volumes/Backups/"));
  const auto other = root.makeDir("/Volumes/Second").string() + "/";
  // This path already ends in a slash, and the expected entry is the same text: no second slash is
  // added.
  writePreferences(other);
  observer->notificationReceived(announcement("/Volumes/Backups/"));
  // The old folder is removed and the new one appended, hence the mount point now stands first.
  EXPECT_THAT(set->exclusions(), ElementsAre("/Volumes/Backups/", other));
  EXPECT_EQ(observer->volumePath(), other);
}

// Preferences that are a link, owned by another user, unreadable, without an
// alias or with one that resolves to nothing change neither the set nor the
// fields.
TEST_F(TimeMachineTest, PreferencesThatCannotBeTrustedOrReadChangeNothing) {
  // Fills the set and both fields first; against an empty observer, "nothing changed" would prove
  // little.
  observer->notificationReceived(announcement("/Volumes/Backups/"));
  const auto before = set->exclusions();
  const auto real = preferences().string() + ".real";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string line;
  };
  const Case cases[] = {
      {"a link",
       [&] {
         // The file behind the link is still root's own, so it is the link itself that gets
         // refused, although the log speaks of the owner.
         fs::rename(preferences(), real);
         fs::create_symlink(real, preferences());
       },
       "timemachine plist is not owned by root"},
      {"another owner", [&] { ASSERT_EQ(::chown(preferences().c_str(), 65534, 65534), 0); },
       "timemachine plist is not owned by root"},
      {"missing", [&] { fs::remove(preferences()); }, "timemachine plist is not owned by root"},
      {"a folder",
       [&] {
         // Root owns this folder too, so ownership alone is not enough: it has to be a regular
         // file.
         fs::remove(preferences());
         fs::create_directory(preferences());
       },
       "timemachine plist is not owned by root"},
      {"no property list", [&] { std::ofstream(preferences()) << "not a list"; },
       "Unable to read timemachine plist"},
      {"no alias",
       [&] {
         platform::plist::write(preferences(), platform::Value(platform::Dictionary{}),
                                platform::plist::Format::Xml);
       },
       "Unable to read BackupAlias from time machine plist"},
      {"an alias to nothing", [&] { writePreferences("/Volumes/Gone/Backups.backupdb"); },
       "Unable to resolve alias: -43"},
      {"an alias that is text",
       [&] {
         // A path that does resolve, but stored as text instead of data. The failure is therefore
         // about the type, and its code differs from that of an alias to nothing.
         platform::plist::write(
             preferences(),
             platform::Value(platform::Dictionary{{"BackupAlias", platform::Value(destination)}}),
             platform::plist::Format::Xml);
       },
       "Unable to resolve alias: -50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from good preferences. remove_all also copes with the folder or link that
    // an earlier case left behind, and the renamed file has to go as well.
    fs::remove_all(preferences());
    fs::remove(real);
    writePreferences(destination);
    c.make();
    log.forget();
    // A mount point not seen before, so that taking it over in spite of the bad preferences would
    // show in the set and in localVolume.
    observer->notificationReceived(announcement("/Volumes/Elsewhere/"));
    EXPECT_EQ(set->exclusions(), before);
    EXPECT_EQ(observer->localVolume(), "/Volumes/Backups/");
    EXPECT_EQ(observer->volumePath(), destination + "/");
    EXPECT_THAT(log.messages("oas timemachine"),
                ElementsAre("adding timemachine exclusion for /Volumes/Elsewhere/", c.line));
  }
}

// An unknown poster is treated like an ordinary user: both announcements are dropped before the
// preferences or the mount point matter, each with its own log line.
TEST_F(TimeMachineTest, OnlyARootPostCounts) {
  auto local = announcement("/Volumes/Backups/");
  local.posterUid = std::nullopt;  // not known: not root
  observer->notificationReceived(local);
  local.posterUid = 501;
  observer->notificationReceived(local);
  EXPECT_THAT(set->exclusions(), IsEmpty());
  EXPECT_THAT(log.messages("oas timemachine"),
              ElementsAre("ignoring time machine announcement from an unknown poster",
                          "ignoring time machine announcement posted by user 501"));
}

// Announcements from other processes: another user's is ignored, root's acted on.
TEST_F(TimeMachineTest, AnnouncementsOfOtherProcessesCountOnlyFromRoot) {
  ::chmod(root.path().c_str(), 0755);  // the other user reaches the sockets
  {
    testkit::StandInProcess user(NOTIFY_POSTER_PEER,
                                 {"--uid", "65534", TimeMachineObserver::kNotificationName,
                                  TimeMachineObserver::kNotificationObject, "DestinationMountPoint=/"});
    ASSERT_TRUE(user.waitFor("posted"));
    // An ignored announcement leaves no trace but its log line, so that line is what the loop
    // waits for. Checking the empty set without this wait could pass before the post had even
    // arrived.
    ASSERT_TRUE(loop.runFor(60s, [&] { return !log.messages("oas timemachine").empty(); }));
  }
  EXPECT_THAT(set->exclusions(), IsEmpty());
  EXPECT_THAT(log.messages("oas timemachine"),
              ElementsAre("ignoring time machine announcement posted by user 65534"));

  // Another object is not Time Machine's announcement at all.
  testkit::StandInProcess stranger(NOTIFY_POSTER_PEER,
                                   {TimeMachineObserver::kNotificationName, "com.example.other",
                                    "DestinationMountPoint=/Volumes/Stranger"});
  ASSERT_TRUE(stranger.waitFor("posted"));
  testkit::StandInProcess backupd(
      NOTIFY_POSTER_PEER, {TimeMachineObserver::kNotificationName, TimeMachineObserver::kNotificationObject,
                           "DestinationMountPoint=/Volumes/Backups"});
  ASSERT_TRUE(backupd.waitFor("posted"));
  // Two entries are the destination folder and root's mount point. The stranger posted earlier,
  // and the exact comparison below would show its volume if it had been acted on.
  ASSERT_TRUE(loop.runFor(60s, [&] { return set->exclusions().size() == 2; }));
  EXPECT_THAT(set->exclusions(), ElementsAre(destination + "/", "/Volumes/Backups/"));
}

// Ending the observer logs the unregistration but does not undo its work: the folder and the mount
// point both stay in the shared set.
TEST_F(TimeMachineTest, EndingTheObserverStopsObservingAndLeavesTheEntries) {
  observer->notificationReceived(announcement("/Volumes/Backups/"));
  observer.reset();
  EXPECT_THAT(log.messages("oas timemachine"),
              ElementsAre("adding timemachine exclusion for /Volumes/Backups/",
                          "Unregistering time machine backup notifications"));
  EXPECT_EQ(set->exclusions().size(), 2u);
}

}  // namespace
