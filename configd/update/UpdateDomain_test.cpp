// The update domain served by the configuration daemon: the keychains put in
// order at start-up, the callback that announces changes of the update
// items, and the update pre-configuration file of the on-premise editions.

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include <algorithm>
#include <fstream>
#include <functional>

#include "configd/credentialcoder/CredentialCoder.h"
#include "configd/keychain/AESCrypt.h"
#include "configd/keychain/HexConversion.h"
#include "configd/keychain/KeychainKeySets.h"
#include "configd/policyd/PolicydTestSupport.h"
#include "configd/settings/ProductIdentifiers.h"
#include "configd/update/QAVUpdatePreferences.h"
#include "platform/core/SystemPath.h"
#include "platform/keychain/KeychainSearchList.h"
#include "platform/plist/AtomicFile.h"
#include "platform/plist/Plist.h"
#include "platform/system/Spawn.h"
#include "support/keychainpassword/QAVKeychainPasswordGenerator.h"
#include "testing/managementagent/ManagementAgentProcess.h"

using platform::Data;
using platform::Dictionary;
using platform::KeychainAttribute;
using platform::KeychainAttributeValue;
using platform::Value;
using policydtest::ChangeLog;
using policydtest::installEdition;
namespace fs = std::filesystem;

namespace {

constexpr const char* kUpdate = "com.quarix.UpdatePreferences";
// A user id that stands for another owner when the pre-configuration file is given away.
constexpr uid_t kNobody = 65534;

// These are functions and not constants so that the path is mapped below the root when a test asks
// for it, not when the program starts.
fs::path securePath() { return platform::systemPath(kQAVQuarixSecureKeychainPath); }
fs::path standardPath() { return platform::systemPath(kQAVQuarixKeychainPath); }
std::string securePassword() { return support::QAVKeychainPasswordGenerator::generateKeychainPassword(); }

// Failures are recorded but do not end the caller: the keychain is returned whatever the two
// statuses were, and the caller's next operation works on it as it is.
platform::Keychain unlocked(const fs::path& path, const std::string& password) {
  platform::Keychain keychain;
  EXPECT_EQ(platform::Keychain::open(path, &keychain), 0) << path;
  EXPECT_EQ(keychain.unlock(password), 0) << path;
  return keychain;
}

// An item as the daemon makes them: its program trusted with the password,
// which the standard keychain holds in AES-hex form.
void addItem(const fs::path& path, const std::string& password, const std::string& service,
             const std::string& account, const std::string& data, bool aesHex) {
  platform::Keychain keychain = unlocked(path, password);
  // The service name goes in twice: lookups here search by Service, while the daemon's callback
  // recognises an item by its Label. The Invisible flag only marks the AES-hex form; `data` must
  // already be enciphered by the caller.
  const platform::KeychainAttributeList attributes = {
      KeychainAttributeValue::text(KeychainAttribute::Label, service),
      KeychainAttributeValue::text(KeychainAttribute::Service, service),
      KeychainAttributeValue::text(KeychainAttribute::Account, account),
      KeychainAttributeValue::text(KeychainAttribute::Description, kQAVKeychainItemDescription),
      KeychainAttributeValue::byte(KeychainAttribute::Invisible, aesHex ? 1 : 0)};
  // A fatal failure returns from this helper only, so the calling test goes on after it.
  ASSERT_EQ(keychain.addGenericPassword(attributes, Data(data.begin(), data.end()),
                                        QAVKeychainItem::createAccessForService(service)),
            0)
      << service;
}

void addSecureItem(const std::string& service, const std::string& account, const std::string& password) {
  addItem(securePath(), securePassword(), service, account, password, false);
}

void addStandardItem(const std::string& service, const std::string& account, const std::string& password) {
  // The first item creates the standard keychain and later calls reuse it. A test that adds no
  // standard item therefore runs without one, unless it creates it itself.
  if (!fs::exists(standardPath())) {
    ASSERT_EQ(QAVKeychainItem::createKeychainForPath(kQAVQuarixKeychainPath), 0);
  }
  addItem(standardPath(), configd::standardKeychainPassword(), service, account,
          QAVKeychainItem::encryptAES(password), true);
}

// The account of an item, as anyone who unlocks the keychain sees it.
std::optional<std::string> accountOf(const fs::path& path, const std::string& password,
                                     const std::string& service) {
  platform::KeychainItem item;
  // The empty account matches an item of any account. No such item gives `nullopt`, while an item
  // whose account was emptied gives "", and the tests rely on that difference.
  if (unlocked(path, password).findGenericPassword(service, "", &item) != 0) return std::nullopt;
  const auto account = item.attribute(KeychainAttribute::Account);
  return account ? std::string(account->begin(), account->end()) : std::string();
}

// Reads the file in binary mode for comparisons before and after a daemon run. A file that cannot
// be opened gives an empty string.
std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The daemon hands out user names and passwords in encoded form, so they are decoded before a test
// compares them with plain text.
std::string decoded(QAVGlobalSettingsClient& client, const char* key) {
  return credentialcoder::decryptString(client.stringForKey(key).stringValue());
}

std::vector<fs::path> keptAside() {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(securePath().parent_path())) {
    // `rfind` with position 0 can match only at the start, so this tests for a prefix without
    // searching the rest of the name.
    if (entry.path().filename().string().rfind("QuarixSecure.keychain.unopenable-", 0) == 0)
      found.push_back(entry.path());
  }
  return found;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The keychain issue's peer: one keychain operation in another process.
std::string keychainTool(const std::vector<std::string>& arguments) {
  // The exit status is not looked at; callers compare the printed output, which is "status 0\n"
  // for an operation that worked.
  const auto result = platform::runCommand(KEYCHAIN_TEST_TOOL, arguments, std::chrono::seconds(60));
  return result.standardOutput;
}

// Heartbeat settings away from their defaults, which a keychain reset restores.
void configureHeartbeat() {
  const fs::path file = platform::systemPath("/Library/Preferences/com.quarix.hbt.plist");
  fs::create_directories(file.parent_path());
  // Written straight into the preference file, since the tests call this before the daemon runs.
  ASSERT_TRUE(platform::plist::write(
      file,
      Value(Dictionary{{"HeartbeatEnabled", Value(true)}, {"HeartbeatDestinationAddress", Value("hb.test")}}),
      platform::plist::Format::Xml));
}

bool heartbeatConfigured() {
  QAVGlobalSettingsClient heartbeat("com.quarix.HeartbeatPreferences");
  const bool enabled = heartbeat.boolForKey("HeartbeatEnabled");
  // Checks that both settings tell the same story: enabled goes with "hb.test", disabled with the
  // empty default. A half-restored domain fails here, whatever the caller expects of the returned
  // flag.
  EXPECT_EQ(heartbeat.stringForKey("HeartbeatDestinationAddress"), Value(enabled ? "hb.test" : ""));
  return enabled;
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class UpdateDomainTest : public policydtest::PolicydTest {};

TEST_F(UpdateDomainTest, ASecureKeychainThatOpensLeavesBothKeychainsUntouched) {
  // The two keychains hold different credentials for the same service, so the values read back
  // tell which one the daemon used.
  addSecureItem("Primary Server", "secure-user", "secure-pw");
  addStandardItem("Primary Server", "standard-user", "standard-pw");
  // Taken after the items are added and before the daemon starts, so any difference later is the
  // daemon's doing.
  const std::string secureBefore = bytesOf(securePath()), standardBefore = bytesOf(standardPath());
  configureHeartbeat();

  startDaemon();
  QAVGlobalSettingsClient update(kUpdate);
  EXPECT_EQ(decoded(update, "PrimaryServerUserName"), "secure-user");
  EXPECT_EQ(decoded(update, "PrimaryServerPassword"), "secure-pw");
  EXPECT_TRUE(heartbeatConfigured());
  EXPECT_TRUE(stopDaemon());
  // Compared only after the daemon has stopped, when it can write no more. `EXPECT_TRUE` around
  // the comparison keeps a failure from printing the binary contents.
  EXPECT_TRUE(bytesOf(securePath()) == secureBefore) << "the secure keychain was rewritten";
  EXPECT_TRUE(bytesOf(standardPath()) == standardBefore) << "the standard keychain was rewritten";
  EXPECT_TRUE(keptAside().empty());
}

TEST_F(UpdateDomainTest, AMissingSecureKeychainIsMadeFromTheStandardOneOnce) {
  // The fixture provides a secure keychain, so it has to be removed for the daemon to find it
  // missing.
  fs::remove(securePath());
  addStandardItem("Primary Server", "standard-user", "stándard-pässwort");
  addStandardItem("Primary Proxy", "proxy-user", "proxy-pw");
  // The fifth known item belongs to another domain: its account is read back below as the endpoint
  // id and its password as the endpoint password.
  addStandardItem("Quarix Cloud Credentials", "endpoint-9", "endpoint-pw");
  // An AES-hex password that no longer deciphers is no password: not copied.
  const std::string broken = "00112233445566778899aabbccddeeff";
  // Confirms the premise before it is used: the string is well-formed hex, 32 digits for 16 bytes,
  // and still does not decipher.
  ASSERT_FALSE(QAVKeychainItem::decryptAES(broken));
  // Goes through `addItem` directly, because `addStandardItem` would encipher the string and so
  // make it a valid password.
  addItem(standardPath(), configd::standardKeychainPassword(), "Secondary Server", "broken-user", broken,
          true);

  startDaemon();
  QAVGlobalSettingsClient update(kUpdate);
  EXPECT_EQ(decoded(update, "PrimaryServerUserName"), "standard-user");
  EXPECT_EQ(decoded(update, "PrimaryServerPassword"), "stándard-pässwort");
  EXPECT_EQ(decoded(update, "PrimaryServerProxyUserName"), "proxy-user");
  EXPECT_EQ(decoded(update, "PrimaryServerProxyPassword"), "proxy-pw");
  QAVGlobalSettingsClient helm("com.quarix.HelmPreferences");
  EXPECT_EQ(helm.stringForKey("QMEHelmEndpointId"), Value("endpoint-9"));
  EXPECT_EQ(helm.stringForKey("QMEHelmEndpointPassword"), Value("endpoint-pw"));
  // Expects no item at all, not an item with an empty password: the user name is left behind as
  // well.
  EXPECT_FALSE(accountOf(securePath(), securePassword(), "Secondary Server"));
  EXPECT_NE(syslog().find("kept keychain item 'Secondary Server' out of the secure keychain"),
            std::string::npos);
  EXPECT_TRUE(stopDaemon());

  // Once made, the secure keychain is not filled again.
  addStandardItem("Secondary Proxy", "late-user", "late-pw");
  const std::string secureBefore = bytesOf(securePath());
  startDaemon();
  QAVGlobalSettingsClient again(kUpdate);
  EXPECT_EQ(decoded(again, "SecondaryServerProxyUserName"), "");
  EXPECT_TRUE(stopDaemon());
  EXPECT_TRUE(bytesOf(securePath()) == secureBefore) << "the secure keychain was rewritten";
  // The log covers both runs of the daemon, so a single occurrence means the second start did not
  // migrate.
  EXPECT_EQ(occurrences(syslog(), "Migrating items to the secure keychain."), 1u);
}

TEST_F(UpdateDomainTest, ASecureKeychainOfAnotherPasswordIsKeptAsideAndRecreated) {
  const std::string otherPassword = "a misread serial";
  fs::remove(securePath());
  // Created with an explicit password, so the one the daemon generates does not open it although
  // the file itself is sound.
  ASSERT_EQ(platform::Keychain::create(securePath(), otherPassword, nullptr), 0);
  addItem(securePath(), otherPassword, "Primary Server", "old-user", "old-pw", false);
  addStandardItem("Primary Server", "standard-user", "standard-pw");
  configureHeartbeat();

  startDaemon();
  QAVGlobalSettingsClient update(kUpdate);
  EXPECT_EQ(decoded(update, "PrimaryServerUserName"), "standard-user");
  EXPECT_EQ(decoded(update, "PrimaryServerPassword"), "standard-pw");
  // The reset is remembered: the heartbeat starts again from its defaults.
  EXPECT_FALSE(heartbeatConfigured());
  EXPECT_TRUE(stopDaemon());

  // The old file is kept, whole, for when the serial number reads right again.
  const auto aside = keptAside();
  // Fatal on purpose, since `front()` below needs an element. Exactly one file also shows that a
  // single reset took place.
  ASSERT_EQ(aside.size(), 1u);
  // The kept file still opens with its own password and holds its old item, while the file now at
  // the usual path opens with the generated password and holds the standard keychain's item.
  EXPECT_EQ(accountOf(aside.front(), otherPassword, "Primary Server"), "old-user");
  EXPECT_EQ(accountOf(securePath(), securePassword(), "Primary Server"), "standard-user");
  const std::string log = syslog();
  EXPECT_NE(log.find("Couldn't access existing secure keychain, proceeding to recreate one."),
            std::string::npos);
  EXPECT_NE(log.find("Kept the secure keychain that no longer opens as " + aside.front().string()),
            std::string::npos);
}

TEST_F(UpdateDomainTest, BothKeychainsLeaveTheSearchLists) {
  // The standard keychain must exist as a file, because `removeKeychain` does nothing for a path
  // where there is no keychain.
  ASSERT_EQ(QAVKeychainItem::createKeychainForPath(kQAVQuarixKeychainPath), 0);
  const fs::path otherA = fs::path(platform::systemPath("/Users/a/other.keychain")), otherB = root.path() / "b.keychain",
                 otherC = root.path() / "c.keychain";
  using Domain = platform::KeychainPreferenceDomain;
  // The two keychains stand between, before and after foreign ones, so the removal is tried at
  // different positions. The foreign entries must keep their order: from A, standard, secure, B
  // there remain A, B.
  ASSERT_EQ(platform::setKeychainSearchList(Domain::Common, {otherA, standardPath(), securePath(), otherB}),
            0);
  ASSERT_EQ(platform::setKeychainSearchList(Domain::System, {securePath(), otherC, standardPath()}), 0);

  startDaemon();
  // Read while the daemon is still running: the lists have to be clean after start-up, not only
  // after shutdown.
  std::vector<fs::path> common, system;
  ASSERT_EQ(platform::copyKeychainSearchList(Domain::Common, &common), 0);
  ASSERT_EQ(platform::copyKeychainSearchList(Domain::System, &system), 0);
  EXPECT_EQ(common, (std::vector<fs::path>{otherA, otherB}));
  EXPECT_EQ(system, (std::vector<fs::path>{otherC}));
  EXPECT_TRUE(stopDaemon());
}

TEST_F(UpdateDomainTest, ChangesOfTheUpdateItemsAreAnnouncedAndAdditionsAreNot) {
  startDaemon();
  // Opened before the first keychain change, so no announcement can be missed.
  ChangeLog changes;
  QAVGlobalSettingsClient update(kUpdate);
  const std::string secure = securePath().string(), password = securePassword();
  const std::string ok = "status 0\n";

  // Another process adds "Primary Proxy" (not announced), then changes its password.
  ASSERT_EQ(keychainTool({"add", secure, password, "Primary Proxy", "tool-user", "first"}), ok);
  ASSERT_EQ(keychainTool({"modify", secure, password, "Primary Proxy", "second"}), ok);
  // The callback announces only after 0.5 s. Without this wait the protocol's write below could be
  // announced first, and the expected order would not hold.
  changes.waitForChanges("PrimaryServerProxyPassword", 1);
  // A new item through the protocol: only the protocol's own announcement.
  update.setObject(
      Value(Dictionary{{"CredentialsUserName", Value(credentialcoder::encryptString("new-user"))},
                       {"CredentialsPassword", Value(credentialcoder::encryptString("new-pw"))}}),
      "SecondaryServerCredentials", Value("com.quarix.component.gui"));
  EXPECT_EQ(decoded(update, "SecondaryServerUserName"), "new-user");  // after the one-way write
  // An item that is none of the four is not announced; deleting one is.
  ASSERT_EQ(keychainTool({"add", secure, password, "Other Service", "someone", "x"}), ok);
  ASSERT_EQ(keychainTool({"modify", secure, password, "Other Service", "y"}), ok);
  // The deletion comes last so that its announcement closes the sequence: one caused by "Other
  // Service" would have been due earlier and would show up in the list.
  ASSERT_EQ(keychainTool({"delete", secure, password, "Primary Proxy"}), ok);

  // The password key is announced after the user-name key, so its second arrival means that both
  // pairs are complete.
  const auto seen = changes.waitForChanges("PrimaryServerProxyPassword", 2);
  std::vector<std::pair<std::string, std::string>> announced;
  for (const auto& change : seen) {
    EXPECT_EQ(change.type, QAVGlobalSettingsValueModified) << change.key;
    announced.emplace_back(change.key, change.sender);
  }
  const std::string qau = kQAVKeychainServiceName;
  // Two entries for the changed password, one for the protocol's write and two for the deletion.
  // Comparing the whole list also proves that the additions and "Other Service" left nothing.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"PrimaryServerProxyUserName", qau},
      {"PrimaryServerProxyPassword", qau},
      {"SecondaryServerCredentials", "com.quarix.component.gui"},
      {"PrimaryServerProxyUserName", qau},
      {"PrimaryServerProxyPassword", qau},
  };
  EXPECT_EQ(announced, expected);
  EXPECT_TRUE(stopDaemon());
}

// What the agent is given to write: plain credentials, which it enciphers.
const Dictionary kFullConfiguration{
    {"PrimaryServerUserName", Value("alice")},
    {"PrimaryServerPassword", Value("pässwörd ✓")},
    {"PrimaryServerProxyUserName", Value("proxy-user")},
    {"PrimaryServerProxyPassword", Value("proxy-pw")},
    {"SecondaryServerUserName", Value("bob")},
    {"SecondaryServerPassword", Value("bobs-pw")},
    {"PrimaryServerURL", Value("https://updates.example.test/")},
    {"PrimaryServerType", Value(2)},
    {"SecondaryServer", Value(true)},
    {"PrimaryServerProxyPort", Value(3128)},
    {"UpdateInterval", Value(5)},
};

fs::path preConfigPath() { return platform::systemPath(kQAVUpdatePreConfigPath); }

// Lets a real agent process turn a plain dictionary into the pre-configuration file. The agent
// lives only for this call, so it is gone before a daemon reads the file.
void agentWrites(const testkit::SandboxRoot& root, const Dictionary& configuration) {
  const fs::path source = root.path() / "updateconfig-source.plist";
  ASSERT_TRUE(platform::plist::write(source, Value(configuration), platform::plist::Format::Xml));
  managementagent::ManagementAgentProcess agent;
  // The agent must be ready before it is given a command, and the file is used only once its
  // report of having written it has come.
  ASSERT_TRUE(agent.waitReady());
  ASSERT_TRUE(agent.run("updateconfig " + source.string(), "wrote updateconfig.plist"));
}

TEST_F(UpdateDomainTest, PreConfigurationFromTheAgentLandsInTheKeychain) {
  installEdition(configd::Edition::OnPremiseManaged);
  // One item that the file replaces and one that it does not mention, to show that both are
  // written.
  addSecureItem("Primary Server", "old-user", "old-pw");
  addSecureItem("Secondary Proxy", "old-proxy-user", "old-proxy-pw");
  agentWrites(root, kFullConfiguration);
  // One credential made with another key set does not decipher: skipped.
  auto written = platform::plist::read(preConfigPath());
  ASSERT_TRUE(written && written->isDictionary());
  Dictionary file = written->dictionaryValue();
  // The same plain text as in the agent's file, so the key set is the only thing that differs. The
  // check after it makes sure that the configuration key set really fails on it.
  const std::string foreign = QAVKeychainItem::encryptAES("bobs-pw");
  ASSERT_FALSE(aesDecipher(aes_setup_config, NSString_Conversion::hexToBytes(foreign)));
  file.set("SecondaryServerPassword", Value(foreign));
  // Only the one entry is replaced; the others keep the form in which the agent enciphered them.
  ASSERT_TRUE(platform::plist::write(preConfigPath(), Value(file), platform::plist::Format::Xml));

  // Opened before the daemon this time, because the pre-configuration is announced during
  // start-up.
  ChangeLog changes;
  startDaemon();
  EXPECT_FALSE(fs::exists(preConfigPath()));
  QAVGlobalSettingsClient update(kUpdate);
  EXPECT_EQ(decoded(update, "PrimaryServerUserName"), "alice");
  EXPECT_EQ(decoded(update, "PrimaryServerPassword"), "pässwörd ✓");
  EXPECT_EQ(decoded(update, "PrimaryServerProxyUserName"), "proxy-user");
  EXPECT_EQ(decoded(update, "PrimaryServerProxyPassword"), "proxy-pw");
  EXPECT_EQ(decoded(update, "SecondaryServerUserName"), "bob");
  // Skipping works per credential: the user name of the same item has landed, and only the
  // password is left empty.
  EXPECT_EQ(decoded(update, "SecondaryServerPassword"), "");
  EXPECT_NE(syslog().find("Skipped SecondaryServerPassword of the update pre-configuration file: it does not "
                          "decipher with the configuration key set"),
            std::string::npos);
  // What the file does not give is emptied.
  EXPECT_EQ(accountOf(securePath(), securePassword(), "Secondary Proxy"), "");
  EXPECT_EQ(decoded(update, "SecondaryServerProxyPassword"), "");
  // Plain keys: the listed ones only, announced as the pre-configuration's.
  EXPECT_EQ(update.stringForKey("PrimaryServerURL"), Value("https://updates.example.test/"));
  EXPECT_EQ(update.integerForKey("PrimaryServerType"), 2);
  EXPECT_TRUE(update.boolForKey("SecondaryServer"));
  EXPECT_EQ(update.integerForKey("PrimaryServerProxyPort"), 3128);
  // The file asks for 5, but this key is not among those taken over, so the default of 60 stays.
  EXPECT_EQ(update.integerForKey("UpdateInterval"), 60);
  const auto seen = changes.waitForKey("PrimaryServerURL");
  const auto url =
      std::find_if(seen.begin(), seen.end(), [](const auto& c) { return c.key == "PrimaryServerURL"; });
  // Guards the dereference below: `find_if` returns the end when the key was not announced.
  ASSERT_NE(url, seen.end());
  EXPECT_EQ(url->sender, "com.quarix.preconfig");
  EXPECT_TRUE(stopDaemon());
}

struct PreConfigurationCase {
  const char* name;
  // Puts something in the file's place (the agent has written a full file there).
  std::function<void(const testkit::SandboxRoot&)> place;
  // Whether the file's content must win. Otherwise the domain and the keychain must be as they
  // were before the start.
  bool takenOver;
};

TEST_F(UpdateDomainTest, PreConfigurationFilesTheDaemonRefusesOrCannotReadChangeNothing) {
  const fs::path elsewhere = root.path() / "elsewhere.plist";
  const std::vector<PreConfigurationCase> cases = {
      {"not a property list",
       [](const auto&) { std::ofstream(preConfigPath(), std::ios::trunc) << "this is no property list"; },
       false},
      {"not a dictionary",
       [](const auto&) {
         // A well-formed property list whose top level is an array, so parsing succeeds and only
         // the check for a dictionary can turn it down.
         ASSERT_TRUE(platform::plist::write(preConfigPath(),
                                            Value(platform::Array{Value("PrimaryServerURL")}),
                                            platform::plist::Format::Xml));
       },
       false},
      {"another owner", [](const auto&) { ASSERT_EQ(::chown(preConfigPath().c_str(), kNobody, kNobody), 0); },
       false},
      {"a symbolic link",
       [&](const auto&) {
         // The link leads to the agent's complete file, so the content is good and only the link
         // itself is a reason to refuse it.
         fs::rename(preConfigPath(), elsewhere);
         fs::create_symlink(elsewhere, preConfigPath());
       },
       false},
      {"a FIFO",
       [](const auto&) {
         // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
         // That the daemon starts at all is part of what this case shows.
         fs::remove(preConfigPath());
         ASSERT_EQ(::mkfifo(preConfigPath().c_str(), 0644), 0);
       },
       false},
      // Specified: a file of URLs alone empties the four items.
      {"only PrimaryServerURL",
       [](const auto& root) {
         // Runs the agent a second time over the full file, so that the URL is the only key left
         // in it.
         agentWrites(root, Dictionary{{"PrimaryServerURL", Value("https://only.example.test/")}});
       },
       true},
  };
  // Installed once for all cases: the clearing at the top of the loop touches only the preferences
  // and the secure keychain.
  installEdition(configd::Edition::OnPremiseStandalone);
  const char* services[] = {"Primary Server", "Primary Proxy", "Secondary Server", "Secondary Proxy"};
  for (const PreConfigurationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a file away.
    if (std::string_view(c.name) == "another owner" && ::geteuid() != 0) continue;
    // Each case starts from default preferences and a new keychain. Otherwise values taken over or
    // items emptied by one case would decide the result of the next.
    fs::remove_all(platform::systemPath("/Library/Preferences"));
    fs::remove(securePath());
    ASSERT_EQ(QAVKeychainItem::createKeychainForPath(kQAVQuarixSecureKeychainPath), 0);
    for (const char* service : services) addSecureItem(service, std::string("kept ") + service, "kept-pw");
    // Taken once the four items are in and before the daemon runs, so it is the state a refused
    // file must leave.
    const std::string keychainBefore = bytesOf(securePath());
    // A valid full file is written first and then altered, so a refusal can be put down to the
    // alteration alone.
    agentWrites(root, kFullConfiguration);
    c.place(root);

    startDaemon();
    QAVGlobalSettingsClient update(kUpdate);
    // `symlink_status` looks at the directory entry itself, so a link left behind would be noticed
    // even if its target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(preConfigPath())));
    if (c.takenOver) {
      EXPECT_EQ(update.stringForKey("PrimaryServerURL"), Value("https://only.example.test/"));
      // The items still exist, with an empty account: a missing item would give `nullopt` and fail
      // the comparison.
      for (const char* service : services) EXPECT_EQ(accountOf(securePath(), securePassword(), service), "");
      EXPECT_EQ(decoded(update, "PrimaryServerPassword"), "");
      EXPECT_EQ(decoded(update, "SecondaryServerProxyPassword"), "");
    } else {
      // The agent's full file gives a URL and type 2, so the defaults "" and 0 show that no plain
      // key was taken from it.
      EXPECT_EQ(update.stringForKey("PrimaryServerURL"), Value(""));
      EXPECT_EQ(update.integerForKey("PrimaryServerType"), 0);
      EXPECT_TRUE(bytesOf(securePath()) == keychainBefore) << "the keychain was rewritten";
      EXPECT_EQ(decoded(update, "PrimaryServerPassword"), "kept-pw");
    }
    // The daemon must be down before the next case deletes the preferences and the keychain it
    // works with.
    EXPECT_TRUE(stopDaemon());
  }
  // Checked after the loop, when the symbolic link case has run: the daemon removed the link, and
  // the file it pointed to is still there.
  EXPECT_TRUE(fs::exists(elsewhere)) << "a link's target is never touched";
}

}  // namespace
