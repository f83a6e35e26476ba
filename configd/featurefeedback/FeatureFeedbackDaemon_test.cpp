/*
 * Runs the feature-feedback daemon against a test HTTP store and checks two of its reports end to
 * end. The first follows the start and shows the defaults of the settings domains. The test then
 * stores a scan, its completion record and heartbeat values, changes the product version and waits
 * for a report that contains them. A null Value stands for anything missing, both from nextReport
 * and from the path lookup, so a missing report or entry shows up as a failed expectation.
 */
#include <gtest/gtest.h>

#include "configd/policyd/PolicydTestSupport.h"
#include "configd/telemetry/QMEHardwareTelemetry.h"
#include "foundation/scandefinition/ScanObject.h"
#include "platform/json/Json.h"
#include "platform/plist/Plist.h"
#include "testing/heartbeatdaemon/HeartbeatDaemonProcess.h"
#include "testing/httpserver/FeedbackStore.h"

namespace {

using platform::Dictionary;
using platform::Value;

// The value at a path of keys and array indices, null when missing.
Value at(const Value& report, std::initializer_list<std::string> path) {
  const Value* value = &report;
  for (const std::string& part : path) {
    if (const platform::Array* array = value->asArray()) {
      // A path part met at an array must be a decimal index such as "0"; std::stoul throws on text
      // that does not start with a number.
      const std::size_t index = std::stoul(part);
      if (index >= array->size()) return Value();
      value = &(*array)[index];
    } else if (!(value = value->find(part))) {
      return Value();
    }
  }
  return *value;
}

class FeedbackDaemonTest : public policydtest::PolicydTest {
 protected:
  // The next upload into the folder, its body read as JSON.
  Value nextReport(httpserver::FeedbackStore& store) {
    // The 60 seconds apply to each wait, not to the whole loop: every request for another target
    // starts a new wait. When none arrives in time the loop ends and the result is null.
    while (auto request = store.server().nextRequest(std::chrono::seconds(60))) {
      EXPECT_EQ(request->method, "PUT");
      if (request->target.rfind("/feedback/featureusage/", 0) != 0) continue;
      auto report = platform::json::fromJsonText(request->body);
      return report ? *report : Value();
    }
    return Value();
  }
};

TEST_F(FeedbackDaemonTest, TheDaemonReportsAfterStartAndWhenTheProductVersionChanges) {
  httpserver::FeedbackStore store(root);
  root.makeDir("/Library/Preferences");
  // The setting has to be on disk before the daemon starts, since it asks for a report right after
  // the start.
  ASSERT_TRUE(platform::plist::write(preferences("com.quarix.qav"),
                                     Value(Dictionary{{"FeatureFeedbackSendAfterStart", true}}),
                                     platform::plist::Format::Xml));
  startDaemon();

  const Value first = nextReport(store);
  ASSERT_TRUE(first.isDictionary());
  EXPECT_TRUE(at(first, {"systemVersion"}).isString());
  EXPECT_TRUE(at(first, {"onAccess", "enabled"}).isBool());
  // The domains' own defaults.
  EXPECT_EQ(at(first, {"autoUpdate", "primaryServerType"}), Value("Quarix"));
  EXPECT_EQ(at(first, {"deviceControl", "floppyDiskAccessRight"}), Value("Allow"));
  EXPECT_EQ(at(first, {"deviceControl", "usingFloppyDriveExemptions"}), Value(false));
  EXPECT_TRUE(at(first, {"hardware", "disks"}).isArray());
  // The kernel's rule set gives the state, where it may be listed.
  const Value firewall = at(first, {"hardware", "firewall"});
  // Either outcome is accepted, because listing the rules depends on the rights of the machine
  // that runs the test.
  EXPECT_TRUE(firewall == Value(Dictionary{}) || at(first, {"hardware", "firewall", "state"}).isString())
      << firewall.description();
  EXPECT_EQ(at(first, {"heartbeat", "HeartbeatHealthXPCRequestCount"}), Value(0));
  // No scan is stored yet, so the report has no "scans" entry at all rather than an empty list.
  EXPECT_EQ(at(first, {"scans"}), Value());
  auto common = QAVGlobalSettingsClient::commonSettingsClientWithDelegate(nullptr);
  const Value inventory = common->dataForKey("FeatureFeedbackHardwareTelemetry");
  ASSERT_TRUE(inventory.isData());
  EXPECT_TRUE(QMEHardwareTelemetry::unarchived(*inventory.asData()));

  // A scan, its completion record as the scan agent stores it, and the
  // heartbeat daemon's requests.
  auto scan = foundation::ScanObject::make();
  scan->setScanIdentifier("S1");
  auto scans = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);
  scans->setObject(Value(*foundation::scanObjectArchive(*scan)), "Scan",
                   Value("com.quarix.component.TestTool"));
  // The record is tied to the scan by its key, the scan identifier "S1" plus "-results"; the key
  // "Scan" of the definition plays no part in that.
  scans->setObject(Value(Dictionary{{"identifier", "S1"},
                                    {"lastlog", "/Library/Logs/Quarix/S1.log"},
                                    {"completiondate", platform::Date::now()},
                                    {"filesscanned", 120},
                                    {"fileremaining", std::uint64_t{0}},
                                    {"threatsfound", 2},
                                    {"issuesfound", 1}}),
                   "S1-results", Value("com.quarix.component.server"));
  heartbeatdaemon::HeartbeatDaemonProcess heartbeatDaemon;
  ASSERT_TRUE(heartbeatDaemon.count(5));
  ASSERT_TRUE(heartbeatDaemon.storeLastRequest("2024-05-06 12:00:00"));

  // The new version is the trigger for the second report, so it is stored after everything that
  // report must contain.
  common->setObject(Value("9.9.9"), "ProductVersion", Value("com.quarix.component.TestTool"));
  Value second = nextReport(store);
  // A timer's report may come first.
  while (second.isDictionary() && at(second, {"scans"}).isNull()) second = nextReport(store);
  ASSERT_TRUE(second.isDictionary());
  EXPECT_EQ(at(second, {"scans", "0", "identifier"}), Value("S1"));
  EXPECT_EQ(at(second, {"scans", "0", "results", "filesScanned"}), Value(120));
  // The completion record lies in the same domain as the scan but must not be listed as a second
  // scan.
  EXPECT_EQ(at(second, {"scans", "1"}), Value());
  EXPECT_EQ(at(second, {"heartbeat", "HeartbeatHealthXPCRequestCount"}), Value(5));
  EXPECT_EQ(at(second, {"heartbeat", "HeartbeatHealthXPCLastRequestTime"}), Value("2024-05-06 12:00:00"));
  auto heartbeat = QAVGlobalSettingsClient::heartbeatSettingsClientWithDelegate(nullptr);
  // Building the report took the count of 5 and restarted it at 0 in the domain.
  EXPECT_EQ(heartbeat->integerForKey("HeartbeatHealthXPCRequestCount"), 0);
  EXPECT_TRUE(stopDaemon());
}

}  // namespace
