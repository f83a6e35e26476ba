/*
 * Checks the settings lookup against real property lists written below a sandbox root. Tests write
 * a group through the same path function the lookup uses, then compare what comes back with a
 * default that differs from the stored value. An answer equal to the default therefore shows that
 * the entry was refused or not found.
 */
#include "platform/settings/InstallSettings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "testing/testkit/SandboxRoot.h"

namespace platform {
namespace {

class InstallSettingsTest : public ::testing::Test {
 protected:
  testkit::SandboxRoot root;
  // The folder is made first so that the file has a place to go. A failed ASSERT here leaves only
  // this helper, and the test itself goes on.
  void writeGroup(const std::string& group, const Value& content) {
    root.makeDir("/Library/Quarix Anti-Virus/Settings");
    ASSERT_TRUE(plist::write(installSettingsPath(group), content, plist::Format::Xml));
  }
};

TEST_F(InstallSettingsTest, PathLiesInTheInstallationFolderBelowTheRoot) {
  EXPECT_EQ(installSettingsPath("feedback"),
            std::filesystem::path(systemPath("/Library/Quarix Anti-Virus/Settings/feedback.plist")));
}

TEST_F(InstallSettingsTest, SecondsAreANumberAboveZeroAndBelowTheLimitElseTheDefault) {
  // Entries are texts, as the lookup parses them itself. With 7 as the default, 0.5 and 3600 come
  // back as written, while zero, a negative, a word and 1e9 all give 7.
  writeGroup("spans", Dictionary{{"half", "0.5"}, {"zero", "0"}, {"negative", "-3"}, {"words", "soon"},
                                 {"huge", "1e9"}, {"hour", "3600"}});
  const struct {
    const char* key;
    double seconds;
  } cases[] = {{"half", 0.5}, {"zero", 7}, {"negative", 7}, {"words", 7}, {"huge", 7}, {"hour", 3600},
               {"missing", 7}};
  for (const auto& c : cases) EXPECT_EQ(installSettingSeconds("spans", c.key, 7), c.seconds) << c.key;
  // The same 3600 that passed under the standard limit is refused when the limit is 60.
  EXPECT_EQ(installSettingSeconds("spans", "hour", 7, 60), 7);
}

TEST_F(InstallSettingsTest, TextAndDataEntriesAreReadAndOthersFallBackToTheDefault) {
  // The three bytes with a NUL in the middle must come back whole, so both sides give the length 3
  // explicitly. A number or a list is not turned into text.
  writeGroup("keys", Dictionary{{"text", "s3cr\xC3\xA9t"},
                                {"bytes", Value::dataFrom(std::string("a\0b", 3))},
                                {"number", 42},
                                {"list", Array{"x"}}});
  EXPECT_EQ(installSetting("keys", "text", "dflt"), "s3cr\xC3\xA9t");
  EXPECT_EQ(installSetting("keys", "bytes", "dflt"), std::string("a\0b", 3));
  EXPECT_EQ(installSetting("keys", "number", "dflt"), "dflt");
  EXPECT_EQ(installSetting("keys", "list", "dflt"), "dflt");
  EXPECT_EQ(installSetting("keys", "missing", "dflt"), "dflt");
  EXPECT_FALSE(installSetting("keys", "missing").has_value());
  EXPECT_EQ(installSetting("keys", "text").value_or(""), "s3cr\xC3\xA9t");
}

TEST_F(InstallSettingsTest, MissingUnreadableOrMalformedGroupsGiveTheDefault) {
  EXPECT_EQ(installSetting("absent", "k", "built-in"), "built-in");

  writeGroup("array", Array{"k"});  // not a dictionary
  EXPECT_EQ(installSetting("array", "k", "built-in"), "built-in");

  // The XML breaks off after the key, so there is no complete document to parse and the default
  // must come back without an error.
  std::ofstream(installSettingsPath("garbage")) << "<plist><dict><key>k</key>";
  EXPECT_EQ(installSetting("garbage", "k", "built-in"), "built-in");
}

TEST_F(InstallSettingsTest, GroupNamesCannotLeaveTheSettingsFolder) {
  root.makeDir("/Library/Quarix Anti-Virus");
  ASSERT_TRUE(plist::write(systemPath("/Library/Quarix Anti-Virus/outside.plist"),
                           Dictionary{{"k", "leaked"}}, plist::Format::Xml));
  // The last name is given with its length, 9, so the view keeps the NUL; built from the bare
  // literal it would end at "outside".
  for (std::string_view group : {std::string_view("../outside"), std::string_view(""), std::string_view("."),
                                 std::string_view(".."), std::string_view("outside\0x", 9)}) {
    EXPECT_EQ(installSetting(group, "k", "built-in"), "built-in") << group;
  }
}

}  // namespace
}  // namespace platform
