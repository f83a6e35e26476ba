// The common domain served by the configuration daemon: the customer
// identifier re-derived when asked, the pre-configuration of the on-premise
// editions and the machine's own network connections.

#include <sys/stat.h>

#include "configd/common/QAVCommonPreferences.h"
#include "configd/policyd/PolicydTestSupport.h"
#include "configd/settings/ProductIdentifiers.h"
#include "platform/network/KernelFacts.h"
#include "platform/plist/Plist.h"
#include "testing/updatedaemon/UpdateDaemonWriterProcess.h"

using configd::Edition;
using platform::Dictionary;
using platform::Value;
using policydtest::ChangeLog;
using policydtest::installEdition;
using policydtest::PolicydTest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCommon = "com.quarix.CommonPreferences";

// Matches key and sender together, so a change announced under another sender is not counted and
// can be asked for separately.
std::size_t announcementsOf(const std::vector<ChangeLog::Change>& changes, const std::string& key,
                            const std::string& sender) {
  return static_cast<std::size_t>(std::count_if(changes.begin(), changes.end(), [&](const auto& change) {
    return change.key == key && change.sender == sender;
  }));
}

// With no customer file the home edition's identifier is served. After the file is written, the
// first read derives and stores the new value in lower case; the second finds it already stored
// and must announce nothing more.
TEST_F(PolicydTest, ANewCustomerFileIsAnnouncedOnceWhenAskedFor) {
  installEdition(Edition::Home);
  startDaemon();
  ChangeLog changes;
  QAVGlobalSettingsClient client(kCommon);
  EXPECT_EQ(client.stringForKey("LiveProtectionCustomerID"), Value("7f3c2b1ed4a04c6f8e2b5a9d0f1c7e64"));

  updatedaemon::UpdateDaemonWriterProcess writer;
  ASSERT_TRUE(writer.waitReady());
  ASSERT_TRUE(writer.run("customer 00112233445566778899AaBbCcDdEeFf", "wrote"));
  EXPECT_EQ(client.stringForKey("LiveProtectionCustomerID"), Value("00112233445566778899aabbccddeeff"));
  EXPECT_EQ(client.stringForKey("LiveProtectionCustomerID"), Value("00112233445566778899aabbccddeeff"));
  client.setObject(Value(true), "Marker", Value("test"));  // announced after everything before it
  const auto seen = changes.waitForKey("Marker");
  EXPECT_EQ(announcementsOf(seen, "LiveProtectionCustomerID", "com.quarix.customerid"), 1u);
  // An empty sender would mean the value had been stored by some path other than the re-derivation
  // in stringForKey.
  EXPECT_EQ(announcementsOf(seen, "LiveProtectionCustomerID", ""), 0u);
  EXPECT_TRUE(stopDaemon());
}

struct EditionCase {
  Edition edition;
  // Whether starting the daemon consumes the two files; every expectation in the loop is the
  // negation of this.
  bool takesOver;
};

// AutoLaunch defaults to true and the file says false, so the value served tells whether the file
// was taken over. Editions that do not take over must leave both files where they are.
TEST_F(PolicydTest, OnlyTheOnPremiseEditionsTakeOverPreConfigurationFiles) {
  const EditionCase cases[] = {
      {Edition::Home, false},
      {Edition::CloudHome, false},
      {Edition::CloudManaged, false},
      {Edition::OnPremiseStandalone, true},
      {Edition::OnPremiseManaged, true},
  };
  const fs::path onAccess = platform::systemPath(kQAVOnAccessPreConfigPath);
  const fs::path webProtection = platform::systemPath(kQAVWebProtectionPreConfigPath);
  for (const EditionCase& c : cases) {
    SCOPED_TRACE(configd::productIdentifierSetting(c.edition));
    // Both on-premise cases store AutoLaunch as false; without this the second would inherit the
    // value from the first and prove nothing.
    fs::remove_all(platform::systemPath("/Library/Preferences"));
    installEdition(c.edition);
    fs::create_directories(onAccess.parent_path());
    ASSERT_TRUE(platform::plist::write(onAccess, Value(Dictionary{{"AutoLaunch", Value(false)}}),
                                       platform::plist::Format::Xml));
    // A FIFO would have stalled the start-up had it been opened for reading.
    fs::remove(webProtection);
    // mkfifo fails on an existing name, and the editions that take nothing over leave their FIFO
    // behind, hence the removal just before.
    ASSERT_EQ(::mkfifo(webProtection.c_str(), 0644), 0);

    startDaemon();
    QAVGlobalSettingsClient client(kCommon);
    EXPECT_EQ(client.boolForKey("AutoLaunch"), !c.takesOver);
    EXPECT_EQ(fs::exists(onAccess), !c.takesOver);
    EXPECT_EQ(fs::exists(fs::symlink_status(webProtection)), !c.takesOver);
    EXPECT_TRUE(stopDaemon());
    fs::remove(onAccess);
  }
}

// The expected values come from the machine running the test, so nothing is assumed about its
// interfaces. Without a default route the primary is stored as an empty string and the address
// checks are skipped.
TEST_F(PolicydTest, TheMachinesOwnConnectionsAreStored) {
  startDaemon();
  QAVGlobalSettingsClient client(kCommon);
  const std::string primary = networktest::defaultRouteInterface();
  // The key must be spelled exactly as startMonitoringForNetworkConnections stores it.
  EXPECT_EQ(client.stringForKey("ActiveNetworkConnetionPrimary"), Value(primary));
  const Value connections = client.dictionaryForKey("ActiveNetworkConnections");
  ASSERT_TRUE(connections.isDictionary());
  EXPECT_FALSE(connections.find("lo")) << "loopback has no hardware address";
  if (!primary.empty()) {
    ASSERT_TRUE(connections.find(primary)) << connections;
    const platform::Array* inet = connections.find(primary)->find("inet")->asArray();
    ASSERT_TRUE(inet);
    auto kernel = networktest::kernelFacts();
    // Each address the kernel reports must be in the stored list; the list may hold others, so
    // equality is not asked for.
    for (const std::string& address : kernel.ipv4[primary]) {
      EXPECT_NE(std::find(inet->begin(), inet->end(), Value(address)), inet->end()) << address;
    }
  }
  EXPECT_TRUE(stopDaemon());
}

}  // namespace
