// The configuration daemon as a real process: its settings protocol, change
// notifications, credential keys, defaults, the update daemon's writes into
// the shared file, crashes and unreadable files.

#include <csignal>
#include <limits>
#include <set>
#include <thread>

#include "configd/credentialcoder/CredentialCoder.h"
#include "configd/policyd/PolicydDomains.h"
#include "configd/policyd/PolicydTestSupport.h"
#include "configd/settings/ProductIdentifiers.h"
#include "platform/plist/Plist.h"
#include "support/keychainpassword/QAVKeychainPasswordGenerator.h"
#include "testing/managementagent/ManagementAgentProcess.h"
#include "testing/testkit/Eventually.h"
#include "testing/updatedaemon/UpdateDaemonWriterProcess.h"

using platform::Dictionary;
using platform::Value;
namespace fs = std::filesystem;
using policydtest::ChangeLog;
using policydtest::PolicydTest;

namespace {

// Clients connect by these registered names; the files are named after the identifiers instead, so
// the common domain's file is com.quarix.qav.plist.
constexpr const char* kCommon = "com.quarix.CommonPreferences";
constexpr const char* kUpdate = "com.quarix.UpdatePreferences";
constexpr const char* kHelm = "com.quarix.HelmPreferences";

// A file that can't be read, or whose top level is no dictionary, gives an empty dictionary, so a
// lookup in the result finds nothing and needs no check of its own.
Dictionary fileOf(const fs::path& path) {
  auto value = platform::plist::read(path);
  return value && value->isDictionary() ? value->dictionaryValue() : Dictionary();
}

// Observers for the nine domains and one for the daemon itself write into a single list,
// registered before the daemon starts so that no announcement is missed. The list then shows both
// that the domains were announced and that the daemon's own notification came after them.
TEST_F(PolicydTest, PublishesEveryDomainThenAnnouncesItself) {
  platform::Mutex mutex;
  std::vector<std::string> order;
  // Declared after the mutex and the list the observers write to, so it is destroyed before them.
  std::vector<platform::ObserverToken> observers;
  for (const configd::DomainEntry& domain : configd::kPolicydDomains) {
    observers.push_back(platform::DistributedNotificationCenter::shared().addObserver(
        platform::NotificationFilter(domain.startNotification),
        [&, name = std::string(domain.startNotification)](const platform::Notification&) {
          platform::MutexLock lock(mutex);
          order.push_back(name);
        }));
  }
  observers.push_back(platform::DistributedNotificationCenter::shared().addObserver(
      platform::NotificationFilter("com.quarix.notification.configd.didstart"),
      [&](const platform::Notification&) {
        platform::MutexLock lock(mutex);
        order.push_back("didstart");
      }));
  startDaemon();
  for (const configd::DomainEntry& domain : configd::kPolicydDomains) {
    QAVGlobalSettingsClient client(domain.registeredName);
    // The set doesn't wait for an answer, but the get after it does, so the comparison also shows
    // that the set was served by this domain.
    client.setObject(Value("here"), "Probe", Value());
    EXPECT_EQ(client.objectForKey("Probe"), Value("here")) << domain.registeredName;
    EXPECT_TRUE(fs::exists(preferences(domain.identifier))) << domain.identifier;
  }
  platform::MutexLock lock(mutex);
  ASSERT_EQ(order.size(), 10u);
  // Nine different names among the first nine entries mean that each domain announced itself
  // exactly once. Their order among themselves is left open.
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end() - 1).size(), 9u);
  EXPECT_EQ(order.back(), "didstart");
  // Released before the stop, which can wait up to 60 seconds, so that an observer called
  // meanwhile can still take the mutex.
  lock.unlock();
  EXPECT_TRUE(stopDaemon());
}

