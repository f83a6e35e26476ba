// The live-lookup configuration file: written at the daemon's start-up,
// rewritten when the customer identifier changes, only its identifiers
// updated, always root's and the admin group's with mode 0644.

#include "configd/qxl/QAVQXLConfiguration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "configd/policyd/PolicydTestSupport.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "testing/testkit/Eventually.h"
#include "testing/updatedaemon/UpdateDaemonWriterProcess.h"

using platform::Dictionary;
using platform::Value;
using policydtest::PolicydTest;
namespace fs = std::filesystem;

namespace {

// Thirty-two hexadecimal digits, the length the first test expects of the daemon's own
// identifiers.
constexpr const char* kCustomer = "0123456789abcdef0123456789abcdef";
constexpr const char* kMachine = "fedcba9876543210fedcba9876543210";
// SetUp stores this number as the AdminGroupID setting and the ownership check expects it on the
// file, so both must use the same constant.
constexpr gid_t kAdminGroup = 80;

fs::path qxlFile() { return platform::systemPath(kQAVQXLConfigurationPath); }

// A missing, unreadable or non-dictionary file reads as an empty dictionary, so a polling caller
// can look for a key at any moment.
Dictionary qxlContent() {
  auto value = platform::plist::read(qxlFile());
  return value && value->isDictionary() ? value->dictionaryValue() : Dictionary();
}

// A failed ASSERT_EQ leaves just this helper: the calling test goes on, with the failure recorded.
void expectRootsAndTheAdminGroups() {
  struct stat status {};
  ASSERT_EQ(::stat(qxlFile().c_str(), &status), 0);
  // Only root can give a file away; a daemon run by a user keeps its own.
  if (::geteuid() == 0) {
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_gid, kAdminGroup);
  }
  // The mask drops the file-type bits of st_mode but keeps the set-id and sticky bits, so one of
  // those left on the file fails the check too.
  EXPECT_EQ(status.st_mode & 07777, 0644u);
}

void writeSetting(const char* group, const char* key, const std::string& value) {
  fs::create_directories(platform::installSettingsPath(group).parent_path());
  ASSERT_TRUE(platform::plist::write(platform::installSettingsPath(group),
                                     Value(Dictionary{{key, Value(value)}}), platform::plist::Format::Xml));
}

class QXLConfigurationTest : public PolicydTest {
 protected:
  // Both settings have to be on disk before anything writes the configuration, because the
  // expected group and domain are taken from them.
  void SetUp() override {
    writeSetting("platform", "AdminGroupID", std::to_string(kAdminGroup));
    writeSetting("qxl", "QXLTopLevelDomain", "lookup.example.test");
  }

  // The common domain's identifiers as a previous run left them.
  void seedIdentifiers() {
    fs::create_directories(preferences("com.quarix.qav").parent_path());
    ASSERT_TRUE(platform::plist::write(preferences("com.quarix.qav"),
                                       Value(Dictionary{{"LiveProtectionCustomerID", Value(kCustomer)},
                                                        {"LiveProtectionMachineID", Value(kMachine)}}),
                                       platform::plist::Format::Xml));
  }
};

