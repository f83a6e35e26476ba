// The common domain in this process: customer identifiers, editions, the
// take-over of pre-configuration files and the storing of network reports.

#include "configd/common/QAVCommonPreferences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "configd/policyd/PolicydTestSupport.h"
#include "configd/settings/ProductIdentifiers.h"
#include "platform/codec/Hex.h"
#include "platform/core/SystemPath.h"
#include "platform/network/FakeNetworkState.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "testing/updatedaemon/UpdateDaemonWriterProcess.h"

using configd::Edition;
using networktest::FakeNetworkState;
using platform::Dictionary;
using platform::Value;
namespace fs = std::filesystem;

namespace {

// Stands for any owner other than root; a file it owns must be refused.
constexpr uid_t kNobody = 65534;

// Puts one product in place, or none when no identifier is given. The ASSERT leaves this helper
// alone on failure; the calling test goes on and shows the failure in its own checks.
void installProduct(std::optional<std::string> identifier) {
  const fs::path info = platform::systemPath(configd::kProductInfoPath);
  if (!identifier) {
    fs::remove(info);
    return;
  }
  fs::create_directories(info.parent_path());
  ASSERT_TRUE(platform::plist::write(
      info, Value(Dictionary{{"Product", Value(*identifier)}, {"ProductVersion", Value("4.2.1")}}),
      platform::plist::Format::Xml));
}

// Each test gets a file tree and a fake network of its own. Several domains may be made in one
// test, and they work on the same files and the same network object, through which the test brings
// about reports.
class CommonDomainTest : public ::testing::Test {
 protected:
  std::unique_ptr<QAVCommonPreferences> makeDomain() {
    return QAVGlobalSettings::create<QAVCommonPreferences>("com.quarix.CommonPreferences", "com.quarix.qav",
                                                           "com.quarix.CommonPreferences.didStart", network);
  }

