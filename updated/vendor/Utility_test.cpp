// The package comparison, the proxy dictionaries and the cycle's small helpers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/SandboxRoot.h"
#include "updated/vendor/AutoUpdateUtility.h"
#include "updated/vendor/SoftwareUpdater.h"
#include "updated/vendor/UpdaterWrapper.h"
#include "updated/vendor/VendorSettings.h"

namespace {

using namespace refresh::vendor;
namespace fs = std::filesystem;

// Replaces a file that already exists, which the rows that change a manifest or an engine rely on.
// The temporary stream closes at the end of the statement, so the bytes are written out before the
// trees are compared.
void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Each row starts from two equal trees, applies one change and asks for the verdict. Only the
// untouched pair may answer false, so each kind of difference is proven on its own.
TEST(SoftwareUpdaterTest, AnUpdateIsRequiredWhenTheTreesDiffer) {
  struct Row {
    const char* name;
    // Gets both trees, so a row can alter either side or give the two sides different entries of
    // one name.
    std::function<void(const fs::path& cache, const fs::path& download)> change;
    bool required;
  };
  const Row rows[] = {
      {"identical manifests and trees", [](const fs::path&, const fs::path&) {}, false},
      {"an extra file in the download", [](const fs::path&, const fs::path& d) { write(d / "extra.txt", "x"); },
       true},
      {"no manifest in the cache", [](const fs::path& c, const fs::path&) { fs::remove(c / "manifest.dat"); }, true},
      {"no manifest in the download", [](const fs::path&, const fs::path& d) { fs::remove(d / "manifest.dat"); },
       true},
      {"a different manifest", [](const fs::path&, const fs::path& d) { write(d / "manifest.dat", "manifest 2"); },
       true},
      {"same size, other bytes deeper down",
       [](const fs::path&, const fs::path& d) { write(d / "Contents/engine.bin", "engine 2"); }, true},
      {"a link to another target",
       [](const fs::path& c, const fs::path& d) {
         // Both trees get a link of the same name, and both targets exist; the only difference is
         // where the links point.
         fs::create_symlink("engine.bin", c / "Contents/current");
         fs::create_symlink("readme.txt", d / "Contents/current");
       },
       true},
      {"a file where a folder was",
       [](const fs::path& c, const fs::path& d) {
         // The name exists on both sides, as a folder in the cache and as an empty file in the
         // download, so comparing names alone would miss it.
         fs::create_directories(c / "Contents/plug");
         write(d / "Contents/plug", "");
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh directory for each row, so no change carries over into the next.
    testkit::TempDir dir("quarix-software-updater");
    const fs::path cache = dir.path() / "CID";
    // Beside the cache rather than inside it, so neither tree contains the other.
    const fs::path download = dir.path() / "warehouse/CID";
    for (const fs::path& tree : {cache, download}) {
      write(tree / "manifest.dat", "manifest 1");
      // Eight bytes, as long as the "engine 2" that one row writes in its place. The manifests
      // stay equal in that row, so only the file's bytes can give the difference away.
      write(tree / "Contents/engine.bin", "engine 1");
      write(tree / "Contents/readme.txt", "read me");
    }
    row.change(cache, download);
    SoftwareUpdater updater;
    updater.setCacheDirectory(cache.string());
    updater.setDownloadDirectory(download.string());
    EXPECT_EQ(updater.requiresUpdate(), row.required);
  }
}

TEST(SoftwareUpdaterTest, DefaultDirectoriesAreTheCachePlaces) {
  testkit::SandboxRoot root;
  SoftwareUpdater updater;
  EXPECT_EQ(updater.cacheDirectory(), platform::systemPath(kDefaultCacheDirectory));
  EXPECT_EQ(updater.downloadDirectory(), platform::systemPath(kDefaultDownloadDirectory));
  // The test has written no manifest in either place, and a missing manifest means an update is
  // required.
  EXPECT_TRUE(updater.requiresUpdate());
}

// Braces are stripped from both ends, however many there are, and kept inside: "{{a{b}c}}" loses
// two on each side and leaves "a{b}c". Braces alone leave an empty string.
TEST(AutoUpdateUtilityTest, SanitizedGuids) {
  EXPECT_EQ(AutoUpdateUtility::sanitizeGuid("{348D689A-8CDD}"), "348D689A-8CDD");
  EXPECT_EQ(AutoUpdateUtility::sanitizeGuid("{{a{b}c}}"), "a{b}c");
  EXPECT_EQ(AutoUpdateUtility::sanitizeGuid("plain"), "plain");
  EXPECT_EQ(AutoUpdateUtility::sanitizeGuid("{}"), "");
}

TEST(AutoUpdateUtilityTest, GivenProxyDictionaries) {
  logcapture::SystemLog log;
  struct Row {
    const char* name;
    int type;
    std::optional<std::string> host;
    std::optional<std::string> user;
    std::optional<std::string> password;
    // Two kinds of nothing: nullopt expects no dictionary at all, an empty vector expects a
    // dictionary without entries.
    std::optional<std::vector<std::string>> keys;
  };
  // The vectors are compared element by element, so the order of the keys counts as well as their
  // presence.
  const std::vector<std::string> six = {"HTTPProxy", "HTTPSProxy", "FTPProxy", "HTTPPort", "HTTPSPort", "FTPPort"};
  auto eight = six;
  eight.insert(eight.end(), {"HTTPUser", "HTTPPassword"});
  auto seven = six;
  seven.push_back("HTTPUser");
  const Row rows[] = {
      {"no user: neither user nor password", 1, "proxy.example", std::nullopt, "pw", six},
      {"user and password", 1, "proxy.example", "me", "pw", eight},
      {"user without password", 1, "proxy.example", "me", std::nullopt, seven},
      {"no host: nothing after it", 1, std::nullopt, "me", "pw", std::vector<std::string>{}},
      {"an unknown type", 2, "proxy.example", "me", "pw", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto proxy =
        AutoUpdateUtility::proxyDictionary(row.type, row.host, 3128, row.user, row.password, "http://update/");
    // An assertion rather than an expectation, because the lines below dereference both sides.
    ASSERT_EQ(proxy.has_value(), row.keys.has_value());
    if (!proxy) continue;
    EXPECT_EQ(proxy->keys(), *row.keys);
    // Without a host the dictionary is empty, so the lookups below would have no entry to read.
    if (!row.host) continue;
    EXPECT_EQ(proxy->find("HTTPSProxy")->stringValue(), "proxy.example");
    EXPECT_EQ(proxy->find("FTPPort")->intValue(), 3128);
  }
  // One of the five rows has type 2, so the warning must appear exactly once.
  EXPECT_EQ(log.count("Unexpected proxyType of 2, interpret as \"Do Not Use Proxy\""), 1u);
  // The overload that takes a slot: no user is set here, so the six keys without credentials are
  // expected.
  refresh::ProxySlot slot;
  slot.mode = refresh::kProxyGiven;
  slot.host = "proxy.example";
  slot.port = 8080;
  EXPECT_EQ(AutoUpdateUtility::proxyDictionary(slot, "http://update/")->keys(), six);
}

class SystemProxyTest : public ::testing::Test {
 protected:
  // Rewrites the whole settings file, so nothing from an earlier call remains. A failed assertion
  // here leaves this helper only, not the test that called it.
  void settings(const platform::Dictionary& entries) {
    const auto file = platform::installSettingsPath(kSystemProxySettingsGroup);
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(platform::plist::write(file, platform::Value(entries), platform::plist::Format::Xml));
  }
  testkit::SandboxRoot root_;
  logcapture::SystemLog log_;
};

TEST_F(SystemProxyTest, TheSystemsProxyFromTheInstallSettings) {
  struct Row {
    const char* name;
    platform::Dictionary settings;
    std::string url;
    // What AutoUpdateUtility returns: keys named after the URL's scheme, and an empty dictionary
    // when no proxy applies. The ports are stored as strings and come back as integers, "3128" as
    // 3128.
    platform::Dictionary expected;
    // What the bridge returns for the same settings: HTTP keys even for an https URL, and nullopt
    // instead of an empty dictionary.
    std::optional<platform::Dictionary> bridge;
  };
  const Row rows[] = {
      {"none set", {}, "http://update/", {}, std::nullopt},
      {"http proxy for an http URL",
       {{"HTTPProxy", "p1"}, {"HTTPPort", "3128"}},
       "http://update/",
       {{"HTTPProxy", "p1"}, {"HTTPPort", 3128}},
       platform::Dictionary{{"HTTPProxy", "p1"}, {"HTTPPort", 3128}}},
      {"https proxy for an https URL",
       {{"HTTPProxy", "p1"}, {"HTTPPort", "3128"}, {"HTTPSProxy", "p2"}, {"HTTPSPort", "443"}},
       "https://update/",
       {{"HTTPSProxy", "p2"}, {"HTTPSPort", 443}},
       platform::Dictionary{{"HTTPProxy", "p2"}, {"HTTPPort", 443}}},
      {"a host without a port", {{"HTTPProxy", "p1"}}, "http://update/", {}, std::nullopt},
      {"an auto-configuration script is not run",
       {{"ProxyAutoConfigURLString", "http://wpad/proxy.pac"}, {"HTTPProxy", "p1"}, {"HTTPPort", "3128"}},
       "http://update/",
       {},
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    settings(row.settings);
    EXPECT_EQ(AutoUpdateUtility::detectProxyForURL(row.url), row.expected);
    EXPECT_EQ(UpdaterWrapper::detectProxyForURL(row.url), row.bridge);
  }
  EXPECT_FALSE(AutoUpdateUtility::findProxiesFromAutoConfigurationScriptURL("http://wpad/proxy.pac", "http://update/"));
  // One row names a script and is put to both detectors, which makes two. The direct call above
  // adds one more retrieval, which makes three of the next line.
  EXPECT_EQ(log_.count("System uses AutoConfiguration proxy setting."), 2u);
  EXPECT_EQ(log_.count("Retrieve proxy using AutoConfiguration script."), 3u);
  EXPECT_EQ(log_.count("Proxy found. Host: p2, Port: 443, Type: HTTPS"), 1u);
  // The bridge's line carries its prefix and no type. Only the plain http row lets the bridge find
  // p1, hence one.
  EXPECT_EQ(log_.count("[detectProxyForURL]: Proxy found. Host: p1, Port: 3128"), 1u);
  refresh::ProxySlot automatic;
  automatic.mode = refresh::kProxySystem;
  // Comes after the counts, as this lookup finds p1 once more and could add to the log.
  settings({{"HTTPProxy", "p1"}, {"HTTPPort", "3128"}});
  EXPECT_EQ(AutoUpdateUtility::proxyDictionary(automatic, "http://update/"),
            (platform::Dictionary{{"HTTPProxy", "p1"}, {"HTTPPort", 3128}}));
}

// The first time stamp tells the calendar year from the week-based one, which would print 2025.
// The second shows that hour and day are padded to two digits.
TEST(AutoUpdateUtilityTest, TimestampedLinesCarryTheCalendarYear) {
  // The expected texts are UTC: 1735567509 lies 50709 seconds after midnight, which is 14:05:09.
  // Another zone would shift the hour and perhaps the day.
  testkit::ScopedEnv tz("TZ", "UTC");
  // 30 December 2024 already belongs to the first week of 2025.
  EXPECT_EQ(AutoUpdateUtility::timestampedLine("Update started", 1735567509),
            "Update started at 14:05:09 30 December 2024");
  EXPECT_EQ(AutoUpdateUtility::timestampedLine("Download completed", 1456995900),
            "Download completed at 09:05:00 03 March 2016");
}

TEST(AutoUpdateUtilityTest, DefaultProductIdentifierIsAnInstallSetting) {
  testkit::SandboxRoot root;
  // With no setting written, the built-in default answers; 36 is the length of a GUID in text, 32
  // digits and 4 hyphens.
  EXPECT_EQ(AutoUpdateUtility::defaultProductIdentifier().size(), 36u);
  const auto file = platform::installSettingsPath("product");
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(platform::plist::write(file, platform::Value(platform::Dictionary{{"VendorUpdateProductID", "X-1"}}),
                                     platform::plist::Format::Xml));
  // The setting is written after the first read, so this also shows that the earlier answer is not
  // kept.
  EXPECT_EQ(AutoUpdateUtility::defaultProductIdentifier(), "X-1");
}

}  // namespace
