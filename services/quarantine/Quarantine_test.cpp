// The quarantine service as a process behind the real service manager: the
// threat journal, the on-access alert, the record list.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/json/Json.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/Spawn.h"
#include "platform/xpc/TestEvents.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"
#include "services/quarantine/ThreatJournal.h"
#include "services/testsupport/ServiceProcess.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;
using xpctest::Events;

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test runs real processes. The manager starts as a member and SetUp waits until it is ready;
// a test then calls startService(), connect() and store() in that order, as the helper finds the
// service through the manager. Callbacks record what happened in events, and the test waits on
// those.
class QuarantineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(manager.waitReady()); }
  void TearDown() override { helper->disconnectService(kQuarantineServiceName); }

  // Returns after waiting for the service to be found, so connect() may follow at once. The caller
  // holds the process and can kill it.
  std::unique_ptr<servicestest::ServiceProcess> startService() {
    auto service = std::make_unique<servicestest::ServiceProcess>(servicestest::quarantinePath());
    EXPECT_TRUE(servicestest::waitForService(kQuarantineServiceName));
    return service;
  }
  // A connection of a helper of its own (the last one's ended with its service).
  void connect() {
    helper = foundation::QMEXPCClientHelper::create();
    helper->setRetryDelay(1);
    const std::string connected = "connected " + std::to_string(++connections);
    helper->connectService(kQuarantineServiceName, qmSessionInterface(),
                           [this, connected](const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
                             if (proxy) events.add(connected);
                           });
    ASSERT_TRUE(events.waitFor(connected));
  }
  // connect() must have succeeded first, since the optional is dereferenced unchecked. A call that
  // fails adds "error", which no test waits for, so it shows as a wait that runs out.
  platform::xpc::RemoteObjectProxy proxy() {
    return *helper->remoteObjectProxyForService(kQuarantineServiceName,
                                                [this](const std::string&) { events.add("error"); });
  }
  // True needs both a reply in time and a stored threat. A null scanId makes an on-access record,
  // because the service sets that key for strings only.
  bool store(const std::string& name, const std::string& file, const Value& scanId) {
    const std::string answered = "stored " + name;
    // Shared with the callback, so a reply that comes after the wait has given up still has a bool
    // to write to.
    auto result = std::make_shared<bool>(false);
    storeThreat(proxy(), Dictionary{{"ThreatName", Value(name)}}, file, "", scanId, [this, result, answered](bool ok) {
      *result = ok;
      events.add(answered);
    });
    return events.waitFor(answered) && *result;
  }

  testkit::SandboxRoot root;
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  std::shared_ptr<foundation::QMEXPCClientHelper> helper = foundation::QMEXPCClientHelper::create();
  Events events;
  int connections = 0;
};

TEST_F(QuarantineTest, ThreatsAreJournalledListedAndThePopupIsTheOnAccessAlert) {
  auto service = startService();
  connect();
  ASSERT_TRUE(store("Trojan.One", "/Users/someone/one", Value("scan-1")));
  ASSERT_TRUE(store("Trojan.Two", "/Users/someone/two", Value()));

  // The file is read directly, without the service: append() syncs a record before store() gets
  // its YES, so both must be there by now.
  const std::string journal = quarantine::ThreatJournal::defaultPath();
  const auto records = quarantine::ThreatJournal::read(journal);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].find(quarantine::kJournalThreatKey)->find("ThreatName")->stringValue(), "Trojan.One");
  EXPECT_EQ(records[0].find(quarantine::kJournalScanIdKey)->stringValue(), "scan-1");
  EXPECT_EQ(records[1].find(quarantine::kJournalFileKey)->stringValue(), "/Users/someone/two");
  EXPECT_FALSE(records[1].contains(quarantine::kJournalScanIdKey));
  struct stat status {};
  ASSERT_EQ(::stat(journal.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);

  // A second process reads the journal while the service still has it open. The searched text
  // starts at the tab after the time, the one column that the test cannot know.
  const auto listed = platform::runCommand(servicestest::quarantinePath(), {"--list"});
  ASSERT_TRUE(listed.status.success());
  EXPECT_NE(listed.standardOutput.find("\tscan-1\tTrojan.One\t/Users/someone/one\n"), std::string::npos);
  EXPECT_NE(listed.standardOutput.find("\ton-access\tTrojan.Two\t/Users/someone/two\n"), std::string::npos);

  // The list over the service's own interface: the stored threats, oldest first.
  auto list = std::make_shared<Value>();
  proxy().send(kRequestThreatListSelector, {}, [this, list](platform::xpc::Message answer) {
    *list = answer.at(0);
    events.add("list");
  });
  ASSERT_TRUE(events.waitFor("list"));
  EXPECT_EQ(*list, Value(platform::Array{Value(Dictionary{{"ThreatName", Value("Trojan.One")}}),
                                         Value(Dictionary{{"ThreatName", Value("Trojan.Two")}})}));

  std::optional<Value> alert;
  // The observer is in place before popup() is called, or the post could go by unseen.
  auto observer = platform::DistributedNotificationCenter::shared().addObserver(
      platform::NotificationFilter(kOnAccessAlertNotification), [&](const platform::Notification& n) {
        alert = n.userInfo;
        events.add("alert");
      });
  const Dictionary record{{"ThreatId", "1234"}, {"ThreatName", "Trojan.Sample"}};
  popup(proxy(), record, [this](bool) { events.add("popup answered"); });
  ASSERT_TRUE(events.waitFor("popup answered"));
  ASSERT_TRUE(events.waitFor("alert"));
  EXPECT_EQ(alert, Value(record));
}

