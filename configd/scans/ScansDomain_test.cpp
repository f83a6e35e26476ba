// The scans domain served by the daemon: records, listings, commands, who
// may write which record, and the take-over of older files at start-up.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "configd/policyd/PolicydTestSupport.h"
#include "configd/scans/QMEScansPreferences.h"
#include "configd/scans/ScanRecord.h"
#include "platform/core/SystemLayout.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/system/Users.h"
#include "testing/testkit/Eventually.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;
using policydtest::ChangeLog;
using policydtest::PolicydTest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kScans = "com.quarix.ScansPreferences";
const Value kGui("com.quarix.component.gui");

Value definition(const std::string& identifier, uint32_t owner, const std::string& name = "A scan") {
  auto scan = foundation::ScanObject::make();
  scan->setScanIdentifier(identifier);
  scan->setScanOwnerUID(owner);
  scan->setScanName(name);
  scan->scanItems().push_back(foundation::ScanItem::make("/srv/" + identifier));
  return Value(*foundation::scanObjectArchive(*scan));
}

std::shared_ptr<foundation::ScanObject> definitionIn(const Value& record) {
  const Value* data = record.find(configd::scans::kScanDataKey);
  return data ? configd::scans::scanObjectOfValue(*data) : nullptr;
}

// The identifiers of the records a listing answers.
std::vector<std::string> identifiersIn(const Value& listing) {
  std::vector<std::string> identifiers;
  if (const Array* records = listing.asArray()) {
    for (const Value& record : *records) {
      auto scan = definitionIn(record);
      identifiers.push_back(scan && scan->scanIdentifier() ? *scan->scanIdentifier() : "?");
    }
  }
  return identifiers;
}

TEST_F(PolicydTest, ScansRoundTripAreListedByOwnerAndRemovedByCommand) {
  ChangeLog log;
  startDaemon();
  QAVGlobalSettingsClient scans(kScans);
  scans.setObject(definition("A1", 501, "Documents"), "Scan", kGui);
  scans.setObject(definition("B1", 502), "Scan", kGui);
  scans.setObject(definition("A2", 501), "Scan", kGui);
  scans.setObject(Value(Dictionary{{"ThreatsFound", Value(0)}}), "A1-results", kGui);
  scans.setObject(Value(Dictionary{{"ThreatsFound", Value(3)}}), "A2-results", kGui);

  const Value record = scans.objectForKey("A1");
  EXPECT_TRUE(configd::scans::recordHasOwner(record, Value(501)));
  auto stored = definitionIn(record);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->scanName(), "Documents");
  EXPECT_EQ(stored->scanOwnerUID(), 501u);
  EXPECT_EQ(stored->allScanItems(), std::vector<std::string>{"/srv/A1"});

  EXPECT_EQ(identifiersIn(scans.arrayForKey("501")), (std::vector<std::string>{"A1", "A2"}));
  EXPECT_EQ(identifiersIn(scans.arrayForKey("502")), std::vector<std::string>{"B1"});
  EXPECT_EQ(scans.arrayForKey("503"), Value(Array{}));
  EXPECT_EQ(scans.arrayForKey("99999999999999999999999"), Value(Array{}));
  // Keys that are no user id answer what is stored under them.
  scans.setObject(Value(Array{Value("plain")}), "50a", Value());
  EXPECT_EQ(scans.arrayForKey("50a"), Value(Array{Value("plain")}));
  EXPECT_TRUE(scans.arrayForKey("").isNull());

  // A stored scan is announced by its identifier, then summarised.
  const auto changes = log.waitForKey("A1");
  auto a1 = std::find_if(changes.begin(), changes.end(), [](const auto& c) { return c.key == "A1"; });
  ASSERT_NE(a1, changes.end());
  ASSERT_NE(a1 + 1, changes.end());
  EXPECT_EQ((a1 + 1)->key, "ScanDefinitions");
  EXPECT_EQ((a1 + 1)->sender, "com.quarix.component.gui");

  scans.setObject(Value("A1"), "RemoveScanWithIdentifier", kGui);
  EXPECT_TRUE(scans.objectForKey("A1").isNull());
  EXPECT_TRUE(scans.objectForKey("A1-results").isNull());
  // A text that is no user id removes nothing.
  scans.setObject(Value("five hundred one"), "RemoveScanWithOwner", kGui);
  EXPECT_EQ(identifiersIn(scans.arrayForKey("501")), std::vector<std::string>{"A2"});
  scans.setObject(Value("501"), "RemoveScanWithOwner", kGui);
  scans.setObject(Value(502), "RemoveScanWithOwner", kGui);
  EXPECT_EQ(scans.arrayForKey("501"), Value(Array{}));
  EXPECT_EQ(scans.arrayForKey("502"), Value(Array{}));
  // Removing by owner leaves the results.
  EXPECT_FALSE(scans.objectForKey("A2-results").isNull());
  EXPECT_TRUE(scans.objectForKey("RemoveScanWithOwner").isNull());
  EXPECT_FALSE(scans.recentException());
}

