/*
 * Sets up the world in which the reporter runs under test: settings domains, profiler data, a
 * stored scan, a product file and a recording upload. The constructor creates the domains and the
 * profiler's answers, fill() adds the settings, and make() hands plain pointers to the domains to
 * a new reporter. Reports that the reporter sends end up in a list guarded by a mutex, which
 * sent() copies and waitForSent() watches while it runs the test's loop. Since reporters borrow
 * the domains, the loop and the list, the fixture must outlive them.
 */
#include "configd/featurefeedback/FeatureFeedbackTestSupport.h"

#include <fstream>
#include <sstream>

#include "platform/core/SystemPath.h"

namespace featurefeedbacktest {

using platform::Array;
using platform::Dictionary;
using platform::Value;

FeedbackFixture::FeedbackFixture() {
  common =
      QAVGlobalSettings::create<CommonDomain>("com.quarix.CommonPreferences", "com.quarix.qav", std::nullopt);
  deviceControl = QAVGlobalSettings::create("com.quarix.DeviceControl", "com.quarix.dc");
  update = QAVGlobalSettings::create("com.quarix.UpdatePreferences", "com.quarix.qau");
  webControl = QAVGlobalSettings::create("com.quarix.WebControlPreferences", "com.quarix.qwc");
  heartbeat = QAVGlobalSettings::create("com.quarix.HeartbeatPreferences", "com.quarix.hbt");
  scans = QAVGlobalSettings::create("com.quarix.ScansPreferences", "com.quarix.scans");
  helm = QAVGlobalSettings::create("com.quarix.HelmPreferences", "com.quarix.helm");
  // The serial number here differs from the one fill() stores in the common domain. The report is
  // expected to show the stored "0f1e2d", so a report saying "SHORT" would have taken it from the
  // wrong source.
  profiler->setItems(
      platform::kSPHardwareDataType,
      Array{Dictionary{{"machine_model", "QX1,1"}, {"serial_number", "SHORT"}, {"physical_memory", "8 GB"}}});
  // The drive sits one level down, under "_items", and holds its own list of volumes. The report
  // renames the keys: "volume_uuid" becomes "uuid" and "free_space" becomes "free space".
  profiler->setItems(
      platform::kSPSerialATADataType,
      Array{Dictionary{
          {"_items", Array{Dictionary{{"_name", "QX SSD"},
                                      {"volumes", Array{Dictionary{{"volume_uuid", "U-1"},
                                                                   {"size", "500 GB"},
                                                                   {"free_space", "100 GB"}}}}}}}}});
  profiler->setItems(
      platform::kSPDisplaysDataType,
      Array{Dictionary{{"spdisplays_ndrvs", Array{Dictionary{{"_name", "QX Display"},
                                                             {"_spdisplays_resolution", "1920 x 1080"}}}}}});
}

QAVFeatureFeedback::Environment FeedbackFixture::environment() {
  QAVFeatureFeedback::Environment environment;
  environment.mainLoop = &mainLoop;
  environment.clock = clock;
  // Zero is the draw with the shortest wait: the six-hour timer is then added 1 s after the start.
  // Tests of other delays replace this function before calling make().
  environment.random = [] { return 0u; };
  environment.profiler = profiler;
  // Stands in for the upload and reports success each time. It captures the fixture, so a reporter
  // holding this environment must be gone before the fixture is.
  environment.send = [this](const Value& report, const std::string& folder, foundation::Error*) {
    EXPECT_EQ(folder, "featureusage");
    // Sending and reading may happen on different threads, as the timer tests run the reporter's
    // start on a thread of its own.
    platform::MutexLock lock(mutex_);
    sent_.push_back(report);
    return true;
  };
  return environment;
}

// Passes the domains without giving up ownership. A test can therefore go on changing a domain
// after this call, and the same reporter sees the change in its next report.
std::unique_ptr<QAVFeatureFeedback> FeedbackFixture::make(QAVFeatureFeedback::Environment environment) {
  return std::make_unique<QAVFeatureFeedback>(common.get(), deviceControl.get(), update.get(),
                                              webControl.get(), heartbeat.get(), scans.get(), helm.get(),
                                              std::move(environment));
}

// Builds a complete scan, archives it and stores it under its identifier, replacing any record
// already there. The defaults give the report two items, one exclusion and a schedule that is on.
void FeedbackFixture::storeScan(const std::string& identifier,
                                const std::function<void(foundation::ScanObject&)>& change) {
  auto scan = foundation::ScanObject::make();
  scan->setScanIdentifier(identifier);
  scan->setScanOwnerUID(501);
  scan->setScanGroupType(foundation::kScanObjectGroupTypeUser);
  scan->setScanLogPath("/var/log/scan.log");
  scan->setScanItems({foundation::ScanItem::make("/Users"), foundation::ScanItem::make("/Applications")});
  scan->setScanExclusions({foundation::ScanItem::make("/Users/Shared")});
  scan->scanSchedule()->setScanScheduleEnabled(true);
  scan->setScanOptions(Dictionary{{"scanOptionArchive", true},
                                  {"scanOptionPUA", false},
                                  {"scanThreatAction", "scanThreatActionCleanup"},
                                  {"scanThreatCleanupFailedAction", "scanThreatActionMove"},
                                  {"scanThreatMoveFolder", "/Users/Shared/Infected/"}});
  // Has to come after all the defaults and before the archive is made: earlier, the defaults would
  // overwrite the change; later, it would not reach the stored record.
  if (change) change(*scan);
  set(*scans, identifier,
      Dictionary{{"ScanOwner", std::uint64_t{scan->scanOwnerUID()}},
                 {"ScanData", *foundation::scanObjectArchive(*scan)}});
}

// Overwrites its own keys and leaves others alone, so a fixture used more than once needs clear()
// first. The blanks and newlines around the two Live Protection identifiers are part of the test:
// the report has to trim them.
void FeedbackFixture::fill() {
  set(*common, "LiveProtectionCustomerID", " 7f3c2b1ed4a04c6f8e2b5a9d0f1c7e64\n");
  set(*common, "LiveProtectionMachineID", "\tmachine-1 ");
  set(*common, "EndpointSerialNumber", "0f1e2d");
  set(*common, "LiveProtectionEnabled", true);
  set(*common, "ProductVariant", "opm");
  set(*common, "AutoLaunch", true);
  set(*common, "InArchives", false);
  set(*common, "NetworkVolumes", true);
  set(*common, "ScanForPUA", true);
  set(*common, "AuthorizedPUAList", Array{"PUA.Toolbar"});
  set(*common, "EnableDisinfect", false);
  set(*common, "NonDisinfectAction", "M");
  set(*common, "WebProtectionFilteringEnabled", true);
  set(*common, "WebProtectionScanningEnabled", false);
  set(*common, "WebProtectionApprovedSites", Array{"a.example", "b.example"});
  set(*common, "BadIPEventCounter", 3);
  set(*common, "BadIPEventNotSentCounter", 1);
  set(*common, "BadURLEventCounter", 5);
  set(*common, "BadURLEventNotSentCounter", 0);
  set(*common, "BadIPEventTimestamp", 1700000000.5);
  set(*common, "BadURLEventTimestamp", 1700000100.25);

  set(*deviceControl, "ScanningEnabled", true);
  set(*deviceControl, "ScanningAlertOnly", false);
  set(*deviceControl, "DevicesFloppyDrive", Dictionary{{"accessType", 1}});
  set(*deviceControl, "DevicesOpticalDrive",
      Dictionary{{"accessType", 2}, {"DeviceExemptions", Array{"disc"}}});
  set(*deviceControl, "DevicesModem", Dictionary{{"accessType", 3}, {"DeviceExemptions", Array{}}});

  set(*update, "PrimaryServerType", 0);
  set(*update, "PrimaryServerURL", "");
  set(*update, "SecondaryServer", true);
  set(*update, "SecondaryServerType", 1);
  set(*update, "SecondaryServerURL", "http://mirror.example/");

  set(*webControl, "WebControlEnabled", true);

  set(*heartbeat, "HeartbeatEnabled", true);
  set(*heartbeat, "HeartbeatUTMCertificates", Dictionary{{"utm-1", Dictionary{}}, {"utm-2", Dictionary{}}});
  set(*heartbeat, "HeartbeatHealth", Dictionary{{"state", "healthy"}});
  set(*heartbeat, "HeartbeatHealthXPCLastRequestTime", "2024-05-06 12:00:00");
  set(*heartbeat, "HeartbeatHealthXPCRequestCount", 7);

  set(*helm, "QMEHelmPreferDomainName", true);

  storeScan("S1");
  set(*scans, "S1-results",
      Dictionary{{"identifier", "S1"},
                 {"lastlog", "/var/log/scan.log"},
                 {"completiondate", platform::Date::fromUnixTime(1715000000)},
                 {"filesscanned", 120},
                 {"fileremaining", std::uint64_t{3}},
                 {"threatsfound", 2},
                 {"issuesfound", 1}});
  // Results of a scan that is not stored any more.
  set(*scans, "S9-results", Dictionary{{"identifier", "S9"}, {"filesscanned", 1}});

  // The directory is made below the sandbox root, where the tests find the same file again through
  // systemPath().
  const auto info = root.makeDir("/Library/Quarix Anti-Virus") / "product-info.plist";
  // The temporary stream closes the file at the end of this statement, so it is complete when
  // fill() returns. The blanks around 1.2.3 are expected to be trimmed in the report.
  std::ofstream(info) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<plist version=\"1.0\"><dict>\n"
                         "  <key>Product</key><string>{GUID}</string>\n"
                         "  <key>ProductVersion</key>\n  <string> 1.2.3 </string>\n"
                         "  <key>Build</key><string>77</string>\n"
                         "</dict></plist>\n";
}

void FeedbackFixture::clear() {
  // The cast gives the braced list a single element type; without it the CommonDomain pointer
  // would differ from the others and the loop would not compile. Just the settings are emptied:
  // the reports already sent, the request counter and the product file stay.
  for (QAVGlobalSettings* domain : {static_cast<QAVGlobalSettings*>(common.get()), deviceControl.get(),
                                    update.get(), webControl.get(), heartbeat.get(), scans.get(), helm.get()})
    domain->setCurrentSettings({});
}

// Returns a copy made under the lock, so the caller can inspect it while further reports arrive.
std::vector<Value> FeedbackFixture::sent() const {
  platform::MutexLock lock(mutex_);
  return sent_;
}

// Satisfied by more reports than asked for as well, so a test that needs an exact number must also
// check the size of sent().
bool FeedbackFixture::waitForSent(std::size_t count) {
  return mainLoop.runFor(std::chrono::seconds(60), [&] { return sent().size() >= count; });
}

// Walks down one path part at a time by pointer and copies just the value it ends on. For
// "scans/0/identifier" it finds the list, takes its first element and looks up the key there. An
// empty path gives the whole report, and a stored null looks the same as a missing value.
Value at(const Value& report, const std::string& path) {
  const Value* value = &report;
  std::istringstream parts(path);
  for (std::string part; std::getline(parts, part, '/');) {
    if (const platform::Array* array = value->asArray()) {
      // Inside a list the part must be a number; std::stoul throws on anything else, so a mistyped
      // path fails the test instead of passing as absent.
      const std::size_t index = std::stoul(part);
      if (index >= array->size()) return Value();
      value = &(*array)[index];
    } else {
      value = value->find(part);
      if (!value) return Value();
    }
  }
  return *value;
}

}  // namespace featurefeedbacktest