  // Declared first because the log path below is built from it, and destroyed last, after the
  // members that depend on it.
  testkit::SandboxRoot root;
  testkit::ScopedEnv logTo{"QUARIX_SYSLOG_FILE", (root.path() / "syslog").c_str()};
  std::shared_ptr<FakeNetworkState> network = std::make_shared<FakeNetworkState>();
};

struct CustomerCase {
  const char* name;
  std::string command;  // for the update daemon's writer
  // Empty means that no product information is installed at all.
  std::optional<Edition> edition;
  std::string expected;
};

// The cases fall into three groups. Text with 32 hexadecimal digits, after trimming, gives those
// digits in lower case; other text gives an empty identifier; a file that is absent or not text
// gives the identifier of the installed edition.
TEST_F(CommonDomainTest, CustomerIdentifierRules) {
  // 16 lower-case, 6 upper-case and 10 decimal characters make 32, with both cases present so that
  // the lowering is seen.
  const std::string digits = "0123456789abcdefABCDEF0123456789";
  const std::string lowered = "0123456789abcdefabcdef0123456789";
  // Content is sent to the writer as hexadecimal, so zero bytes, line ends and broken sequences
  // need not travel in the command as they are.
  auto hexOf = [](const std::string& bytes) {
    return platform::hexEncode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  };
  std::string utf16le = "\xFF\xFE", utf16be = "\xFE\xFF";
  for (char c : digits) {
    // The braces build a string of exactly these two characters, the zero byte included.
    // Parentheses would select the constructor that takes a count and a character.
    utf16le += std::string{c, '\0'};
    utf16be += std::string{'\0', c};
  }
  auto bytes = [&](const std::string& content) { return "customer-bytes " + hexOf(content); };
  // Two rows are easily confused. UTF-16 without its mark is valid UTF-8 with zero bytes, 64 bytes
  // long, so it counts as wrong text and gives "". The byte C3 followed by "(" is not valid UTF-8,
  // so that file counts as unreadable and the home edition's identifier is expected.
  const std::vector<CustomerCase> cases = {
      {"mixed case with a line end", "customer " + digits, Edition::Home, lowered},
      {"white space and line ends around", bytes(" \t" + digits + " \r\n\r\n"), Edition::Home, lowered},
      {"UTF-8 with its byte-order mark", bytes("\xEF\xBB\xBF" + digits), Edition::Home, lowered},
      {"UTF-16 little-endian with its mark", bytes(utf16le), Edition::Home, lowered},
      {"UTF-16 big-endian with its mark", bytes(utf16be), Edition::Home, lowered},
      {"UTF-16 without its mark", bytes(utf16le.substr(2)), Edition::Home, ""},
      {"a GUID with dashes", "customer 7F3C2B1E-D4A0-4C6F-8E2B-5A9D0F1C7E64", Edition::Home, ""},
      {"31 digits", "customer " + digits.substr(1), Edition::Home, ""},
      {"33 digits", "customer " + digits + "0", Edition::Home, ""},
      {"a letter beyond F", "customer " + digits.substr(1) + "G", Edition::Home, ""},
      {"a blank inside", "customer 0123456789abcdef 0123456789abcdef", Edition::Home, ""},
      {"an empty file", "customer-bytes ", Edition::Home, ""},
      {"bytes that are no text", bytes("\xC3(" + std::string(30, '0')), Edition::Home,
       "7f3c2b1ed4a04c6f8e2b5a9d0f1c7e64"},
      {"home edition", "nocustomer", Edition::Home, "7f3c2b1ed4a04c6f8e2b5a9d0f1c7e64"},
      {"cloud home edition", "nocustomer", Edition::CloudHome, "e9b7d5c3a1f24d6b8f0e2c4a6e8b0d35"},
      {"cloud-managed edition", "nocustomer", Edition::CloudManaged, "5c8e1a3f7b9d4e2ca6f03d5b7c9e1f24"},
      {"on-premise standalone edition", "nocustomer", Edition::OnPremiseStandalone,
       "a2e4c6f81b3d4f5a9c7e0d2b4f6a8c1e"},
      {"on-premise managed edition", "nocustomer", Edition::OnPremiseManaged,
       "a2e4c6f81b3d4f5a9c7e0d2b4f6a8c1e"},
      {"no product information", "nocustomer", std::nullopt, "a2e4c6f81b3d4f5a9c7e0d2b4f6a8c1e"},
  };
  updatedaemon::UpdateDaemonWriterProcess writer;
  ASSERT_TRUE(writer.waitReady());
  for (const CustomerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Product and file are both set anew for each case, as customerID keeps nothing between calls.
    installProduct(c.edition ? std::optional(configd::productIdentifier(*c.edition)) : std::nullopt);
    const std::string answer = writer.request(c.command);
    ASSERT_TRUE(answer == "wrote customer_ID.txt" || answer == "removed customer_ID.txt") << answer;
    EXPECT_EQ(QAVCommonPreferences::customerID(), c.expected);
  }
  installProduct("7A5E1C2D-0000-4000-8000-000000000000");  // no edition's
  writer.request("nocustomer");
  EXPECT_EQ(QAVCommonPreferences::customerID(), "a2e4c6f81b3d4f5a9c7e0d2b4f6a8c1e");

  // Something other than a file in its place is not read (a FIFO would stall
  // every caller): it counts as unreadable.
  installProduct(configd::productIdentifier(Edition::Home));
  // The name must be free for mkfifo: the "nocustomer" request above has cleared it, and the
  // writer's earlier files have left the folder in place.
  ASSERT_EQ(::mkfifo(platform::systemPath(kCustomerIDPath).c_str(), 0644), 0);
  EXPECT_EQ(QAVCommonPreferences::customerID(), "7f3c2b1ed4a04c6f8e2b5a9d0f1c7e64");
}

// Runs through the code of each edition, then replaces one product identifier by an install
// setting, and last checks that the defaults follow the installed product.
TEST_F(CommonDomainTest, EditionCodesFollowTheInstalledProduct) {
  const std::pair<std::optional<Edition>, const char*> editions[] = {
      {Edition::Home, "he"},
      {Edition::CloudHome, "che"},
      {Edition::CloudManaged, "saas"},
      {Edition::OnPremiseStandalone, "opm-sa"},
      {Edition::OnPremiseManaged, "opm"},
      {std::nullopt, ""},
  };
  for (const auto& [edition, code] : editions) {
    SCOPED_TRACE(code);
    installProduct(edition ? std::optional(configd::productIdentifier(*edition)) : std::nullopt);
    EXPECT_EQ(QAVCommonPreferences::productVariant(), code);
  }

  // The identifiers are the installation's: another one for the home edition
  // makes the built-in one nobody's.
  const std::string builtInHome = configd::productIdentifier(Edition::Home);
  const fs::path settings = platform::installSettingsPath(configd::kProductSettingsGroup);
  fs::create_directories(settings.parent_path());
  ASSERT_TRUE(platform::plist::write(
      settings, Value(Dictionary{{"HomeEditionProductID", Value("0F0E0D0C-0B0A-4909-8807-060504030201")}}),
      platform::plist::Format::Xml));
  // The edition is looked up again on each call, so the setting written a moment ago already
  // applies within this process.
  installProduct("0F0E0D0C-0B0A-4909-8807-060504030201");
  EXPECT_EQ(QAVCommonPreferences::productVariant(), "he");
  installProduct(builtInHome);
  EXPECT_EQ(QAVCommonPreferences::productVariant(), "");

  // The defaults carry the edition and version of the moment.
  installProduct(configd::productIdentifier(Edition::CloudHome));
  // The setting that replaces the home edition's identifier is still in force here, but cloud home
  // has an identifier of its own and is not touched by it.
  auto domain = makeDomain();
  Dictionary defaults = domain->defaults();
  EXPECT_EQ(defaults.find("ProductVariant")->stringValue(), "che");
  EXPECT_EQ(defaults.find("ProductVersion")->stringValue(), "4.2.1");
  EXPECT_EQ(defaults.find("SystemVersion")->stringValue(), "10.11.0");
  // No customer file exists in this test, so the built-in cloud home identifier appears, without
  // dashes and in lower case.
  EXPECT_EQ(defaults.find("LiveProtectionCustomerID")->stringValue(), "e9b7d5c3a1f24d6b8f0e2c4a6e8b0d35");
  EXPECT_EQ(defaults.keys().front(), "SystemVersion");
  // Three entries set one by one, SystemVersion, ProductVersion and ProductVariant, and 35 from
  // the groups. A setting added to the defaults must be counted here as well.
  EXPECT_EQ(defaults.keys().size(), 38u);
  installProduct(std::nullopt);
  defaults = domain->defaults();
  EXPECT_FALSE(defaults.contains("ProductVersion")) << "no version, no entry";
  EXPECT_EQ(defaults.find("ProductVariant")->stringValue(), "");
}

TEST_F(CommonDomainTest, MachineIdentifiersAreNewEachTime) {
  const std::string first = QAVCommonPreferences::machineID();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(QAVCommonPreferences::machineID(), first);
  // The stored one stays.
  auto domain = makeDomain();
  domain->standardizePreferenceFile();
  const Value stored = domain->objectForKey("LiveProtectionMachineID");
  // defaults() draws another machine identifier whenever it is called, so equality below shows
  // that the stored one wins over a new default.
  domain->registerDefaults();
  domain->standardizePreferenceFile();
  EXPECT_EQ(domain->objectForKey("LiveProtectionMachineID"), stored);
}

// What a file in the pre-configuration folder is, as the test leaves it.
enum class Kind { Absent, RootOwned, OtherOwner, SymbolicLink, Fifo, NotAPropertyList, NotADictionary };

// One file as found at start-up and what taking it over must do. The content matters for the kinds
// that write it, root-owned, other owner and symbolic link; the others ignore it.
struct PreConfigCase {
  const char* name;
  Kind kind;
  Dictionary content;
  // What validatePreConfig must return: true for an absent or accepted file, false for a refused
  // one.
  bool answer;
  Dictionary expectedChanges;  // keys whose stored value the take-over changes
};

// Puts a file of the given kind at the path, creating the folder first. The path must be free,
// since creating a link or a FIFO fails on an existing name.
void leave(const fs::path& path, Kind kind, const Dictionary& content) {
  fs::create_directories(path.parent_path());
  // One level above the pre-configuration folder, so the link's target can be checked on its own
  // after the link has gone.
  const fs::path elsewhere = path.parent_path().parent_path() / "elsewhere.plist";
  switch (kind) {
    case Kind::Absent:
      return;
    // Both kinds are written by the test's own user, which is root here because the test is
    // skipped otherwise; the second is then given away.
    case Kind::RootOwned:
    case Kind::OtherOwner:
      ASSERT_TRUE(platform::plist::write(path, Value(content), platform::plist::Format::Xml));
      if (kind == Kind::OtherOwner) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
      }
      return;
    case Kind::SymbolicLink:
      // A link to a sound root-owned file is refused too: the link is what an
      // administrator without root could have planted.
      ASSERT_TRUE(platform::plist::write(elsewhere, Value(content), platform::plist::Format::Xml));
      fs::create_symlink(elsewhere, path);
      return;
    case Kind::Fifo:
      // Opening a FIFO for reading blocks until a writer appears, so a take-over that opened it
      // plainly would hang the test.
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      return;
    case Kind::NotAPropertyList:
      // Breaks off inside the dictionary, before any value, so the parser has to fail.
      std::ofstream(path) << "<?xml version=\"1.0\"?><plist><dict><key>AutoLaunch</key>";
      return;
    case Kind::NotADictionary:
      // A sound property list whose top level is an array, so parsing succeeds and the refusal
      // must come from the type check.
      ASSERT_TRUE(
          platform::plist::write(path, Value(platform::Array{Value(false)}), platform::plist::Format::Xml));
      return;
  }
}