TEST_F(PolicydTest, ACommandWithAValueOfAnotherClassIsAPlainSetting) {
  startDaemon();
  QAVGlobalSettingsClient scans(kScans);
  scans.setObject(definition("KEEP", 501), "Scan", kGui);
  const Value kept = scans.objectForKey("KEEP");
  const std::pair<const char*, Value> cases[] = {
      {"Scan", Value("KEEP")},
      {"Scan", Value(platform::Data{1, 2, 3})},
      {"Scan", Value(Dictionary{{"identifier", Value("KEEP")}})},
      {"RemoveScanWithIdentifier", Value(501)},
      {"RemoveScanWithIdentifier", Value(Array{Value("KEEP")})},
      {"RemoveScanWithOwner", Value(Dictionary{{"owner", Value(501)}})},
      {"RemoveScanWithOwner", Value(platform::Data{5, 0, 1})},
  };
  for (const auto& [command, value] : cases) {
    SCOPED_TRACE(std::string(command) + " " + std::string(value.typeName()));
    scans.setObject(value, command, kGui);
    EXPECT_EQ(scans.objectForKey(command), value);
    EXPECT_EQ(scans.objectForKey("KEEP"), kept);
  }
  EXPECT_EQ(identifiersIn(scans.arrayForKey("501")), std::vector<std::string>{"KEEP"});
}

// A client running as another user, as the user-interface server and the
// scan agent of a logged-in user would.
class NonRootScansTest : public PolicydTest {
 protected:
  static constexpr uid_t kUser = 4321;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    // The user reaches the daemon's sockets below the sandbox.
    ::chmod(root.path().c_str(), 0755);
  }

  // Sends the tool's commands, then lists its own records (which the daemon
  // answers after serving the commands).
  static std::string run(testkit::StandInProcess& tool, const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
      if (tool.request(command) != "sent") return "not sent: " + command;
    }
    return tool.request("list " + std::to_string(kUser));
  }
};