// Follows one file through complete default content, a hand edit and a customer change made by
// another process. The edited values are ones a rebuild from the defaults would lose, so their
// survival shows that the existing file was updated in place of being regenerated.
TEST_F(QXLConfigurationTest, StartUpWritesSevenKeysAndACustomerChangeRewritesOnlyTheIdentifiers) {
  startDaemon();
  QAVGlobalSettingsClient common("com.quarix.CommonPreferences");
  // No identifiers are seeded here, so the expected ones are asked of the running daemon.
  const Value customer = common.stringForKey("LiveProtectionCustomerID");
  const Value machine = common.stringForKey("LiveProtectionMachineID");
  for (const Value& identifier : {customer, machine}) EXPECT_EQ(identifier.stringValue().size(), 32u);
  EXPECT_EQ(qxlContent(), (Dictionary{{"QXLHexIDCustomer", customer},
                                      {"QXLHexIDMachine", machine},
                                      {"QXLServerList", Value("00010203")},
                                      {"QXLTopLevelDomain", Value("lookup.example.test")},
                                      {"QXLTimeout", Value(250)},
                                      {"QXLTTLFile", Value(60)},
                                      {"QXLMaxSessions", Value(10)}}));
  expectRootsAndTheAdminGroups();

  // Edited by hand and given away.
  Dictionary edited = qxlContent();
  edited.set("QXLTimeout", Value(900));
  edited.set("QXLServerList", Value("0001"));
  // Mode 0600 and, under root, owner and group 1234 differ from what the last check expects, so
  // that check passes only if the rewrite sets them again.
  ASSERT_TRUE(platform::plist::write(qxlFile(), Value(edited), platform::plist::Format::Xml, 0600));
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(qxlFile().c_str(), 1234, 1234), 0);
  }

  // The update daemon leaves a new customer file; the next question for the
  // identifier finds it, and its announcement rewrites the file.
  updatedaemon::UpdateDaemonWriterProcess writer;
  ASSERT_TRUE(writer.waitReady());
  ASSERT_TRUE(writer.run("customer AAAABBBBCCCCDDDDEEEEFFFF00001111", "wrote"));
  // The digits go in as upper case and are expected back in lower case, from the setting and from
  // the file alike.
  const std::string newCustomer = "aaaabbbbccccddddeeeeffff00001111";
  EXPECT_EQ(common.stringForKey("LiveProtectionCustomerID"), Value(newCustomer));
  // The rewrite happens in the daemon's process after the announcement, so the new value may not
  // be in the file yet when the setting is answered.
  ASSERT_TRUE(testkit::eventually([&] {
    return qxlContent().find("QXLHexIDCustomer") &&
           *qxlContent().find("QXLHexIDCustomer") == Value(newCustomer);
  }));
  edited.set("QXLHexIDCustomer", Value(newCustomer));
  EXPECT_EQ(qxlContent(), edited);
  expectRootsAndTheAdminGroups();
}

// The writer in the test's own process, for what must leave the file alone.
TEST_F(QXLConfigurationTest, OtherChangesLeaveTheFileAloneAndADamagedFileIsReplaced) {
  seedIdentifiers();
  auto common = QAVGlobalSettings::create("com.quarix.CommonPreferences", "com.quarix.qav");
  QAVQXLConfiguration qxl(*common, nullptr);
  fs::create_directories(qxlFile().parent_path());
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // createConfiguration reads it.
  std::ofstream(qxlFile()) << "damaged";
  qxl.createConfiguration();
  const Dictionary written = qxlContent();
  ASSERT_TRUE(written.find("QXLHexIDCustomer"));
  EXPECT_EQ(*written.find("QXLHexIDCustomer"), Value(kCustomer));
  EXPECT_EQ(written.size(), 7u);
  expectRootsAndTheAdminGroups();

  // Mode 0600 serves as a marker: a run of createConfiguration would set 0644 again. Together with
  // an unchanged inode it shows that none of the three keys below caused a write, the machine
  // identifier included.
  ASSERT_EQ(::chmod(qxlFile().c_str(), 0600), 0);
  struct stat before {};
  ::stat(qxlFile().c_str(), &before);
  for (const char* key : {"LiveProtectionEnabled", "LiveProtectionMachineID", "ScanDefinitions"}) {
    platform::Notification change;
    change.name = QAVGlobalSettingsDidChangeNotification;
    change.userInfo = Value(Dictionary{{QAVGlobalSettingsKeyModified, Value(key)}});
    qxl.handleGlobalSettingsDidChange(change);
  }
  struct stat after {};
  ::stat(qxlFile().c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0600u);

  // The domain no longer has an identifier: the file loses it.
  common->removeObjectForKey("LiveProtectionMachineID", Value());
  platform::Notification change;
  change.name = QAVGlobalSettingsDidChangeNotification;
  // The notification names the customer key, the one the handler reacts to, although the machine
  // identifier is what has gone. The rewrite compares both, finds the machine setting null and
  // erases its key, which leaves six of the seven.
  change.userInfo = Value(Dictionary{{QAVGlobalSettingsKeyModified, Value("LiveProtectionCustomerID")}});
  qxl.handleGlobalSettingsDidChange(change);
  EXPECT_EQ(qxlContent().find("QXLHexIDMachine"), nullptr);
  EXPECT_EQ(qxlContent().size(), 6u);
  expectRootsAndTheAdminGroups();
}

}  // namespace
