/*
 * Lays the two preference files in a fresh sandbox for each case, by the case's own function, and
 * compares the answer of hasSecondary(). The cases cover the kinds of value, the order in which
 * the files override each other, and files that must be passed over.
 */
#include "updatetools/poke/SecondaryServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

constexpr const char* kInstalled = "/Library/Quarix Anti-Virus/com.quarix.qau.plist";
constexpr const char* kPreferences = "/Library/Preferences/com.quarix.qau.plist";

// Owned by the trusted owner (root, or the sandbox's owner) unless told otherwise.
fs::path writeFile(const char* file, std::optional<Value> secondary, std::optional<uid_t> given = {}) {
  // Without a given owner the file gets the one hasSecondary() is expected to accept.
  const uid_t owner = given.value_or(platform::systemRootOwner());
  const fs::path path = platform::systemPath(file);
  fs::create_directories(path.parent_path());
  // Keeps the dictionary from being empty, so "Absent" tests a readable file that merely lacks the
  // key.
  Dictionary d{{"PrimaryServerType", Value(1)}};
  if (secondary) d.set("SecondaryServer", *secondary);
  EXPECT_TRUE(platform::plist::write(path, Value(d), platform::plist::Format::Xml));
  // Comes after the write, which creates the file as the test's own user.
  EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
  return path;
}

TEST(SecondaryServer, OnlyATrueSettingInAFileOfTheOwner) {
  struct Case {
    const char* name;
    std::function<void()> lay;
    bool expected;
    bool needsRoot = false;  // only root can give a file away
  };
  // A number counts only when it is exactly 1, and the text "1" does not count.
  const Case cases[] = {
      {"NoFile", [] {}, false},
      {"True", [] { writeFile(kPreferences, Value(true)); }, true},
      {"False", [] { writeFile(kPreferences, Value(false)); }, false},
      {"NumberOne", [] { writeFile(kPreferences, Value(1)); }, true},
      {"NumberTwo", [] { writeFile(kPreferences, Value(2)); }, false},
      {"Text", [] { writeFile(kPreferences, Value("1")); }, false},
      {"Absent", [] { writeFile(kPreferences, std::nullopt); }, false},
      {"OtherOwner", [] { writeFile(kPreferences, Value(true), 65534); }, false, true},
      {"InstalledFileAlone", [] { writeFile(kInstalled, Value(true)); }, true},
      {"PreferencesOverrideInstalled",
       [] {
         writeFile(kInstalled, Value(true));
         writeFile(kPreferences, Value(false));
       },
       false},
      {"RefusedFileOverridesNothing",
       [] {
         // The refused file says false, yet the answer stays true: it is skipped and not read as a
         // "no".
         writeFile(kInstalled, Value(true));
         writeFile(kPreferences, Value(false), 65534);
       },
       true,
       true},
      {"Link",
       [] {
         // The target is a good file saying true, moved away from the installed path so that only
         // the link leads to it. Following the link would give true.
         const fs::path target = writeFile(kInstalled, Value(true)).parent_path() / "elsewhere.plist";
         fs::rename(platform::systemPath(kInstalled), target);
         fs::create_directories(fs::path(platform::systemPath(kPreferences)).parent_path());
         fs::create_symlink(target, platform::systemPath(kPreferences));
       },
       false},
      {"Fifo",
       [] {
         // Opening a FIFO without a writer would block a plain read-only open, and the test would
         // hang here.
         fs::create_directories(fs::path(platform::systemPath(kPreferences)).parent_path());
         ASSERT_EQ(::mkfifo(platform::systemPath(kPreferences).c_str(), 0644), 0);
       },
       false},
      {"Unparsable",
       [] {
         fs::create_directories(fs::path(platform::systemPath(kPreferences)).parent_path());
         std::ofstream(platform::systemPath(kPreferences)) << "<plist><dict><key>SecondaryServer";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passes over this case alone; GTEST_SKIP would leave the whole test.
    if (c.needsRoot && ::geteuid() != 0) continue;
    // Made anew for each case, so no file of the case before is merged in.
    testkit::SandboxRoot root;
    c.lay();
    EXPECT_EQ(poke::hasSecondary(), c.expected);
  }
}

}  // namespace