// Takes over one file of every kind and compares the complete settings before and after, then
// checks how two files taken together combine into one answer.
TEST_F(CommonDomainTest, PreConfigurationTakeOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  const Dictionary all{
      {"AutoLaunch", Value(false)},
      {"InArchives", Value(true)},
      {"NetworkVolumes", Value(true)},
      {"ExcludedItem", Value(platform::Array{Value("/Volumes/Backup")})},
      {"EnableDisinfect", Value(true)},
      {"NonDisinfectAction", Value("Q")},
      {"NonDisinfectFolder", Value("/Users/Shared/Held")},
  };
  // Adds two real settings that the on-access list does not contain. The expected changes remain
  // those of the plain dictionary, so a take-over that copied the whole file would fail.
  Dictionary allAndMore = all;
  allAndMore.set("FullScan", Value(true));  // not one of the file's keys
  allAndMore.set("AlertEnabled", Value(false));
  const Dictionary onlyAutoLaunch{{"AutoLaunch", Value(false)}};
  const std::vector<PreConfigCase> cases = {
      {"absent", Kind::Absent, {}, true, {}},
      {"root-owned", Kind::RootOwned, allAndMore, true, all},
      {"only AutoLaunch", Kind::RootOwned, onlyAutoLaunch, true, onlyAutoLaunch},
      {"other owner", Kind::OtherOwner, all, false, {}},
      {"symbolic link", Kind::SymbolicLink, all, false, {}},
      {"FIFO", Kind::Fifo, {}, false, {}},
      {"not a property list", Kind::NotAPropertyList, {}, false, {}},
      {"not a dictionary", Kind::NotADictionary, {}, false, {}},
  };
  const fs::path path = platform::systemPath(kQAVOnAccessPreConfigPath);
  for (const PreConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case stored, so each case starts from the defaults and a changed
    // value can only come from its own file.
    fs::remove_all(platform::systemPath("/Library/Preferences"));
    auto domain = makeDomain();
    domain->standardizePreferenceFile();
    const Dictionary before = domain->currentSettings();
    leave(path, c.kind, c.content);
    // Begins listening after the preference file has been standardized, so the first change seen
    // belongs to the take-over.
    policydtest::ChangeLog changes;

    EXPECT_EQ(domain->validatePreConfig(path, onAccessPreConfigKeys()), c.answer);
    // Looks at the name itself without following it, so a link left behind counts even if its
    // target were missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "taken over or refused, it is gone";
    Dictionary after = domain->currentSettings();
    // Each expected change is checked and then set back to its former value. What remains must
    // equal the earlier settings, which catches a change to any key that is not listed.
    for (const auto& [key, value] : c.expectedChanges) {
      EXPECT_EQ(*after.find(key), value) << key;
      after.set(key, *before.find(key));
    }
    EXPECT_EQ(Value(after), Value(before)) << "nothing else changed";
    if (!c.expectedChanges.empty()) {
      // The expected dictionary is in the order of onAccessPreConfigKeys, so its last key is
      // announced last and waiting for it collects the whole take-over.
      const auto announced = changes.waitForKey(c.expectedChanges.keys().back());
      EXPECT_EQ(announced.front().sender, "com.quarix.preconfig");
    }
  }
  EXPECT_TRUE(fs::exists(path.parent_path().parent_path() / "elsewhere.plist")) << "a link's target stays";

  // Both files: the answer is NO when either is refused; the other is still taken.
  auto domain = makeDomain();
  // The last case of the loop was refused and left the defaults in the store, so AutoLaunch is
  // true before this file sets it to false.
  leave(path, Kind::RootOwned, onlyAutoLaunch);
  leave(platform::systemPath(kQAVWebProtectionPreConfigPath), Kind::OtherOwner,
        Dictionary{{"WebProtectionFilteringEnabled", Value(false)}});
  EXPECT_FALSE(domain->preConfiguration());
  EXPECT_EQ(domain->objectForKey("AutoLaunch"), Value(false));
  // The refused file said false, so true shows that nothing of it was stored.
  EXPECT_EQ(domain->objectForKey("WebProtectionFilteringEnabled"), Value(true));
  leave(platform::systemPath(kQAVWebProtectionPreConfigPath), Kind::RootOwned,
        Dictionary{{"WebProtectionApprovedSites", Value(platform::Array{Value("example.org")})}});
  // The on-access file was consumed by the call before and is now absent, which counts as success;
  // the answer depends on the web-protection file alone.
  EXPECT_TRUE(domain->preConfiguration());
  EXPECT_EQ(domain->objectForKey("WebProtectionApprovedSites"), Value(platform::Array{Value("example.org")}));
}