// Stores values of many types and reads each through every getter. Numbers convert, a real loses
// its fraction (3.75 reads as the integer 3), a text counts by its leading digits ("42 and more"
// reads as 42), and data or a list reads as zero and false.
TEST_F(PolicydTest, TypedGettersReadEveryTypeWholly) {
  startDaemon();
  QAVGlobalSettingsClient client(kCommon);
  struct Case {
    const char* key;
    Value stored;
    std::int64_t integer;
    double real;
    bool truth;
  };
  // 1 << 40 is 1099511627776, which a getter narrowing to 32 bits would lose. The largest 64-bit
  // integer has no exact double; its literal rounds to the same neighbour as the converted
  // integer, so the two compare equal.
  const std::vector<Case> cases = {
      {"Bool", Value(true), 1, 1.0, true},
      {"Small", Value(std::int64_t(-7)), -7, -7.0, true},
      {"Beyond32Bits", Value(std::int64_t(1) << 40), std::int64_t(1) << 40, 1099511627776.0, true},
      {"Largest", Value(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max(),
       9223372036854775807.0, true},
      {"Smallest", Value(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min(),
       -9223372036854775808.0, true},
      {"Real", Value(3.75), 3, 3.75, true},
      {"Digits", Value("42 and more"), 42, 42.0, true},
      {"Word", Value("no"), 0, 0.0, false},
      {"Data", Value(platform::Data{1, 2}), 0, 0.0, false},
      {"List", Value(platform::Array{Value(5)}), 0, 0.0, false},
  };
  for (const Case& c : cases) client.setObject(c.stored, c.key, Value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(client.integerForKey(c.key), c.integer);
    EXPECT_DOUBLE_EQ(client.doubleForKey(c.key), c.real);
    EXPECT_FLOAT_EQ(client.floatForKey(c.key), static_cast<float>(c.real));
    EXPECT_EQ(client.boolForKey(c.key), c.truth);
    // The stored value as it is, whatever the getter's type.
    EXPECT_EQ(client.stringForKey(c.key), c.stored);
    EXPECT_EQ(client.dataForKey(c.key), c.stored);
  }
  EXPECT_EQ(client.integerForKey("Absent"), 0);
  EXPECT_FALSE(client.boolForKey("Absent"));
  EXPECT_TRUE(client.stringForKey("Absent").isNull());
  // Mismatched types and absent keys are ordinary answers and must not leave an exception at the
  // client.
  EXPECT_FALSE(client.recentException());
}

// The version answer joins two sources: ProductVersion comes from the product information on disk,
// QAVIVersion from what a client stored in the common domain. The update domain, asked at the same
// moment, answers without a QAVIVersion entry.
TEST_F(PolicydTest, VersionAndSubscriptionComeFromTheInstallationsFiles) {
  // As the installer and the scan daemon leave them.
  platform::plist::write(
      platform::systemPath(configd::kProductInfoPath),
      Value(Dictionary{{"ProductVersion", Value("4.2.1")},
                       {"Product", Value(configd::productIdentifier(configd::Edition::Home))}}),
      platform::plist::Format::Xml);
  startDaemon();
  QAVGlobalSettingsClient common(kCommon), update(kUpdate);
  const Value engine(Dictionary{{"EngineVersion", Value("5.0")}, {"ThreatCount", Value(1234)}});
  common.setObject(engine, "QAVIVersion", Value());
  // Kept in a variable because the find calls below return pointers into it.
  Value version = common.versionDictionary();
  EXPECT_EQ(version.find("ProductVersion")->stringValue(), "4.2.1");
  EXPECT_EQ(*version.find("QAVIVersion"), engine);
  EXPECT_FALSE(update.versionDictionary().find("QAVIVersion"));

  // The answer while the update daemon has written nothing yet. After it has written BETA, the
  // same client must get the new name from the daemon that is already running.
  EXPECT_EQ(update.defaultSubscription(), Value("RECOMMENDED"));
  updatedaemon::UpdateDaemonWriterProcess writer;
  ASSERT_TRUE(writer.waitReady());
  ASSERT_TRUE(writer.run("warehouse BETA", "wrote"));
  EXPECT_EQ(update.defaultSubscription(), Value("BETA"));

  // Only "AutoLaunch" has a default flag.
  common.setBool(true, "AutoLaunch", Value());
  // The flag is looked for under the key with "Default" appended: with AutoLaunch alone the answer
  // is no, and once AutoLaunchDefault is also true it is yes.
  EXPECT_FALSE(common.isDefault("AutoLaunch"));
  common.setBool(true, "AutoLaunchDefault", Value());
  EXPECT_TRUE(common.isDefault("AutoLaunch"));
  EXPECT_FALSE(common.isDefault("Other"));
}

// Sets return without an answer, so nothing but the order of serving protects the next get.
// Counter runs from 1 to 300, is removed and then set to 301; a removal served late would read as
// 0, and a set served late as 300 or less.
TEST_F(PolicydTest, OneWaySetsAreServedInOrderBeforeTheNextGet) {
  startDaemon();
  QAVGlobalSettingsClient client(kCommon);
  for (int i = 1; i <= 300; ++i) client.setInteger(i, "Counter", Value());
  client.setBool(true, "Flag", Value());
  client.setDouble(0.5, "Half", Value());
  client.removeObjectForKey("Counter", Value());
  client.setInteger(301, "Counter", Value());
  EXPECT_EQ(client.integerForKey("Counter"), 301);
  EXPECT_TRUE(client.boolForKey("Flag"));
  EXPECT_DOUBLE_EQ(client.doubleForKey("Half"), 0.5);
  // Read from disk and not through the daemon: once the gets are answered, the file has to hold
  // 301 as well.
  Dictionary file = fileOf(preferences("com.quarix.qav"));
  EXPECT_EQ(file.find("Counter") ? file.find("Counter")->int64Value() : 0, 301);

  // Defaults registered by a client: only objectForKey answers and stores them.
  client.registerDefaults(Value(Dictionary{{"WithDefault", Value(9)}}));
  EXPECT_TRUE(client.stringForKey("WithDefault").isNull());
  EXPECT_EQ(client.objectForKey("WithDefault"), Value(9));
  EXPECT_EQ(client.stringForKey("WithDefault"), Value(9));
}

// Whole values are answered from replies encoded once; every change of the
// settings, whoever makes it, must reach the next read.
TEST_F(PolicydTest, RepeatedReadsOfAValueFollowEveryChange) {
  startDaemon();
  QAVGlobalSettingsClient reader(kCommon), writer(kCommon), update(kUpdate);
  // The tag is part of every key, so the two large values share no key and an outdated reply can't
  // pass for the current one.
  auto large = [](const std::string& tag) {
    std::vector<Dictionary::Entry> entries;
    for (int i = 0; i < 2000; ++i) entries.emplace_back(tag + std::to_string(i), Value(i));
    return Value(Dictionary::fromEntries(std::move(entries)));
  };
  const Value first = large("first "), second = large("second ");
  // The writer's changes are one-way: a call of its own is answered only
  // once they have been served, so the reader's next call comes after them.
  auto served = [&] { writer.integerForKey("Served"); };
  writer.setObject(first, "Large", Value());
  served();
  // Repeated so that later rounds can be answered from a reply already encoded. Both getters are
  // asked, as both have to follow the changes below.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reader.objectForKey("Large"), first);
    EXPECT_EQ(reader.dictionaryForKey("Large"), first);
  }
  writer.setObject(second, "Large", Value("a sender"));
  served();
  EXPECT_EQ(reader.objectForKey("Large"), second);
  EXPECT_EQ(reader.dictionaryForKey("Large"), second);
  // Replacing a dictionary by a flag changes the type as well as the content; the earlier encoded
  // dictionary must not be answered any more, nor the flag after the removal.
  writer.setBool(true, "Large", Value());
  served();
  EXPECT_EQ(reader.objectForKey("Large"), Value(true));
  writer.removeObjectForKey("Large", Value());
  served();
  EXPECT_TRUE(reader.objectForKey("Large").isNull());
  EXPECT_TRUE(reader.dictionaryForKey("Large").isNull());
  // A default is stored by objectForKey only, and then read by both.
  writer.registerDefaults(Value(Dictionary{{"Large", first}}));
  served();
  // Has to be asked before objectForKey, which stores the default as it answers; afterwards
  // dictionaryForKey would find it too.
  EXPECT_TRUE(reader.dictionaryForKey("Large").isNull());
  EXPECT_EQ(reader.objectForKey("Large"), first);
  EXPECT_EQ(reader.dictionaryForKey("Large"), first);
  // Another key's change leaves this one whole.
  writer.setInteger(5, "Other", Value());
  served();
  EXPECT_EQ(reader.objectForKey("Large"), first);

  // The update daemon writes the shared file behind the daemon's back.
  updatedaemon::UpdateDaemonWriterProcess files;
  ASSERT_TRUE(files.waitReady());
  // The result is the text after the expected word: the LastUpdated value the writer put into the
  // file. No client call tells the daemon about this change.
  auto written = files.run("loop 1", "looped");
  ASSERT_TRUE(written);
  EXPECT_EQ(update.objectForKey("LastUpdated"), Value(*written));
  auto rewritten = files.run("loop 2", "looped");
  ASSERT_TRUE(rewritten);
  // If both runs had written the same text, an outdated reply would pass the next check unnoticed.
  ASSERT_NE(*rewritten, *written);
  EXPECT_EQ(update.objectForKey("LastUpdated"), Value(*rewritten));
  EXPECT_FALSE(reader.recentException());
  EXPECT_FALSE(update.recentException());
}

// Six calls, three announcements: the first set, the removal and the closing marker. The set
// without a sender, the set to the value already there and the false for an absent key must stay
// quiet.
TEST_F(PolicydTest, ChangesAreAnnouncedOnlyWithASenderAndOnlyWhenTheyChangeSomething) {
  startDaemon();
  ChangeLog changes;
  QAVGlobalSettingsClient client(kCommon);
  client.setObject(Value("a"), "Announced", Value("com.quarix.component.gui"));
  client.setObject(Value("b"), "Silent", Value());
  client.setObject(Value("a"), "Announced", Value("com.quarix.component.gui"));  // unchanged
  client.setBool(false, "NeverSet", Value("com.quarix.component.gui"));          // absent counts as NO
  client.removeObjectForKey("Announced", Value("com.quarix.component.gui"));
  // Serves as a marker. The test relies on notifications arriving in the order of the changes, so
  // once this one is seen, an unwanted earlier announcement would be in the list too and make it
  // longer than three.
  client.setObject(Value(1), "Last", Value("end"));
  auto seen = changes.waitForKey("Last");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].key, "Announced");
  EXPECT_EQ(seen[0].type, QAVGlobalSettingsValueModified);
  EXPECT_EQ(seen[0].sender, "com.quarix.component.gui");
  EXPECT_EQ(seen[1].key, "Announced");
  EXPECT_EQ(seen[1].type, QAVGlobalSettingsValueRemoved);
  EXPECT_EQ(seen[2].sender, "end");
  // The silent change is stored all the same.
  EXPECT_EQ(client.stringForKey("Silent"), Value("b"));
}

