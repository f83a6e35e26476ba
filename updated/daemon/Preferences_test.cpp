/*
 * Checks how the preference record comes out of the property list files and the stored
 * credentials. A case writes one or both files below a sandbox root, stores credentials as
 * encrypted text, builds a new record and compares whole slots, so an unexpected leftover in a
 * field fails as well as a wrong value. The last test swaps the credentials given by hand for a
 * running configuration daemon, asked through the settings client.
 */
#include "updated/daemon/Preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "configd/policyd/PolicydTestSupport.h"
#include "updated/daemon/PreferencesTestSupport.h"

namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;
using refresh::UpdatePreferences;
using refreshtest::FixedCredentials;
using refreshtest::writePreferences;

// Files stay in place between the cases of one test. Table-driven tests therefore overwrite or
// remove the file of the case before.
class PreferencesTest : public ::testing::Test {
 protected:
  // Builds a new UpdatePreferences on each call, so nothing of an earlier case's record can show
  // through. The result is a copy because the object it comes from ends with the call.
  refresh::FRPreferences read() {
    UpdatePreferences prefs(credentials);
    prefs.init();
    return prefs.get();
  }
  testkit::SandboxRoot root;
  FixedCredentials credentials;
};

// The credentials are plain text here and are encrypted when the loop stores them. The expected
// slot lists type, location, user name and password in that order.
struct ServerCase {
  const char* name;
  Dictionary file;
  std::map<std::string, std::string> credentials;
  refresh::ServerSlot expected;
  bool active;
};

// A type without what it needs falls back to the default slot and leaves the record inactive: type
// 1 without a URL, or the unknown types 3 and -1. Type 0 needs both user name and password, so an
// empty password drops "EM12345" too. For shares, the domain of "CORP\alice" moves into the
// location and "alice" stays as the user name. A space becomes %20, while a %2F already there is
// kept and not escaped a second time.
TEST_F(PreferencesTest, ServerSlotsAsTheDaemonReadsThem) {
  const ServerCase cases[] = {
      {"UncPathWithDomainUser",
       {{"PrimaryServerType", Value(2)}, {"PrimaryServerURL", Value("\\\\fileserver\\updates")}},
       {{"PrimaryServerUserName", "CORP\\alice"}, {"PrimaryServerPassword", "pw"}},
       {2, "smb://CORP;fileserver/updates", "alice", "pw"},
       true},
      {"UncPathWithPlainUser",
       {{"PrimaryServerType", Value(2)}, {"PrimaryServerURL", Value("\\\\fileserver\\up dates")}},
       {{"PrimaryServerUserName", "alice"}},
       {2, "smb://fileserver/up%20dates", "alice", ""},
       true},
      {"ShareWrittenAsUrlKeptWithEscapes",
       {{"PrimaryServerType", Value(2)}, {"PrimaryServerURL", Value("smb://fileserver/a b%2F")}},
       {},
       {2, "smb://fileserver/a%20b%2F", "", ""},
       true},
      {"HttpServer",
       {{"PrimaryServerType", Value(1)}, {"PrimaryServerURL", Value("http://mirror.test/qau")}},
       {{"PrimaryServerUserName", "u"}, {"PrimaryServerPassword", "p"}},
       {1, "http://mirror.test/qau", "u", "p"},
       true},
      {"HttpServerWithoutLocation", {{"PrimaryServerType", Value(1)}}, {}, {0, "", "", ""}, false},
      {"VendorWithCredentials",
       {{"PrimaryServerType", Value(0)}},
       {{"PrimaryServerUserName", "EM12345"}, {"PrimaryServerPassword", "secret"}},
       {0, "", "EM12345", "secret"},
       true},
      {"VendorWithEmptyPassword",
       {{"PrimaryServerType", Value(0)}},
       {{"PrimaryServerUserName", "EM12345"}, {"PrimaryServerPassword", ""}},
       {0, "", "", ""},
       false},
      {"VendorWithoutAnswers", {}, {}, {0, "", "", ""}, false},
      {"TypeThreeUnusable",
       {{"PrimaryServerType", Value(3)}, {"PrimaryServerURL", Value("http://x.test/")}},
       {},
       {0, "", "", ""},
       false},
      {"TypeMinusOneUnusable", {{"PrimaryServerType", Value(-1)}}, {}, {0, "", "", ""}, false},
  };
  for (const ServerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, HttpServerWithoutLocation would start with the "u" and "p" stored for
    // HttpServer.
    credentials.answers.clear();
    for (const auto& [key, text] : c.credentials) credentials.set(key, text);
    writePreferences(refresh::kPreferencesFile, c.file);
    const refresh::FRPreferences p = read();
    EXPECT_EQ(p.primary, c.expected);
    EXPECT_EQ(p.active, c.active);
  }
}