// A file replaced by another has a different inode number, so comparing numbers tells whether the
// preference file was rewritten, even with equal content. 0 stands for a file that cannot be
// examined.
ino_t inodeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs the main loop through what is queued on it now.
void deliver() {
  bool done = false;
  // Posted behind whatever is already waiting, so once it has run, the earlier work has run too.
  // The 60 seconds only bound the wait when the loop gets stuck.
  platform::RunLoop::main().post([&] { done = true; });
  platform::RunLoop::main().runFor(std::chrono::seconds(60), [&] { return done; });
}

// Follows one interface through four stages: the report at the start, a change that alters no
// stored value, a change of address, and a change after the domain has gone.
TEST_F(CommonDomainTest, NetworkReportsAreStoredAndAnUnchangedOneStoresNothing) {
  network->setInterface(FakeNetworkState::ethernet("en0", "a4:5e:60:00:00:01", {"192.168.1.20"}));
  network->setPrimary(platform::PrimaryRoute{"en0", "192.168.1.1"});
  network->commit();
  auto domain = makeDomain();
  policydtest::ChangeLog changes;
  domain->startMonitoringForNetworkConnections();
  ASSERT_TRUE(domain->networkMonitor());
  // The main loop has not been run since the start, so the first report must be stored before
  // startMonitoringForNetworkConnections returns.
  EXPECT_EQ(domain->stringForKey("ActiveNetworkConnetionPrimary"), Value("en0"));
  const Value report = domain->dictionaryForKey("ActiveNetworkConnections");
  ASSERT_TRUE(report.find("en0"));
  EXPECT_EQ(*report.find("en0")->find("inet"), Value(platform::Array{Value("192.168.1.20")}));
  const auto first = changes.waitForKey("ActiveNetworkConnections");
  // The handler makes one setObject call for the primary and one for the table, in that order,
  // hence two changes.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].key, "ActiveNetworkConnetionPrimary");
  EXPECT_EQ(first[0].sender, "com.quarix.qav");
  EXPECT_EQ(first[1].sender, "com.quarix.qav");

  // The first change after the start is always reported; its values are the
  // stored ones, so nothing is rewritten or announced.
  const fs::path file = domain->preferenceFile();
  const ino_t written = inodeOf(file);
  // The interface and its address stay the same; the other address of the route goes to .254 and
  // back, and neither stored value may depend on it.
  network->setPrimary(platform::PrimaryRoute{"en0", "192.168.1.254"});
  network->commit();
  deliver();
  network->setPrimary(platform::PrimaryRoute{"en0", "192.168.1.1"});
  network->commit();
  deliver();
  EXPECT_EQ(inodeOf(file), written) << "the file was not rewritten";

  network->interface("en0").ipv4 = {"192.168.1.21"};
  network->commit();
  deliver();
  EXPECT_NE(inodeOf(file), written);
  domain->setObject(Value(true), "Marker", Value("test"));  // announced after everything before it
  const auto all = changes.waitForKey("Marker");
  // Two changes from the start, one for the table with the new address, and the marker. The
  // primary is still en0, so it is not announced again.
  ASSERT_EQ(all.size(), 4u) << "only the changed report was announced";
  EXPECT_EQ(all[2].key, "ActiveNetworkConnections");
  EXPECT_EQ(*domain->dictionaryForKey("ActiveNetworkConnections").find("en0")->find("inet"),
            Value(platform::Array{Value("192.168.1.21")}));

  // Gone with its domain: a later change finds nobody to store it.
  domain.reset();
  // The monitor's handler holds a bare pointer to the domain, so a report delivered now would
  // reach a destroyed object; the test passes when the loop runs through without one.
  network->interface("en0").ipv4 = {"192.168.1.22"};
  network->commit();
  deliver();
}

}  // namespace
