// The update domain in this process: its defaults and its file.

#include "configd/update/QAVUpdatePreferences.h"

#include <gtest/gtest.h>

#include "platform/plist/Plist.h"
#include "testing/testkit/SandboxRoot.h"

using platform::Dictionary;
using platform::Value;

namespace {

TEST(UpdatePreferencesTest, DefaultsAreTheScheduleAndLocationsThenTheLogging) {
  testkit::SandboxRoot root;
  auto domain = QAVGlobalSettings::create<QAVUpdatePreferences>(
      "com.quarix.UpdatePreferences", "com.quarix.qau", "com.quarix.UpdatePreferences.didStart");
  // The order counts here, because the loop below pairs the entries by position. A `u` suffix
  // marks the defaults that are stored unsigned.
  const std::vector<std::pair<const char*, Value>> expected = {
      {"UpdateInterval", Value(60)},
      {"UpdateFrequency", Value(1)},
      {"UpdateUnits", Value(1u)},
      {"UpdateOnConnection", Value(false)},
      {"PrimaryServerType", Value(0u)},
      {"PrimaryServerURL", Value("")},
      {"PrimaryServerProxy", Value(0u)},
      {"PrimaryServerProxyURL", Value("")},
      {"PrimaryServerProxyPort", Value(8080)},
      {"SecondaryServer", Value(false)},
      {"SecondaryServerType", Value(0u)},
      {"SecondaryServerURL", Value("")},
      {"SecondaryServerProxy", Value(0u)},
      {"SecondaryServerProxyURL", Value("")},
      {"SecondaryServerProxyPort", Value(8080)},
      {"OverrideCredentialsForSaas", Value(0)},
      {"UpdateLogIntoSyslog", Value(false)},
      {"UpdateLogIntoFile", Value(false)},
      {"LastUpdated", Value("")},
  };
  const Dictionary defaults = domain->defaults();
  // Fatal on purpose: with more defaults than expected entries, the loop would index past the end
  // of `expected`.
  ASSERT_EQ(defaults.size(), expected.size());
  std::size_t index = 0;
  for (const auto& [key, value] : defaults) {
    EXPECT_EQ(key, expected[index].first);
    EXPECT_EQ(value, expected[index].second) << key;
    // Checked apart from the value, so that a default turned from unsigned to signed is reported
    // as a change of type.
    EXPECT_TRUE(value.hasSameTypeAs(expected[index].second)) << key;
    ++index;
  }
  // A new domain's file starts from them, with no credential in it.
  domain->registerDefaults();
  // Comes after `registerDefaults`, because the file is expected to hold the registered values
  // although no key was set.
  domain->standardizePreferenceFile();
  auto file = platform::plist::read(domain->preferenceFile());
  ASSERT_TRUE(file && file->isDictionary());
  // Looked up by key, so the order inside the file is left open, unlike the order of `defaults()`
  // above.
  for (const auto& [key, value] : expected) EXPECT_EQ(*file->find(key), value) << key;
  EXPECT_FALSE(file->find("PrimaryServerUserName"));
}

}  // namespace
