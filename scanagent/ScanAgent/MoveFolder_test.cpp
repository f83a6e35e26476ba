// The run's clean configuration: the default move folder made for every owner.
#include "scanagent/ScanAgent/MoveFolder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "foundation/scandefinition/ScanOptions.h"
#include "platform/core/SystemPath.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using platform::Dictionary;
using platform::Value;
namespace opt = foundation;

// Builds the three options a case varies: the action on a threat, the action after a failed
// clean-up, and the move folder.
Dictionary optionsWith(std::string_view action, std::string_view failed, std::string_view folder) {
  return Dictionary{{std::string(opt::scanThreatAction), Value(std::string(action))},
                    {std::string(opt::scanThreatCleanupFailedAction), Value(std::string(failed))},
                    {std::string(opt::scanThreatMoveFolder), Value(std::string(folder))}};
}

TEST(MoveFolderTest, TheDefaultFolderOfAMovingScanIsItsSystemPlaceMadeForEveryOwner) {
  testkit::SandboxRoot root;
  // Resolved after the sandbox root is made, so the place lies below the sandbox and not in the
  // machine's real shared folder.
  const std::string place = platform::systemPath("/Users/Shared/Infected");
  struct Case {
    const char* name;
    Dictionary options;
    bool mapped;
  };
  // All cases share one sandbox. The third makes the folder, so the fourth also shows that a
  // folder already there is accepted and keeps its mode.
  const Case cases[] = {
      {"log only", optionsWith(opt::scanThreatActionLog, opt::scanThreatActionLog, opt::kScanThreatDefaultMoveFolder),
       false},
      {"a folder of its own", optionsWith(opt::scanThreatActionMove, opt::scanThreatActionLog, "/elsewhere"), false},
      {"move", optionsWith(opt::scanThreatActionMove, opt::scanThreatActionLog, opt::kScanThreatDefaultMoveFolder),
       true},
      {"move after a failed clean-up",
       optionsWith(opt::scanThreatActionCleanup, opt::scanThreatActionMove, "/Users/Shared/Infected"), true},
  };
  for (const Case& c : cases) {
    const Dictionary config = scanagent::cleanConfigurationFor(c.options);
    const std::string folder = config.find(opt::scanThreatMoveFolder)->stringValue();
    if (!c.mapped) {
      // (These cases come first: nothing is made for them.)
      EXPECT_EQ(config, c.options) << c.name;
      struct stat none {};
      // lstat does not follow links, so even a dangling link at the place would count as something
      // made.
      EXPECT_NE(::lstat(place.c_str(), &none), 0) << c.name;
      continue;
    }
    EXPECT_EQ(folder, place) << c.name;
    struct stat status {};
    ASSERT_EQ(::lstat(place.c_str(), &status), 0) << c.name;
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The mask drops the file type bits. 01733 is the sticky bit (01000), full rights for the
    // owner (7) and write plus search for everyone else (3): others can put files in but cannot
    // list the folder.
    EXPECT_EQ(status.st_mode & 07777, 01733u) << c.name;
  }
  // Uid 0 yields no file owner, while 54321 comes back unchanged.
  EXPECT_EQ(scanagent::fileOwnerOfScan(0), std::nullopt);
  EXPECT_EQ(scanagent::fileOwnerOfScan(54321).value().uid, 54321u);
}

}  // namespace