// Follows one pair of credentials to the places where it could show: the getters, the
// notification, the preference file, the dictionary representation and the keychain item. The
// update domain takes and answers them coded, so the comparisons decode first; the password's
// umlauts check that text beyond ASCII survives the way there and back.
TEST_F(PolicydTest, CredentialsLiveInTheKeychainAndNeverInTheFile) {
  startDaemon();
  ChangeLog changes;
  QAVGlobalSettingsClient update(kUpdate);
  const std::string user = "update-user", password = "pässwört";
  update.setObject(
      Value(Dictionary{{"CredentialsUserName", Value(credentialcoder::encryptString(user))},
                       {"CredentialsPassword", Value(credentialcoder::encryptString(password))}}),
      "PrimaryServerCredentials", Value("com.quarix.component.gui"));
  EXPECT_EQ(credentialcoder::decryptString(update.stringForKey("PrimaryServerUserName").stringValue()), user);
  EXPECT_EQ(credentialcoder::decryptString(update.stringForKey("PrimaryServerPassword").stringValue()),
            password);
  // front() is the first change since the log was made, so this also shows that nothing else was
  // announced ahead of the credentials.
  EXPECT_EQ(changes.waitForKey("PrimaryServerCredentials").front().sender, "com.quarix.component.gui");
  // objectForKey answers the dictionary's content, which holds no credential.
  EXPECT_TRUE(update.objectForKey("PrimaryServerUserName").isNull());

  // The file is searched as raw text and not as a parsed property list, so a key name would be
  // found at any depth.
  const std::string file = [&] {
    std::ifstream in(preferences("com.quarix.qau"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  for (const char* key : {"PrimaryServerCredentials", "PrimaryServerUserName", "PrimaryServerPassword"}) {
    EXPECT_EQ(file.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(file.find(credentialcoder::encryptString(user)), std::string::npos);
  // The update domain shows all eight read keys, coded; a missing item as the empty text.
  Value representation = update.dictionaryRepresentation();
  EXPECT_EQ(credentialcoder::decryptString(representation.find("PrimaryServerUserName")->stringValue()),
            user);
  EXPECT_EQ(representation.find("SecondaryServerProxyPassword")->stringValue(),
            credentialcoder::encryptString(""));

  // The item is the daemon's: this program sees its account, not its password.
  platform::Keychain secure;
  // The steps up to finding the item must all succeed; only then does the refusal at the end speak
  // for the item's own access rule and not for a locked or missing keychain.
  ASSERT_EQ(platform::Keychain::open(platform::systemPath(kQAVQuarixSecureKeychainPath), &secure), 0);
  ASSERT_EQ(secure.unlock(support::QAVKeychainPasswordGenerator::generateKeychainPassword()), 0);
  platform::KeychainItem item;
  platform::Data data;
  ASSERT_EQ(secure.findGenericPassword("Primary Server", "", &item), 0);
  EXPECT_EQ(item.attribute(platform::KeychainAttribute::Account), platform::Data(user.begin(), user.end()));
  EXPECT_EQ(item.copyData(&data), platform::kKeychainInteractionNotAllowed);

  // Values other than a dictionary of texts are refused and change nothing.
  for (const Value& refused : {Value("text"), Value(Dictionary{{"CredentialsUserName", Value(5)}})}) {
    // The second value is a dictionary, but its user name is a number, so a check of the outer
    // type alone would let it through.
    update.setObject(refused, "PrimaryServerCredentials", Value());
  }
  EXPECT_EQ(credentialcoder::decryptString(update.stringForKey("PrimaryServerUserName").stringValue()), user);
  EXPECT_NE(syslog().find("Refused a value for PrimaryServerCredentials"), std::string::npos);
  // An absent value empties the item and is announced as a removal.
  update.removeObjectForKey("PrimaryServerCredentials", Value("remover"));
  EXPECT_EQ(credentialcoder::decryptString(update.stringForKey("PrimaryServerUserName").stringValue()), "");
  const auto removal = changes.waitForKey("PrimaryServerCredentials", QAVGlobalSettingsValueRemoved);
  // Searched from the end, because the list still holds the modification announced by the first
  // set; the newest entry for the key has to be the removal.
  EXPECT_EQ(std::find_if(removal.rbegin(), removal.rend(),
                         [](const auto& change) { return change.key == "PrimaryServerCredentials"; })
                ->type,
            QAVGlobalSettingsValueRemoved);

  // The management agent's credentials are plain text; a missing item answers nothing.
  QAVGlobalSettingsClient helm(kHelm);
  EXPECT_TRUE(helm.stringForKey("QMEHelmEndpointId").isNull());
  helm.setObject(
      Value(Dictionary{{"CredentialsUserName", Value("endpoint-7")}, {"CredentialsPassword", Value("pw")}}),
      "QMEHelmCredentials", Value());
  EXPECT_EQ(helm.stringForKey("QMEHelmEndpointId"), Value("endpoint-7"));
  EXPECT_EQ(helm.stringForKey("QMEHelmEndpointPassword"), Value("pw"));
}

// The same kind of restore runs under two editions. On the managed one the values come from the
// management agent's files and the registered defaults 60, 3 and true stay unused; after the
// product information names the Home edition, the registered defaults count.
TEST_F(PolicydTest, RestoringDefaultsOnAManagedEditionTakesTheConsolesValues) {
  // A managed installation and the management agent's files.
  platform::plist::write(
      platform::systemPath(configd::kProductInfoPath),
      Value(Dictionary{{"Product", Value(configd::productIdentifier(configd::Edition::OnPremiseManaged))}}),
      platform::plist::Format::Xml);
  const fs::path xml = root.path() / "qauconfig-source.xml";
  // The Windows block comes first, so taking the first AUConfig instead of the MacOSX one would
  // give "win". The secondary server has a user name but no password, the case in which the stored
  // credentials have to stay.
  std::ofstream(xml) << R"(<Configuration>
  <AUConfig platform="Windows"><primary_location><server UserName="win" UserPassword="win"/></primary_location></AUConfig>
  <AUConfig platform="MacOSX">
    <primary_location><server UserName="console-user" UserPassword="console-pw"/><proxy ProxyUserName="proxy-user" ProxyUserPassword="proxy-pw"/></primary_location>
    <secondary_location><server UserName="no-password"/></secondary_location>
  </AUConfig>
</Configuration>)";
  // Both files hold UpdateInterval, 30 and 45, but only the first holds UpdateUnits. The expected
  // 45 and 2 therefore show which file wins and that the other one is still merged in.
  const fs::path updater = root.path() / "updater.plist", common = root.path() / "common.plist";
  platform::plist::write(updater, Value(Dictionary{{"UpdateInterval", Value(30)}, {"UpdateUnits", Value(2)}}),
                         platform::plist::Format::Xml);
  platform::plist::write(common, Value(Dictionary{{"UpdateInterval", Value(45)}}),
                         platform::plist::Format::Binary);
  managementagent::ManagementAgentProcess agent;
  ASSERT_TRUE(agent.waitReady());
  // Each run waits for the agent's answer, so the files are complete before the daemon starts; the
  // start-up already pre-configures the update and common domains on an on-premise edition.
  ASSERT_TRUE(agent.run("updaterxml " + xml.string(), "wrote qauconfig.xml"));
  ASSERT_TRUE(agent.run("updaterplist " + updater.string(), "wrote qauconfig.plist"));
  ASSERT_TRUE(agent.run("commonplist " + common.string(), "wrote qavconfig.plist"));

  startDaemon();
  ChangeLog changes;
  QAVGlobalSettingsClient update(kUpdate);
  update.registerDefaults(Value(Dictionary{{"UpdateInterval", Value(60)},
                                           {"LogLevel", Value(3)},
                                           {"WebProtectionFilteringEnabled", Value(true)}}));
  update.setObject(Value(Dictionary{{"CredentialsUserName", Value(credentialcoder::encryptString("kept"))},
                                    {"CredentialsPassword", Value(credentialcoder::encryptString("kept"))}}),
                   "SecondaryServerCredentials", Value());
  update.setObject(Value(7), "LogLevel", Value());
  // Gives the key a value of its own against the registered true, so the false expected after the
  // restore can come only from this "Default" key.
  update.setObject(Value(false), "WebProtectionFilteringEnabledDefault", Value());
  update.restoreDefaultsForKeys(
      Value(platform::Array{Value("PrimaryServerCredentials"), Value("SecondaryServerCredentials"),
                            Value("PrimaryServerProxyCredentials"), Value("UpdateInterval"),
                            Value("UpdateUnits"), Value("LogLevel"), Value("WebProtectionFilteringEnabled")}),
      Value("ignored"));
  auto decoded = [&](const char* key) {
    return credentialcoder::decryptString(update.stringForKey(key).stringValue());
  };
  EXPECT_EQ(decoded("PrimaryServerUserName"), "console-user");
  EXPECT_EQ(decoded("PrimaryServerPassword"), "console-pw");
  EXPECT_EQ(decoded("PrimaryServerProxyUserName"), "proxy-user");
  EXPECT_EQ(decoded("PrimaryServerProxyPassword"), "proxy-pw");
  // A server without a password gives no entry: the earlier item stays.
  EXPECT_EQ(decoded("SecondaryServerUserName"), "kept");
  EXPECT_EQ(update.integerForKey("UpdateInterval"), 45);  // the later file wins
  EXPECT_EQ(update.integerForKey("UpdateUnits"), 2);
  // Managed, a key the console lacks keeps its value, unless its default key has one.
  EXPECT_EQ(update.integerForKey("LogLevel"), 7);
  EXPECT_NE(syslog().find("No default value for key:LogLevel"), std::string::npos);
  EXPECT_EQ(update.objectForKey("WebProtectionFilteringEnabled"), Value(false));
  const auto seen = changes.waitForKey("WebProtectionFilteringEnabled");
  // The sets above had a null sender and were silent, so what is seen here comes from the restore.
  // It announces under its own sender, and the "ignored" passed in must not show up.
  for (const auto& change : seen) EXPECT_EQ(change.sender, "com.quarix.component.defaults") << change.key;

  // Another edition restores the registered defaults.
  platform::plist::write(
      platform::systemPath(configd::kProductInfoPath),
      Value(Dictionary{{"Product", Value(configd::productIdentifier(configd::Edition::Home))}}),
      platform::plist::Format::Xml);
  // The daemon isn't restarted, so the changed edition has to be noticed while it runs. LogLevel
  // goes from 7 to 3 and UpdateInterval from 45 to 60.
  update.restoreDefaultsForKeys(Value(platform::Array{Value("LogLevel"), Value("UpdateInterval")}), Value());
  EXPECT_EQ(update.integerForKey("LogLevel"), 3);
  EXPECT_EQ(update.integerForKey("UpdateInterval"), 60);
}

// Two processes change one preference file at the same time: the update daemon keeps writing
// LastUpdated while a client sets 150 keys through the configuration daemon. Neither may drop what
// the other one wrote, and for LastUpdated itself the latest write wins, whichever side it comes
// from.
TEST_F(PolicydTest, TheUpdateDaemonsLastUpdatedSurvivesClientsWritingTheSameFile) {
  startDaemon();
  updatedaemon::UpdateDaemonWriterProcess writer;
  ASSERT_TRUE(writer.waitReady());
  QAVGlobalSettingsClient update(kUpdate);
  constexpr int kKeys = 150;
  // Unlike run, send doesn't wait for the answer, so the sets below overlap with the loop. The
  // answer is collected with nextLine afterwards.
  writer.send("loop 200");
  for (int i = 0; i < kKeys; ++i) update.setInteger(i, "Key" + std::to_string(i), Value());
  auto line = writer.nextLine();
  ASSERT_TRUE(line && line->rfind("looped ", 0) == 0) << line.value_or("(none)");
  // "looped " is seven characters long, so what remains is the value the writer wrote last.
  const std::string last = line->substr(7);

  // A client reading the key gets what is on disk; the next rewrite keeps it.
  EXPECT_EQ(update.stringForKey("LastUpdated"), Value(last));
  update.setInteger(kKeys, "AfterTheLoop", Value());
  EXPECT_EQ(update.integerForKey("AfterTheLoop"), kKeys);
  // The daemon answers from memory; a change made while the writer held the
  // file's lock reaches the file once the lock is free.
  Dictionary file;
  // The lambda leaves its last reading in `file`, so the checks below look at the same content
  // that ended the wait.
  testkit::eventually([&] {
    file = fileOf(preferences("com.quarix.qau"));
    return file.find("AfterTheLoop") != nullptr;
  });
  EXPECT_EQ(file.find("LastUpdated") ? file.find("LastUpdated")->stringValue() : "", last);
  // The keys 0 to 149 must all be there with their own numbers; a rewrite based on an older copy
  // of the file would have lost some of them.
  for (int i = 0; i < kKeys; ++i) {
    const Value* value = file.find("Key" + std::to_string(i));
    ASSERT_TRUE(value) << i;
    EXPECT_EQ(value->int64Value(), i);
  }
  // A value a client sets wins over the file's.
  update.setObject(Value("set by a client"), "LastUpdated", Value());
  EXPECT_EQ(update.stringForKey("LastUpdated"), Value("set by a client"));
  // The key is already in the file with the writer's value, so the wait is for the new text and
  // not just for the key.
  testkit::eventually([&] {
    file = fileOf(preferences("com.quarix.qau"));
    return file.find("LastUpdated") && *file.find("LastUpdated") == Value("set by a client");
  });
  ASSERT_TRUE(file.find("LastUpdated"));
  EXPECT_EQ(file.find("LastUpdated")->stringValue(), "set by a client");
  // And the update daemon's next write wins again.
  auto written = writer.run("lastupdated", "wrote");
  ASSERT_TRUE(written);
  EXPECT_EQ(update.stringForKey("LastUpdated"), Value(*written));
}

// Each round writes its own number into 40 keys of all nine domains and kills the daemon
// meanwhile. Afterwards a key may hold this round's number or the one before: in round 3 both 3
// and 2 are fine, while 1 would mean that a finished write was lost.
TEST_F(PolicydTest, KilledDuringWritesEveryKeyKeepsItsOldOrNewValue) {
  constexpr int kRounds = 4;
  constexpr int kKeys = 40;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    startDaemon();
    std::vector<std::unique_ptr<QAVGlobalSettingsClient>> clients;
    for (const configd::DomainEntry& domain : configd::kPolicydDomains) {
      clients.push_back(std::make_unique<QAVGlobalSettingsClient>(domain.registeredName));
      // Connected before the storm.
      ASSERT_EQ(clients.back()->integerForKey("Key0"), round == 1 ? 0 : round - 1);
    }
    // The keys are the outer loop, so the domains take turns and the kill can catch all of them
    // with writes pending, instead of finding the first ones finished.
    for (int key = 0; key < kKeys; ++key) {
      for (auto& client : clients) client->setInteger(round, "Key" + std::to_string(key), Value());
    }
    daemon().kill();  // in the middle of the writes the sets queued
    clients.clear();
    // A failed ASSERT inside startDaemon leaves only that function, so the failures so far are
    // checked here, before the files are examined.
    ASSERT_FALSE(HasFailure());

    for (const configd::DomainEntry& domain : configd::kPolicydDomains) {
      // Read directly while no daemon runs. The file must be a complete dictionary, so a write cut
      // off in the middle would fail here.
      auto file = platform::plist::read(preferences(domain.identifier));
      ASSERT_TRUE(file && file->isDictionary()) << domain.identifier;
      for (int key = 0; key < kKeys; ++key) {
        const Value* value = file->find("Key" + std::to_string(key));
        const std::int64_t found = value ? value->int64Value() : 0;
        // A key never set yet reads as 0, which is its old value in the first round.
        EXPECT_TRUE(found == round || found == round - 1)
            << domain.identifier << " Key" << key << " = " << found;
      }
    }
    // The next round's start must keep what the files hold.
    for (const auto& entry : fs::directory_iterator(platform::systemPath("/Library/Preferences"))) {
      // A file under such a name would mean that one of the starts so far couldn't read it and put
      // it aside, together with its values.
      EXPECT_EQ(entry.path().string().find(".unreadable-"), std::string::npos) << entry.path();
    }
    // Make the old value of the next round exact: finish this round's writes.
    startDaemon();
    for (const configd::DomainEntry& domain : configd::kPolicydDomains) {
      QAVGlobalSettingsClient client(domain.registeredName);
      for (int key = 0; key < kKeys; ++key) client.setInteger(round, "Key" + std::to_string(key), Value());
      // Answered only after this client's sets have been served, so it confirms the last of them.
      ASSERT_EQ(client.integerForKey("Key" + std::to_string(kKeys - 1)), round);
    }
    // The daemon has to end cleanly here: the next round expects this round's number in Key0 of
    // each domain and accepts it as the old value of the other keys.
    ASSERT_TRUE(stopDaemon());
  }
}

// Covers two kinds of trouble with the file. A damaged one found at the start is kept under
// another name with its bytes unchanged, and a new file takes its place; a write that fails later
// leaves the value readable from memory.
TEST_F(PolicydTest, AnUnreadablePreferenceFileIsKeptAsideNotLost) {
  const fs::path file = preferences("com.quarix.qav");
  fs::create_directories(file.parent_path());
  const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>Half";
  // The text breaks off inside a key, so it is no valid property list. It has to be in place
  // before the daemon starts.
  std::ofstream(file) << damaged;
  startDaemon();
  QAVGlobalSettingsClient client(kCommon);
  client.setObject(Value("fresh"), "After", Value());
  EXPECT_EQ(client.stringForKey("After"), Value("fresh"));
  // Nothing is salvaged from the damaged text: the broken-off key reads as absent.
  EXPECT_EQ(client.stringForKey("Half"), Value());

  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    // Compares only the beginning of the name, since what follows ".unreadable-" isn't fixed here.
    // One damaged file must give exactly one file put aside.
    if (entry.path().filename().string().rfind("com.quarix.qav.plist.unreadable-", 0) == 0)
      aside.push_back(entry);
  }
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream in(aside.front());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
  EXPECT_NE(syslog().find("cannot be read; kept it as " + aside.front().string()), std::string::npos);
  EXPECT_EQ(fileOf(file).find("After")->stringValue(), "fresh");

  // A rewrite that fails is logged; the value stays in memory.
  const fs::path folder = file.parent_path(), away = folder.string() + ".away";
  // With an ordinary file where the folder was, writes below that path fail for any user; taking
  // away the write permission wouldn't stop root.
  fs::rename(folder, away);
  std::ofstream(folder.string()) << "not a folder";
  client.setObject(Value("unsaved"), "Later", Value());
  EXPECT_EQ(client.stringForKey("Later"), Value("unsaved"));
  EXPECT_NE(syslog().find("Couldn't write the preference file " + file.string()), std::string::npos);
  // The plain file has to go first, because a folder can't be renamed onto it. The folder is then
  // back in place while the daemon is still running.
  fs::remove(folder);
  fs::rename(away, folder);
}

}  // namespace
