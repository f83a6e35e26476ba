#include "updated/mirror/Mount.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "testing/testkit/SandboxRoot.h"
#include "testing/volumehelper/VolumeHelpers.h"

namespace {

namespace fs = std::filesystem;
using namespace refresh::mirror;

class MountTest : public ::testing::Test {
 protected:
  MountTest() {
    volumehelper::layDownHelpers();
    const auto settings = platform::installSettingsPath("updated");
    fs::create_directories(settings.parent_path());
    // A silent helper is ended after one second here.
    platform::plist::write(settings, platform::Value(platform::Dictionary{{"MountHelperSeconds", "1"}}),
                           platform::plist::Format::Xml);
    // Collects the lines meant for the log server, so that a test can compare them with the
    // expected ones.
    hooks_.logLine = [this](const std::string& line) { lines_.push_back(line); };
  }
  MountResult mount(const std::string& script) {
    volumehelper::writeScript(script);
    // Leaves only the lines of this mount, which lets the rows of a table share one fixture.
    lines_.clear();
    return mountLocation("smb://server/share%20one", "user", "pass word", hooks_);
  }

  testkit::SandboxRoot root_;
  MountHooks hooks_;
  std::vector<std::string> lines_;
};

TEST_F(MountTest, AMountAnswersItsFolderMountPointAndTokenFromAHelperWithoutOurEnvironment) {
  // The token's two bytes differ, so a wrong byte order would show: swapped, 513 would read as
  // 258.
  const MountResult result = mount("token 513\nmount-point /Volumes/share\nfolder /Volumes/share/updates\n");
  ASSERT_FALSE(result.failed);
  EXPECT_EQ(result.token, 513);
  EXPECT_EQ(result.mountPoint, platform::systemPath("/Volumes/share"));
  EXPECT_EQ(result.folder, platform::systemPath("/Volumes/share/updates"));
  // The location arrives with its %20 still encoded, and QUARIX_ROOT is the only variable the
  // helper sees.
  EXPECT_EQ(volumehelper::readLog(),
            "attach smb://server/share%20one|user|pass word|QUARIX_ROOT=" + root_.path().string() + "\n");

  volumehelper::writeScript("detach-result 0\n");
  EXPECT_TRUE(unmountLocation(result.token, result.mountPoint, hooks_));
  EXPECT_EQ(volumehelper::readLog(), "detach " + result.mountPoint + "|513|QUARIX_ROOT=" + root_.path().string() + "\n");
  volumehelper::writeScript("detach-result 1\n");
  EXPECT_FALSE(unmountLocation(result.token, result.mountPoint, hooks_));
}

TEST_F(MountTest, EveryHelperResultHasItsCauseAndLine) {
  struct Row {
    const char* name;
    const char* script;
    int cause;
    const char* line;
  };
  // Some results share a cause and differ only in the line: 1 and 4 both mean an invalid location,
  // but only 4 is reported to the log server. A null line means that nothing may be logged.
  const Row rows[] = {
      {"not mounted", "attach-result 1\n", kMountInvalidLocation, nullptr},
      {"no server", "attach-result 2\n", kMountNotFound, nullptr},
      {"bad share", "attach-result 3\n", kMountInvalidShare, nullptr},
      {"server not found", "attach-result 4\n", kMountInvalidLocation, "Error: Server not found"},
      {"credentials refused", "attach-result 5\n", kMountCredentials, "Error: Invalid credentials"},
      {"share refused", "attach-result 6\n", kMountInvalidShare, "Error: Invalid share"},
      {"an unknown result", "attach-result 9\n", kMountNotFound, nullptr},
      {"a short answer", "attach-short\n", kMountNotFound, nullptr},
      {"a silent helper", "attach-silent\n", kMountNotFound, nullptr},
      {"a folder of 1024 bytes", "folder-length 1024\nmount-point /Volumes/x\n", kMountInvalidLocation, nullptr},
      {"an empty folder", "mount-point /Volumes/x\n", kMountInvalidLocation, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MountResult result = mount(row.script);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.cause, row.cause);
    EXPECT_EQ(lines_, row.line ? std::vector<std::string>{row.line} : std::vector<std::string>{});
  }
  // The longest folder that still fits; the row with 1024 bytes above is refused.
  const MountResult longest = mount("folder-length 1023\nmount-point /Volumes/x\n");
  EXPECT_FALSE(longest.failed);
  EXPECT_EQ(longest.folder.size(), 1023u);
}

TEST_F(MountTest, TextsTooLongForTheExchangeStartNoHelper) {
  volumehelper::writeScript("");
  // One byte over the limit, so the call returns before any helper is started.
  const MountResult result = mountLocation(std::string(1024, 'a'), "user", "password", hooks_);
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.cause, kMountInvalidLocation);
  // The log is still empty, which shows that no helper ran.
  EXPECT_EQ(volumehelper::readLog(), "");
}

TEST_F(MountTest, AStoppingDaemonEndsTheWaitForASilentHelper) {
  const auto settings = platform::installSettingsPath("updated");
  // With an hour allowed, only the stop request can end this wait in reasonable time.
  platform::plist::write(settings, platform::Value(platform::Dictionary{{"MountHelperSeconds", "3600"}}),
                         platform::plist::Format::Xml);
  volumehelper::writeScript("attach-silent\n");
  MountHooks stopping = hooks_;
  // Answers true from the beginning, so the exchange ends before the first byte is sent and the
  // cause stays at "not found".
  stopping.stopRequested = [] { return true; };
  const MountResult result = mountLocation("smb://server/share", "user", "password", stopping);
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.cause, kMountNotFound);
}

}  // namespace