TEST_F(PreferencesTest, ProxySlotsAndInterval) {
  struct Case {
    const char* name;
    Dictionary file;
    refresh::ProxySlot expected;
    double interval;
  };
  const Case cases[] = {
      {"HostFromUrlAndDefaultPort",
       {{"PrimaryServerProxy", Value(1)}, {"PrimaryServerProxyURL", Value("http://proxy.test:3128/")}},
       {1, "proxy.test", "pu", "pp", 8080},
       60},
      {"PortZeroIsTheDefault",
       {{"PrimaryServerProxy", Value(1)},
        {"PrimaryServerProxyURL", Value("http://proxy.test")},
        {"PrimaryServerProxyPort", Value(0)}},
       {1, "proxy.test", "pu", "pp", 8080},
       60},
      {"NoUrlTextIsTheWholeHost",
       {{"PrimaryServerProxy", Value(1)},
        {"PrimaryServerProxyURL", Value("proxy-host")},
        {"PrimaryServerProxyPort", Value(3128)}},
       {1, "proxy-host", "pu", "pp", 3128},
       60},
      {"ModeOutOfRangeIsSystem", {{"PrimaryServerProxy", Value(7)}}, {0, "", "", "", 0}, 60},
      {"NoProxy", {{"PrimaryServerProxy", Value(2)}, {"UpdateInterval", Value(-5)}}, {2, "", "", "", 0}, 60},
      {"IntervalZero", {{"UpdateInterval", Value(0)}}, {0, "", "", "", 0}, 0},
  };
  // Stored once for all cases, so the rows with mode 0 and 2 also show that a slot stays empty of
  // credentials when its mode uses no given proxy.
  credentials.set("PrimaryServerProxyUserName", "pu");
  credentials.set("PrimaryServerProxyPassword", "pp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writePreferences(refresh::kPreferencesFile, c.file);
    const refresh::FRPreferences p = read();
    EXPECT_EQ(p.primaryProxy, c.expected);
    EXPECT_EQ(p.interval, c.interval);
  }
}

// The primary server is only usable because its halves combine: type 1 comes from the first file
// and the URL from the second. UpdateInterval stands in both, and 90 replaces 30.
TEST_F(PreferencesTest, BothFilesMergeAndTheSecondWins) {
  writePreferences(refresh::kInstalledPreferencesFile,
                   {{"UpdateInterval", Value(30)}, {"PrimaryServerType", Value(1)}, {"UpdateOnConnection", Value(true)}});
  writePreferences(refresh::kPreferencesFile,
                   {{"UpdateInterval", Value(90)}, {"PrimaryServerURL", Value("http://second.test/")}});
  const refresh::FRPreferences p = read();
  EXPECT_EQ(p.interval, 90);
  EXPECT_TRUE(p.updateOnConnection);
  EXPECT_EQ(p.primary.location, "http://second.test/");
  EXPECT_TRUE(p.active);
}