TEST_F(QuarantineTest, AJournalKilledWhileWritingKeepsWholeRecordsOnly) {
  // A record cut short by a kill in an earlier run.
  const std::string journal = quarantine::ThreatJournal::defaultPath();
  {
    auto service = startService();
    connect();
    ASSERT_TRUE(store("Before", "/f/before", Value("s")));
    service->kill();
    helper->disconnectService(kQuarantineServiceName);
  }
  // The test plays the cut-off write itself: no closing quote, brace or newline. The next open()
  // should find the last newline, which ends the "Before" record, and cut the rest.
  std::ofstream(journal, std::ios::app) << "{\"kind\":\"threat\",\"threat\":{\"ThreatName\":\"Hal";
  // Stores racing a kill -9: whatever reached the file is whole lines.
  {
    auto service = startService();
    connect();
    for (int i = 0; i < 20; ++i)
      storeThreat(proxy(), Dictionary{{"ThreatName", Value("Race")}}, "/f/race", "", Value(), [](bool) {});
    // This reply is the proof that one record was synced before the kill; the twenty stores above
    // are not waited for, and their callbacks ignore the outcome.
    ASSERT_TRUE(store("Answered", "/f/answered", Value()));
    service->kill();
    helper->disconnectService(kQuarantineServiceName);
  }
  auto service = startService();
  connect();
  ASSERT_TRUE(store("After", "/f/after", Value()));
  const std::string content = contentOf(journal);
  ASSERT_FALSE(content.empty());
  // Checked on its own because the loop below sees only text that ends in a newline and would pass
  // over a fragment at the end.
  EXPECT_EQ(content.back(), '\n');
  std::size_t lines = 0;
  for (std::size_t start = 0, end; (end = content.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
    EXPECT_TRUE(platform::json::fromJsonText(std::string_view(content).substr(start, end - start)))
        << content.substr(start, end - start);
  const auto records = quarantine::ThreatJournal::read(journal);
  EXPECT_EQ(records.size(), lines);
  // Before, Answered and After were each confirmed. The Race stores were not, so the count has a
  // lower bound only.
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records.front().find(quarantine::kJournalThreatKey)->find("ThreatName")->stringValue(), "Before");
  EXPECT_EQ(records.back().find(quarantine::kJournalThreatKey)->find("ThreatName")->stringValue(), "After");
  EXPECT_EQ(content.find("Hal"), std::string::npos);
}

TEST_F(QuarantineTest, TheJournalRotatesBySizeAndRotatedFilesAreStillListed) {
  // The settings are written before the service starts, because its main() reads them once, when
  // it builds the journal. The values are text, which configuredRotation() parses.
  fs::create_directories(platform::installSettingsPath("quarantine").parent_path());
  ASSERT_TRUE(platform::plist::write(platform::installSettingsPath("quarantine"),
                                     Value(Dictionary{{"JournalMaxBytes", Value("600")},
                                                      {"JournalKeptFiles", Value("2")}}),
                                     platform::plist::Format::Xml));
  auto service = startService();
  connect();
  // Each line is over 100 bytes, so twenty need more than 2,000, while a live file and two rotated
  // ones of 600 hold 1,800 at most: the oldest records have to go.
  constexpr int kStored = 20;
  for (int i = 0; i < kStored; ++i)
    ASSERT_TRUE(store("Threat." + std::to_string(i), "/f/" + std::to_string(i), Value("scan")));

  const std::string journal = quarantine::ThreatJournal::defaultPath();
  std::size_t lines = 0;
  for (const std::string& file : {journal, journal + ".1", journal + ".2"}) {
    ASSERT_TRUE(fs::exists(file)) << file;
    // append() rotates before a line would pass the limit, so a file can reach 600 bytes but not
    // exceed it, as long as a single line is shorter than that.
    EXPECT_LE(fs::file_size(file), 600u) << file;
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u) << file;
    const std::string content = contentOf(file);
    for (std::size_t start = 0, end; (end = content.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
      EXPECT_TRUE(platform::json::fromJsonText(std::string_view(content).substr(start, end - start))) << file;
  }
  EXPECT_FALSE(fs::exists(journal + ".3")) << "only the files kept";

  // The kept records, oldest first, end with the last one stored.
  const auto records = quarantine::ThreatJournal::readAll(journal);
  ASSERT_EQ(records.size(), lines);
  ASSERT_LT(records.size(), static_cast<std::size_t>(kStored));
  // The names run on to the last one stored: were 12 of 20 kept, i = 0 would expect Threat.8 and i
  // = 11 Threat.19.
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(records[i].find(quarantine::kJournalThreatKey)->find("ThreatName")->stringValue(),
              "Threat." + std::to_string(kStored - records.size() + i));
  const auto listed = platform::runCommand(servicestest::quarantinePath(), {"--list"});
  ASSERT_TRUE(listed.status.success());
  EXPECT_EQ(static_cast<std::size_t>(std::count(listed.standardOutput.begin(), listed.standardOutput.end(), '\n')),
            records.size());
  // The tabs on both sides keep Threat.1 from matching Threat.12.
  EXPECT_NE(listed.standardOutput.find("\tThreat." + std::to_string(kStored - records.size()) + "\t"),
            std::string::npos)
      << "the oldest kept record, in a rotated file";
}

TEST_F(QuarantineTest, AnUnsignedProcessCannotReachTheService) {
  if (::geteuid() == 0) GTEST_SKIP() << "root's processes are trusted, signed or not";
  auto service = startService();
  const auto peer = platform::runCommand(servicestest::unsignedPeerPath(), {kQuarantineServiceName});
  // rfind with position 0 matches at the very start or not at all, so the output has to begin with
  // "refused ".
  EXPECT_EQ(peer.standardOutput.rfind("refused ", 0), 0u) << peer.standardOutput;
}

}  // namespace
