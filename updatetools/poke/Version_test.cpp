/*
 * Checks the version lookup against bundles built on disk for each case, then the exact banner
 * text. Every case compares both the version and the error, so a success must also leave the error
 * empty.
 */
#include "updatetools/poke/Version.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using platform::Dictionary;
using platform::Value;

TEST(Version, FromTheDaemonsBundle) {
  struct Case {
    const char* name;
    std::optional<Dictionary> info;  // nothing: no bundle
    std::string version, error;
  };
  // Longer than the 255 characters kept, so the "Long" case expects a cut version and no error.
  const std::string longVersion(300, '7');
  const Case cases[] = {
      {"NoBundle", std::nullopt, "", "error locating QuarixRefresh application\n"},
      {"NoVersion", Dictionary{{"CFBundleVersion", Value("9")}}, "", "error getting QuarixRefresh version number\n"},
      {"NotText", Dictionary{{"CFBundleShortVersionString", Value(9)}}, "",
       "error getting QuarixRefresh version number\n"},
      {"Version", Dictionary{{"CFBundleShortVersionString", Value("10.4.2")}}, "10.4.2", ""},
      {"AsciiOnly", Dictionary{{"CFBundleShortVersionString", Value("10.4\xC3\xA9\n")}}, "10.4", ""},
      {"Long", Dictionary{{"CFBundleShortVersionString", Value(longVersion)}}, longVersion.substr(0, 255), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case keeps a bundle written for one from being found by the next.
    testkit::SandboxRoot root;
    if (c.info) {
      const std::filesystem::path contents =
          root.makeDir("/Library/Quarix Anti-Virus/QuarixRefresh.app/Contents");
      // An assertion, since a failed write would make the checks below report a misleading version
      // error.
      ASSERT_TRUE(platform::plist::write(contents / "Info.plist", Value(*c.info), platform::plist::Format::Xml));
    }
    std::string error;
    EXPECT_EQ(poke::refreshVersion(error), c.version);
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(poke::banner("1.2"), "Quarix AutoUpdate Tool\nVersion 1.2\nPress Ctrl-C to cancel the update.\n\n");
}

}  // namespace