TEST_F(NonRootScansTest, AUserWritesOnlyRecordsOfItsOwnAndRemovesNoOneElses) {
  startDaemon();
  QAVGlobalSettingsClient scans(kScans);
  scans.setObject(definition("ROOTS", 0), "Scan", kGui);
  scans.setObject(definition("OTHERS", 1234), "Scan", kGui);
  const Value roots = scans.objectForKey("ROOTS"), others = scans.objectForKey("OTHERS");

  testkit::StandInProcess tool(QUARIX_SCANS_CLIENT_TOOL_PATH, {std::to_string(kUser)});
  ASSERT_TRUE(tool.waitReady());
  EXPECT_EQ(run(tool,
                {
                    "scan MINE 4321",           // its own, by command
                    "record DIRECT 4321 4321",  // its own, by key
                    "scan FORGED 0",            // claims root's
                    "record MIXED 4321 0",      // its number, root's definition
                    "record BYKEY 1234 1234",   // another user's, by key
                    "scan ROOTS 4321",          // replaces root's by command
                    "record OTHERS 4321 4321",  // replaces another's by key
                    "bool ROOTS",               // replaces root's with a boolean
                    "text OTHERS gone",         // replaces another's with a text
                    "remove ROOTS",             // removes root's by command
                    "removekey OTHERS",         // removes another's by key
                    "removeowner 0",            // removes root's scans
                    "removeowner 1234",         // removes another user's scans
                    "defaults PLANTED 0",       // a default record of root's, then read
                    "text FREE hello",          // a plain setting
                    "text MINE-results done",   // the results of its own scan
                    "text ROOTS-results faked", // the results of root's
                }),
            "records MINE DIRECT");
  EXPECT_EQ(scans.objectForKey("ROOTS"), roots);
  EXPECT_EQ(scans.objectForKey("OTHERS"), others);
  for (const char* absent : {"FORGED", "MIXED", "BYKEY", "PLANTED", "FREE", "ROOTS-results"})
    EXPECT_TRUE(scans.objectForKey(absent).isNull()) << absent;
  EXPECT_EQ(scans.objectForKey("MINE-results"), Value("done"));

  EXPECT_EQ(run(tool, {"remove MINE"}), "records DIRECT");
  EXPECT_TRUE(scans.objectForKey("MINE-results").isNull());
  EXPECT_EQ(run(tool, {"removeowner 4321"}), "records");
  EXPECT_NE(syslog().find("Refused removing of 'ROOTS' from uid 4321: the scan record is another user's"),
            std::string::npos);
  EXPECT_NE(syslog().find("Refused removing the scans of owner 0 from uid 4321"), std::string::npos);

  // Root may do all of it.
  scans.setObject(definition("OTHERS", 4321), "Scan", kGui);
  scans.setObject(Value("ROOTS"), "RemoveScanWithIdentifier", kGui);
  EXPECT_EQ(identifiersIn(scans.arrayForKey("4321")), std::vector<std::string>{"OTHERS"});
  EXPECT_TRUE(scans.objectForKey("ROOTS").isNull());
}

TEST_F(PolicydTest, OlderScanFilesAreTakenOverAtStartUpAndSummarisedOnce) {
  const fs::path homes = platform::systemPath(platform::userHomeRoot());
  const fs::path home =
      root.makeDir(platform::userHomeRoot() + "/erin/" + platform::homePlace("Library/Application Support/Quarix Anti-Virus/Scans"));
  // Only root can give the home away; an ordinary user's run keeps its own.
  const uid_t erin = ::geteuid() == 0 ? 1005 : ::geteuid();
  for (fs::path p = home; p != homes; p = p.parent_path()) ::chown(p.c_str(), erin, erin);
  const fs::path shared = root.makeDir("/Library/Application Support/Quarix Anti-Virus/Scans");
  const std::pair<fs::path, uid_t> files[] = {{home / "weekly.plist", erin}, {shared / "nightly.plist", 0}};
  for (const auto& [file, owner] : files) {
    const std::string identifier = file.stem().string();
    ASSERT_TRUE(platform::plist::write(
        file,
        Value(Dictionary{
            {"Identifier", Value(identifier)}, {"Name", Value(identifier)}, {"OwnerUID", Value(0)}}),
        platform::plist::Format::Xml));
    ::chown(file.c_str(), owner, owner);
  }
  ChangeLog log;
  startDaemon();
  QAVGlobalSettingsClient scans(kScans);
  EXPECT_EQ(identifiersIn(scans.arrayForKey(std::to_string(erin))), std::vector<std::string>{"weekly"});
  EXPECT_EQ(identifiersIn(scans.arrayForKey("0")), std::vector<std::string>{"nightly"});
  for (const auto& [file, owner] : files) EXPECT_FALSE(fs::exists(file)) << file;
  const auto changes = log.waitForKey("ScanDefinitions");
  EXPECT_EQ(std::count_if(changes.begin(), changes.end(),
                          [](const auto& c) {
                            return c.key == "ScanDefinitions" && c.sender == "com.quarix.component.TestTool";
                          }),
            1);
}

}  // namespace
