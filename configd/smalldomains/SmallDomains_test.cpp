// The small domains served by the daemon: their defaults, the web-control
// restore from a managed policy and the management agent's keychain callback.

#include <gtest/gtest.h>

#include "configd/policyd/PolicydTestSupport.h"
#include "configd/settings/ProductIdentifiers.h"
#include "platform/plist/Plist.h"
#include "testing/managementagent/ManagementAgentProcess.h"
#include "testing/testkit/Eventually.h"

using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Value;
using policydtest::ChangeLog;
using policydtest::PolicydTest;

namespace {

constexpr const char* kWebControl = "com.quarix.WebControlPreferences";

// Rewrites the product file that names the edition. The restore test also calls this while the
// daemon runs, so it relies on the edition being looked up again at each restore.
void installEdition(configd::Edition edition) {
  ASSERT_TRUE(
      platform::plist::write(platform::systemPath(configd::kProductInfoPath),
                             Value(Dictionary{{"Product", Value(configd::productIdentifier(edition))}}),
                             platform::plist::Format::Xml));
}

// Encodes a value in the form a managed blob must have, since the restore decodes the blob as a
// property list before using it.
Value plistData(const Value& value) {
  return Value(*platform::plist::encode(value, platform::plist::Format::Binary));
}

// Reads each default through a client, so a pass also shows that the daemon serves the domain
// under the listed name.
TEST_F(PolicydTest, EachSmallDomainAnswersItsDefaults) {
  startDaemon();
  const Value access(Dictionary{{"accessType", Value(1)}});
  // The expected values are written out instead of taken from the default functions, so a changed
  // default fails here. Only the listed keys are compared; a new default needs its own entry.
  const std::pair<const char*, Dictionary> domains[] = {
      {"com.quarix.DeviceControl",
       {{"ScanningEnabled", Value(false)},
        {"ScanningAlertOnly", Value(false)},
        {"SECScanningEnabled", Value(false)},
        {"MessagingSNMPEnabled", Value(false)},
        {"MessagingSMTPEnabled", Value(false)},
        {"MessagingSMTPEmailSet", Value(Array{})},
        {"MessagingDesktopEnabled", Value(false)},
        {"MessagingDesktopMessage", Value("")},
        {"DevicesRemovableStorage", access},
        {"DevicesFloppyDrive", access},
        {"DevicesOpticalDrive", access},
        {"DevicesEncryptedStorage", access},
        {"DevicesModem", access},
        {"DevicesWireless", access},
        {"DevicesBluetooth", access},
        {"DevicesInfrared", access},
        {"DevicesMTP", access}}},
      {"com.quarix.AppControl",
       {{"ac:onAccess", Value(false)},
        {"OnDemandAndScheduledScanning", Value(false)},
        {"DetectButDontBlock", Value(false)},
        {"AppControlMessagingSMTPEnabled", Value(false)},
        {"AppControlMessagingDesktopEnabled", Value(false)},
        {"AppControlMessagingDesktopMessage", Value("")},
        {"BlockedApplications", Value(Array{})},
        {"BlockedApplicationGroups", Value(Array{})},
        {"AllowedApplications", Value(Array{})}}},
      {"com.quarix.NetworkThreatProtection",
       {{"NTPEnabled", Value(true)}, {"NTPFileExclusions", Value(Array{})}}},
      {kWebControl,
       {{"WebControlBlockOnQxlFailure", Value(false)},
        {"WebControlEnabled", Value(false)},
        {"WebControlEnabledByPolicy", Value(false)},
        {"WebControlQxlConfiguration", Value("")},
        {"WebControlRevId", Value("")}}},
      {"com.quarix.HelmPreferences",
       {{"QMEHelmPollingInterval", Value(100)},
        {"QMEHelmEnableMsgTrails", Value(false)},
        {"QMEHelmShowCertsInMsgTrails", Value(false)},
        {"QMEHelmPreferDomainName", Value(false)}}},
  };
  for (const auto& [name, defaults] : domains) {
    QAVGlobalSettingsClient client(name);
    for (const auto& [key, value] : defaults) {
      const Value answer = client.objectForKey(key);
      EXPECT_EQ(answer, value) << name << " " << key;
      // Numbers and booleans keep their kind in the file.
      EXPECT_TRUE(answer.hasSameTypeAs(value)) << name << " " << key;
    }
  }
}

// The same two managed blobs stay in place throughout, so a different outcome between editions
// comes from the edition alone.
TEST_F(PolicydTest, WebControlRestoresTheManagedPolicyOnlyOnManagedEditions) {
  installEdition(configd::Edition::Home);
  // Settings and blobs are announced under different notifications, hence two logs, both created
  // before the daemon starts.
  ChangeLog changes, blobChanges(QAVGlobalSettingsBlobDidChangeNotification);
  startDaemon();
  QAVGlobalSettingsClient web(kWebControl);
  const Data blockPage{'<', 'p', '>'};
  ASSERT_TRUE(web.persistBlob(plistData(Value(Dictionary{{"WebControlEnabled", Value(true)}})),
                              "WebControlManagedPolicy", Value()));
  // "BlockPage" holds data and can be restored as a blob; "NotData" holds a string, which the
  // restore must skip.
  ASSERT_TRUE(web.persistBlob(
      plistData(Value(Dictionary{{"BlockPage", Value(blockPage)}, {"NotData", Value("text")}})),
      "WebControlManagedBlobs", Value()));
  // Both values are moved off their defaults so that a restore is visible; the null sender keeps
  // these changes distinct from those sent as "console".
  web.setObject(Value(true), "WebControlEnabled", Value());
  web.setObject(Value("rev-7"), "WebControlRevId", Value());

  // Home edition: the defaults, announced with the caller's sender.
  web.restoreDefaultsForKeys(Value(Array{Value("WebControlEnabled"), Value("BlockPage")}), Value("console"));
  // The stored policy says true, yet Home answers the built-in false, and "BlockPage" stays absent
  // because the managed blobs are not consulted.
  EXPECT_EQ(web.objectForKey("WebControlEnabled"), Value(false));
  EXPECT_TRUE(web.persistedBlobForKey("BlockPage").isNull());
  const auto homeChanges = changes.waitForKey("WebControlEnabled");
  ASSERT_FALSE(homeChanges.empty());
  EXPECT_EQ(homeChanges.back().sender, "console");

  for (configd::Edition managed : {configd::Edition::OnPremiseManaged, configd::Edition::CloudManaged}) {
    SCOPED_TRACE(configd::productIdentifierSetting(managed));
    installEdition(managed);
    // Clears the setting and the blob, so that the second managed edition cannot pass on what the
    // first one restored.
    web.setObject(Value(false), "WebControlEnabled", Value());
    web.deletePersistedBlobForKey("BlockPage");
    web.restoreDefaultsForKeys(Value(Array{Value("WebControlEnabled"), Value("WebControlRevId"),
                                           Value("BlockPage"), Value("NotData"), Value("Unheard")}),
                               Value("console"));
    EXPECT_EQ(web.objectForKey("WebControlEnabled"), Value(true));
    // The policy lacks it: the default.
    EXPECT_EQ(web.objectForKey("WebControlRevId"), Value(""));
    EXPECT_EQ(web.persistedBlobForKey("BlockPage"), Value(blockPage));
    // "NotData" was requested but is a string among the managed blobs, so it becomes neither a
    // blob nor a setting.
    EXPECT_TRUE(web.persistedBlobForKey("NotData").isNull());
    EXPECT_TRUE(web.objectForKey("NotData").isNull());
  }
  const auto stored = blobChanges.waitForKey("BlockPage");
  EXPECT_EQ(stored.back().sender, "console");
  // Both keys reach the same log line by different ways: "NotData" is found but is not data,
  // "Unheard" is in neither dictionary.
  EXPECT_NE(syslog().find("Key not found: NotData"), std::string::npos);
  EXPECT_NE(syslog().find("Key not found: Unheard"), std::string::npos);
}

// The callback is registered for updates and deletions only and filters on the label, so of the
// five credential commands just two lead to announcements, each of two keys.
TEST_F(PolicydTest, TheManagementAgentsEndpointCredentialsAreAnnouncedWhenChangedOrRemoved) {
  ChangeLog changes;
  startDaemon();
  managementagent::ManagementAgentProcess agent;
  ASSERT_TRUE(agent.waitReady());
  // Additions and other labels are not announced.
  ASSERT_TRUE(agent.run("credentials QMEHelmEndpointCredentials endpoint-1 secret-1",
                        "added QMEHelmEndpointCredentials"));
  ASSERT_TRUE(agent.run("credentials OtherCredentials someone s", "added OtherCredentials"));
  // An update passes the event mask, so here the label check alone keeps it silent.
  ASSERT_TRUE(agent.run("credentials OtherCredentials someone-else t", "changed OtherCredentials"));
  ASSERT_TRUE(agent.run("credentials QMEHelmEndpointCredentials endpoint-2 secret-2",
                        "changed QMEHelmEndpointCredentials"));
  // The password is announced after the id, so its arrival shows that the update's pair is
  // complete before the removal starts a second one.
  changes.waitForKey("QMEHelmEndpointPassword");
  ASSERT_TRUE(
      agent.run("removecredentials QMEHelmEndpointCredentials", "removed QMEHelmEndpointCredentials"));
  // Other domains announce their own changes meanwhile (the network's).
  const auto credentialChanges = [&] {
    std::vector<ChangeLog::Change> ours;
    for (const auto& change : changes.changes()) {
      if (change.key.rfind("QMEHelm", 0) == 0) ours.push_back(change);
    }
    return ours;
  };
  // Two events with two keys each give 4; accepting more lets a surplus reach the exact comparison
  // below.
  ASSERT_TRUE(testkit::eventually([&] { return credentialChanges().size() >= 4; }));

  std::vector<std::string> keys;
  for (const auto& change : credentialChanges()) {
    EXPECT_EQ(change.sender, "com.quarix.keychain.helm");
    // The removal is announced as a modification too, since the callback uses one change type for
    // both events.
    EXPECT_EQ(change.type, QAVGlobalSettingsValueModified);
    keys.push_back(change.key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"QMEHelmEndpointId", "QMEHelmEndpointPassword",
                                            "QMEHelmEndpointId", "QMEHelmEndpointPassword"}));
}

}  // namespace