// Each file must be gone after the read and must have had no effect. The readable ones hold an
// interval of 5, so getting the default of 60 proves that their content was not used.
TEST_F(PreferencesTest, FilesThatAreNoRegularFileOfTheOwnerAreDeletedUnread) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool needsRoot = false;  // only root can give a file away
  };
  const Case cases[] = {
      {"SymbolicLink",
       [&](const fs::path& p) {
         // The target is a valid property list, so following the link would give 5 and fail the
         // case.
         const fs::path target = root.path() / "elsewhere.plist";
         platform::plist::write(target, Value(Dictionary{{"UpdateInterval", Value(5)}}), platform::plist::Format::Xml);
         fs::create_symlink(target, p);
       }},
      {"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"ForeignOwner",
       [](const fs::path& p) {
         platform::plist::write(p, Value(Dictionary{{"UpdateInterval", Value(5)}}), platform::plist::Format::Xml);
         ASSERT_EQ(::chown(p.c_str(), 4242, 4242), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Changing the owner to another user needs root, so the case is passed over for ordinary
    // users.
    if (c.needsRoot && ::geteuid() != 0) continue;
    const fs::path path = platform::systemPath(refresh::kPreferencesFile);
    // The cases don't go through writePreferences, so the folder has to be made here.
    fs::create_directories(path.parent_path());
    // Making a link or a fifo fails when the name is already taken.
    fs::remove(path);
    c.make(path);
    const refresh::FRPreferences p = read();
    EXPECT_EQ(p.interval, 60);
    // symlink_status looks at the link itself. Following it would report on the target, which may
    // still exist after the link is deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  }
}

// The primary has type 0 and no credentials, which alone would leave the record inactive (see
// VendorWithoutAnswers). That the snapshot is active thus rests on the secondary file share.
TEST_F(PreferencesTest, TheSnapshotCarriesOnlyWhatAJobUses) {
  credentials.set("SecondaryServerUserName", "su");
  credentials.set("SecondaryServerPassword", "sp");
  writePreferences(refresh::kPreferencesFile,
                   {{"PrimaryServerType", Value(0)},
                    {"PrimaryServerURL", Value("http://ignored.test/")},
                    {"PrimaryServerProxy", Value(2)},
                    {"SecondaryServer", Value(true)},
                    {"SecondaryServerType", Value(2)},
                    {"SecondaryServerURL", Value("smb://share.test/u")},
                    {"SecondaryServerProxy", Value(1)},
                    {"SecondaryServerProxyURL", Value("proxy.test")}});
  const refresh::FRPreferences p = read();
  // Makes sure the full record does hold a given proxy. Otherwise the empty proxy slot expected
  // below could come from the reader and would prove nothing about copy().
  ASSERT_EQ(p.secondaryProxy.mode, 1);
  const refresh::FRPreferences s = UpdatePreferences::copy(p);
  EXPECT_EQ(s.primary.location, "");  // the vendor service has no location
  EXPECT_EQ(s.secondary, p.secondary);
  EXPECT_EQ(s.secondaryProxy, refresh::ProxySlot{});  // a file share uses no proxy
  EXPECT_TRUE(s.active);
}

class PreferencesFromPolicydTest : public policydtest::PolicydTest {};

// Runs the whole way from a settings client through the daemon to the record, with a password
// outside ASCII to show that its bytes survive encryption, transport and decryption.
TEST_F(PreferencesFromPolicydTest, CredentialsComeFromTheConfigurationDaemon) {
  startDaemon();
  {
    // This client only writes and ends with the block; the record is read through a client of its
    // own.
    QAVGlobalSettingsClient update("com.quarix.UpdatePreferences");
    // Written as one dictionary under PrimaryServerCredentials, but read back below under the flat
    // key PrimaryServerPassword.
    update.setObject(Value(Dictionary{{"CredentialsUserName", Value(credentialcoder::encryptString("EM-7"))},
                                      {"CredentialsPassword", Value(credentialcoder::encryptString("pässwort"))}}),
                     "PrimaryServerCredentials", Value("test"));
    update.setObject(Value(0), "PrimaryServerType", Value("test"));
    // The service answers the password still encrypted, so decrypting is left to whoever reads it.
    ASSERT_EQ(credentialcoder::decryptString(update.stringForKey("PrimaryServerPassword").stringValue()), "pässwort");
  }
  auto credentials = refresh::makeSettingsCredentialSource();
  UpdatePreferences prefs(*credentials);
  prefs.init();
  EXPECT_EQ(prefs.get().primary, (refresh::ServerSlot{0, "", "EM-7", "pässwort"}));
  EXPECT_TRUE(prefs.active());
  EXPECT_TRUE(stopDaemon());
}

}  // namespace
