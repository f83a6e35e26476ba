/*
 * Exercises the preferences store mainly through real files in temporary folders. Values cross
 * between this process and a separate probe program, so what counts is what reached the disk.
 * Further cases cover typed reads of missing or mismatched values, recovery from a file that
 * cannot be parsed, and the choice of folder from the environment. Store objects on the same file
 * are made one after another, because a new one must see what the last one synchronized.
 */
#include "platform/ui/UserPreferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "platform/system/Spawn.h"
#include "testing/testkit/SandboxRoot.h"

using platform::ui::UserPreferences;

namespace {

// A failed exit is recorded together with the probe's error output but does not end the test; the
// caller still compares whatever was printed.
std::string probe(const std::vector<std::string>& arguments) {
  auto result = platform::runCommand(PREFERENCES_PROBE, arguments, std::chrono::seconds(30));
  EXPECT_TRUE(result.status.success()) << result.standardError;
  return result.standardOutput;
}

// Nine significant digits are enough to tell any two floats apart, so equal text means equal
// values. The newline matches the probe's output.
std::string printed(float f) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g\n", static_cast<double>(f));
  return text;
}

// Window positions are stored as floats and must come back as the same
// floats in the next run of the program.
TEST(UserPreferences, FloatsReadBackAsWrittenByAnotherProcess) {
  testkit::TempDir dir;
  const std::string file = (dir.path() / "quarix" / "com.quarix.QuarixTray.plist").string();
  // 123.4 and -0.1 have no exact binary form, 16777217 is 2^24 + 1 and already rounds to 16777216
  // as a float, and the last is the largest finite float.
  const float values[] = {123.4f, -0.1f, 1e-7f, 16777217.0f, 3.4028235e38f};
  for (float value : values) {
    {
      UserPreferences preferences(file);
      preferences.setFloat("frMonitorX", value);
      preferences.setBool("displayMenuIcon", false);
      ASSERT_TRUE(preferences.synchronize());
    }
    EXPECT_EQ(probe({"read", file, "frMonitorX"}), printed(value));
    // std::to_string writes six decimals, so 1e-7 is sent as "0.000000". The check below therefore
    // parses that same string instead of comparing with the original value.
    probe({"write", file, "frMonitorY", std::to_string(value)});
    UserPreferences reread(file);
    EXPECT_EQ(reread.floatForKey("frMonitorY"), std::strtof(std::to_string(value).c_str(), nullptr));
    EXPECT_EQ(reread.floatForKey("frMonitorX"), value);
    EXPECT_EQ(reread.boolForKey("displayMenuIcon"), false);
  }
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(probe({"read", file, "frMonitorWidth"}), "absent\n");
}

TEST(UserPreferences, TypedReadsSayAbsent) {
  testkit::TempDir dir;
  UserPreferences preferences(dir.path() / "p.plist");
  preferences.setString("name", "x");
  preferences.setInteger("count", 3);
  EXPECT_FALSE(preferences.boolForKey("missing"));
  EXPECT_FALSE(preferences.floatForKey("name"));
  EXPECT_EQ(preferences.stringForKey("name"), "x");
  // The stored integer 3 reads as true and as 3.0: numeric kinds convert, while the text "x" above
  // gives no number.
  EXPECT_EQ(preferences.boolForKey("count"), true);
  EXPECT_EQ(preferences.doubleForKey("count"), 3.0);
  preferences.remove("count");
  EXPECT_FALSE(preferences.integerForKey("count"));
}

// A damaged file is set aside; the program starts from nothing and writes
// a good one.
TEST(UserPreferences, AnUnreadableFileIsSetAside) {
  testkit::TempDir dir;
  const auto file = dir.path() / "p.plist";
  std::ofstream(file) << "not a property list";
  UserPreferences preferences(file);
  EXPECT_TRUE(preferences.wasSetAside());
  EXPECT_FALSE(preferences.boolForKey("displayMenuIcon"));
  EXPECT_TRUE(std::filesystem::exists(file.string() + ".unreadable"));
  // The path stays free until synchronize() writes the new file.
  EXPECT_FALSE(std::filesystem::exists(file));
  preferences.setBool("displayMenuIcon", true);
  ASSERT_TRUE(preferences.synchronize());
  EXPECT_EQ(UserPreferences(file).boolForKey("displayMenuIcon"), true);

  // A list that is not a dictionary counts as damaged too.
  std::ofstream(file, std::ios::trunc) << "<plist><array/></plist>";
  EXPECT_TRUE(UserPreferences(file).wasSetAside());
}

TEST(UserPreferences, TheFileLiesInTheUsersConfigurationFolder) {
  {
    testkit::ScopedEnv config("XDG_CONFIG_HOME", "/home/u/.cfg");
    EXPECT_EQ(UserPreferences::defaultPath("com.quarix.QuarixTray"), "/home/u/.cfg/quarix/com.quarix.QuarixTray.plist");
  }
  // Without XDG_CONFIG_HOME the path falls back to .config under HOME.
  testkit::ScopedEnv config("XDG_CONFIG_HOME", nullptr), home("HOME", "/home/v");
  EXPECT_EQ(UserPreferences::defaultPath("d"), "/home/v/.config/quarix/d.plist");
}

}  // namespace
