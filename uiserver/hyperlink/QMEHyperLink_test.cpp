/*
 * Checks both links against a sandbox root: first how threat names are encoded into the default
 * template, then how written settings take over from the defaults. Each test makes its root before
 * it reads or writes a setting.
 */
#include "uiserver/hyperlink/QMEHyperLink.h"

#include <gtest/gtest.h>

#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

// The settings are written as a whole, so a caller passes every entry it wants kept.
void writeSettings(const platform::Dictionary& entries) {
  const auto path = platform::installSettingsPath("uiserver");
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(platform::plist::write(path, platform::Value(entries), platform::plist::Format::Xml));
}

// A name from outside becomes one query value: nothing in it can end the
// address or an attribute holding it.
TEST(HyperLink, ThreatNamesAreEncodedToUnreservedCharacters) {
  testkit::SandboxRoot root;
  const std::string base = "https://www.quarix.com/threats/?name=";
  // The percent sign is itself encoded, and the accented letter goes byte by byte, its two UTF-8
  // bytes giving "%C3%AD".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"EICAR-Test-File", "EICAR-Test-File"},
      {"a b", "a%20b"},
      {"100%", "100%25"},
      {"x&y=z", "x%26y%3Dz"},
      {"Trojan\"><script>", "Trojan%22%3E%3Cscript%3E"},
      {"Vírus/Spy.A~1_", "V%C3%ADrus%2FSpy.A~1_"},
      {"", ""},
  };
  for (const auto& [name, encoded] : cases) EXPECT_EQ(QMEHyperLink::threatDescriptionLink(name), base + encoded) << name;
}

TEST(HyperLink, AddressesComeFromTheInstallSettings) {
  testkit::SandboxRoot root;
  // Nothing has been written yet, so the default answers.
  EXPECT_EQ(QMEHyperLink::homeLink(), kDefaultHomeLink);
  platform::Dictionary settings;
  settings.set("HomeLink", "https://example.org/home");
  settings.set("ThreatDescriptionLink", "https://example.org/t/{name}/info?n={name}");
  writeSettings(settings);
  EXPECT_EQ(QMEHyperLink::homeLink(), "https://example.org/home");
  // Both placeholders are filled, not just the first.
  EXPECT_EQ(QMEHyperLink::threatDescriptionLink("a b"), "https://example.org/t/a%20b/info?n=a%20b");
  // A template without the placeholder stays as it is.
  settings.set("ThreatDescriptionLink", "https://example.org/all");
  writeSettings(settings);
  EXPECT_EQ(QMEHyperLink::threatDescriptionLink("x"), "https://example.org/all");
}

}  // namespace
