/*
 * Builds feature-usage reports from settings held in sandboxed domains and compares them, whole or
 * path by path, with the expected values. A test seeds the domains with fill(), lets make() put a
 * reporter over them and calls featureFeedback(), which returns the report directly, so no timer
 * or loop has to run here. The table of cases repeats these steps for each row, with one change
 * between the seeding and the report. What the report leaves out is checked through at(), which
 * gives null for a missing path, and through the messages captured in the diagnostics log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "configd/featurefeedback/FeatureFeedbackTestSupport.h"
#include "configd/telemetry/QMEHardwareTelemetry.h"
#include "foundation/extensions/CollectionExtensions.h"
#include "platform/core/SystemPath.h"
#include "platform/json/ValidJson.h"

namespace {

using featurefeedbacktest::at;
using featurefeedbacktest::FeedbackFixture;
using platform::Array;
using platform::Dictionary;
using platform::Value;

class ReportTest : public FeedbackFixture {
 protected:
  // Compares whole messages, not parts of them, so a caller has to pass the exact text that was
  // logged under the tag. A description that spans lines must be cut to its first line before it
  // is looked up.
  bool logged(const char* tag, const std::string& text) const {
    const auto lines = diagnostics.messages(tag);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
};

// Pins the complete report, so a key added to, dropped from or renamed in it fails here first.
// Several values differ from what is stored: the identifiers lose their surrounding blanks,
// clean-up code "M" without disinfection becomes "Move", access types 1, 2 and 3 become "Allow",
// "Block" and "Unknown", and lists such as the two approved sites shrink to a count.
TEST_F(ReportTest, TheReportOfATypicalInstallation) {
  fill();
  // The fake profiler also knows a model and 8 GB of memory, yet the expected hardware part has
  // neither: with no stored inventory to take them from, a report gathers just the disks, the
  // displays and the firewall.
  const Value report = make()->featureFeedback();
  ASSERT_TRUE(platform::json::isValidJsonObject(report));
  // The completion date is text made from the stored Unix time 1715000000, which is 12:53:20 on
  // May 6, 2024 in UTC. It matches because the fixture sets TZ to UTC for the length of the test.
  const Dictionary expected{
      {"systemVersion", "10.11.0"},
      {"customerId", "7f3c2b1ed4a04c6f8e2b5a9d0f1c7e64"},
      {"machineId", "machine-1"},
      {"serialNumber", "0f1e2d"},
      {"liveProtection", true},
      {"productVariant", "opm"},
      {"productVersion", "1.2.3"},
      {"onAccess", Dictionary{{"enabled", true},
                              {"inArchives", false},
                              {"scanNetwork", true},
                              {"puaDetection", true},
                              {"puaAuthorizations", Array{"PUA.Toolbar"}},
                              {"cleanupOption", "Move"},
                              {"secondaryAction", "None"}}},
      {"deviceControl", Dictionary{{"enabled", true},
                                   {"trainingMode", false},
                                   {"floppyDiskAccessRight", "Allow"},
                                   {"usingFloppyDriveExemptions", false},
                                   {"opticalDriveAccessRight", "Block"},
                                   {"usingOpticalDriveExemptions", true},
                                   {"modemAccessRight", "Unknown"},
                                   {"usingModemExemptions", false}}},
      {"autoUpdate", Dictionary{{"primaryServerType", "Quarix"}, {"secondaryServerType", "http"}}},
      {"webProtection", Dictionary{{"filteringEnabled", true},
                                   {"scanningEnabled", false},
                                   {"webControlEnabled", true},
                                   {"approvedSitesCount", 2}}},
      {"mtdReports", Dictionary{{"badIPEventCounter", 3},
                                {"badIPEventNotSentCounter", 1},
                                {"badURLEventCounter", 5},
                                {"badURLEventNotSentCounter", 0},
                                {"badIPEventTimestamp", 1700000000.5},
                                {"badURLEventTimestamp", 1700000100.25}}},
      {"heartbeat", Dictionary{{"heartbeatEnabled", true},
                               {"utmCount", 2},
                               {"health", Dictionary{{"state", "healthy"}}},
                               {"HeartbeatHealthXPCLastRequestTime", "2024-05-06 12:00:00"},
                               {"HeartbeatHealthXPCRequestCount", 7}}},
      {"helm", Dictionary{{"preferDomainName", true}}},
      {"hardware",
       Dictionary{{"disks", Array{Dictionary{{"disk", "QX SSD"},
                                             {"volumes", Array{Dictionary{{"uuid", "U-1"},
                                                                          {"size", "500 GB"},
                                                                          {"free space", "100 GB"}}}}}}},
                  {"displays", Array{Dictionary{{"display", "QX Display"}, {"resolution", "1920 x 1080"}}}},
                  {"firewall", Dictionary{}}}},
      {"scans",
       Array{Dictionary{{"identifier", "S1"},
                        {"ownerUID", std::uint64_t{501}},
                        {"groupType", "User"},
                        {"options", Dictionary{{"archives", "Yes"},
                                               {"pua", "No"},
                                               {"removePUA", "No"},
                                               {"threatAction", "cleanup"},
                                               {"threatCleanupFailedAction", "move"},
                                               {"threatMoveFolder", "specified"}}},
                        {"logPath", "specified"},
                        {"allLocalVolumes", "No"},
                        {"items", 2},
                        {"exclusions", 1},
                        {"schedule", "On"},
                        {"results", Dictionary{{"completionDate", "Monday, May 6, 2024 at 12:53:20 PM UTC"},
                                               {"filesScanned", 120},
                                               {"fileRemaining", std::uint64_t{3}},
                                               {"threatsFound", 2},
                                               {"issuesFound", 1}}}}}}};
  EXPECT_EQ(report, Value(expected)) << report.description();
  // Same keys in the same order.
  EXPECT_EQ(report.dictionaryValue().keys(), expected.keys());
  // The descriptions span lines: their first line starts the message.
  const auto firstLine = [](const std::string& text) { return text.substr(0, text.find('\n')); };
  // The expected text is made from the report's own hardware part, so this checks that what was
  // logged is what was reported, whatever the layout of the description.
  EXPECT_TRUE(logged(
      "Info", firstLine("Hardware Telemetry: " + foundation::compactDescription(at(report, "hardware")))));
  EXPECT_TRUE(
      logged("Info", firstLine("Scans Telemetry: " + foundation::compactDescription(at(report, "scans")))));
}

// One change to the typical installation and what the report then says.
struct Case {
  const char* name;
  // Runs after fill() and before the reporter is made, so it can overwrite or remove anything of
  // the typical installation, files included.
  std::function<void(FeedbackFixture&)> change;
  // Lists just the paths the change is about; the rest of the report is not compared for that row.
  std::vector<std::pair<std::string, Value>> expected;  // path -> value (null: absent)
};

// Gives the captureless lambdas of the table, which stand outside the fixture class, a short name
// for its static setter.
constexpr auto set = &FeedbackFixture::set;

const Case kCases[] = {
    {"home_edition_without_device_control",
     [](FeedbackFixture& f) { set(*f.common, "ProductVariant", "he"); },
     {{"deviceControl", Value()}, {"productVariant", "he"}}},
    {"cloud_home_edition_without_device_control",
     [](FeedbackFixture& f) { set(*f.common, "ProductVariant", "che"); },
     {{"deviceControl", Value()}}},
    {"managed_edition_with_device_control",
     [](FeedbackFixture& f) { set(*f.common, "ProductVariant", "opm"); },
     {{"deviceControl/enabled", true}}},
    {"exemptions_per_policy",
     [](FeedbackFixture&) {},
     {{"deviceControl/usingOpticalDriveExemptions", true},
      {"deviceControl/usingFloppyDriveExemptions", false},
      {"deviceControl/wirelessAccessRight", Value()}}},
    {"access_types",
     [](FeedbackFixture& f) {
       set(*f.deviceControl, "DevicesFloppyDrive", Dictionary{{"accessType", 3}});
       set(*f.deviceControl, "DevicesWireless", Dictionary{{"accessType", 8}});
       set(*f.deviceControl, "DevicesBluetooth", Dictionary{{"accessType", 4}});
       set(*f.deviceControl, "DevicesInfrared", Dictionary{});
       set(*f.deviceControl, "DevicesRemovableStorage", "not a policy");
     },
     {{"deviceControl/floppyDiskAccessRight", "Unknown"},
      {"deviceControl/wirelessAccessRight", "BlockBridged"},
      {"deviceControl/bluetoothAccessRight", "ReadOnly"},
      {"deviceControl/infraredAccessRight", "Unknown"},
      {"deviceControl/removableStorageAccessRight", Value()}}},
    {"primary_smb_in_upper_case",
     [](FeedbackFixture& f) {
       set(*f.update, "PrimaryServerType", 2);
       set(*f.update, "PrimaryServerURL", "SMB://server/updates");
     },
     {{"autoUpdate/primaryServerType", "smb"}}},
    {"primary_afp",
     [](FeedbackFixture& f) {
       set(*f.update, "PrimaryServerType", 2);
       set(*f.update, "PrimaryServerURL", "afp://x");
     },
     {{"autoUpdate/primaryServerType", "afp"}}},
    {"primary_url_of_six_characters",
     [](FeedbackFixture& f) {
       set(*f.update, "PrimaryServerType", 2);
       set(*f.update, "PrimaryServerURL", "smb://");
     },
     {{"autoUpdate", Value()}}},
    {"primary_of_an_unknown_type",
     [](FeedbackFixture& f) { set(*f.update, "PrimaryServerType", 7); },
     {{"autoUpdate", Value()}}},
    {"secondary_without_a_name",
     [](FeedbackFixture& f) {
       set(*f.update, "SecondaryServerType", 2);
       set(*f.update, "SecondaryServerURL", "ftp://server/x");
     },
     {{"autoUpdate/primaryServerType", "Quarix"}, {"autoUpdate/secondaryServerType", Value()}}},
    {"secondary_switched_off",
     [](FeedbackFixture& f) { set(*f.update, "SecondaryServer", false); },
     {{"autoUpdate/secondaryServerType", Value()}}},
    {"disinfection_with_a_fallback",
     [](FeedbackFixture& f) {
       set(*f.common, "EnableDisinfect", true);
       set(*f.common, "NonDisinfectAction", "D");
     },
     {{"onAccess/cleanupOption", "Cleanup"}, {"onAccess/secondaryAction", "Delete"}}},
    {"unknown_clean_up_code",
     [](FeedbackFixture& f) { set(*f.common, "NonDisinfectAction", "X"); },
     {{"onAccess/cleanupOption", "None"}, {"onAccess/secondaryAction", "None"}}},
    {"blank_serial_number_left_out",
     [](FeedbackFixture& f) { set(*f.common, "EndpointSerialNumber", " \n"); },
     {{"serialNumber", Value()}, {"customerId", "7f3c2b1ed4a04c6f8e2b5a9d0f1c7e64"}}},
    {"results_are_never_scans",
     [](FeedbackFixture&) {},
     {{"scans/0/identifier", "S1"}, {"scans/0/results/filesScanned", 120}, {"scans/1", Value()}}},
    {"an_empty_completion_record_is_no_result",
     [](FeedbackFixture& f) { set(*f.scans, "S1-results", Dictionary{}); },
     {{"scans/0/results", Value()}}},
    {"scan_options_by_name",
     [](FeedbackFixture& f) {
       // Stores "S1" again over the one from fill(). The new dictionary replaces all the default
       // options, so "archives" turns from "Yes" to "No" because its key is now missing. An action
       // name that is not recognised is reported as "unknown", and a move folder made of blanks
       // counts as not specified.
       f.storeScan("S1", [](foundation::ScanObject& scan) {
         scan.setScanOptions(Dictionary{{"scanOptionRemovePUA", true},
                                        {"scanThreatAction", "scanThreatActionDelete"},
                                        {"scanThreatCleanupFailedAction", "somethingNew"},
                                        {"scanThreatMoveFolder", "   "}});
         // The path itself never shows in the expected report, just whether there is one:
         // "specified" for the default path, "notSpecified" once it is cleared.
         scan.setScanLogPath(std::nullopt);
         scan.setAllLocalVolumes(true);
         // Changes the schedule object that belongs to the scan, in place. The schedule stays
         // there but disabled, and that is reported as "Off".
         scan.scanSchedule()->setScanScheduleEnabled(false);
       });
     },
     {{"scans/0/options/removePUA", "Yes"},
      {"scans/0/options/archives", "No"},
      {"scans/0/options/threatAction", "delete"},
      {"scans/0/options/threatCleanupFailedAction", "unknown"},
      {"scans/0/options/threatMoveFolder", "notSpecified"},
      {"scans/0/logPath", "notSpecified"},
      {"scans/0/allLocalVolumes", "Yes"},
      {"scans/0/schedule", "Off"}}},
    {"a_scan_without_options_is_skipped",
     [](FeedbackFixture& f) {
       // "S2" can be read back but has no options, and the three bytes of "S3" are no scan
       // archive. Both are dropped without harming "S1", which stays the single entry, so index 1
       // is null.
       f.storeScan("S2", [](foundation::ScanObject& scan) { scan.setScanOptions(std::nullopt); });
       set(*f.scans, "S3", Dictionary{{"ScanData", platform::Data{1, 2, 3}}});
     },
     {{"scans/0/identifier", "S1"}, {"scans/1", Value()}}},
    {"no_scans_at_all",
     [](FeedbackFixture& f) {
       // The completion records have to go too, for the domain to be really empty. An empty domain
       // leaves the "scans" key out, whereas the next case, with records that cannot be read,
       // still reports an empty list.
       for (const char* key : {"S1", "S1-results", "S9-results"}) f.scans->removeObjectForKey(key, Value());
     },
     {{"scans", Value()}}},
    {"only_scans_that_do_not_read_back",
     [](FeedbackFixture& f) {
       set(*f.scans, "S1", "text");
       set(*f.scans, "S2", Dictionary{{"ScanData", platform::Data{1}}});
     },
     {{"scans", Array{}}}},
    {"stored_inventory_is_refreshed_without_the_restart_parts",
     [](FeedbackFixture& f) {
       // Plays the inventory saved by an earlier run. Its model and memory differ from the
       // profiler's "QX1,1" and "8 GB", so the expected values show that the report kept the
       // stored ones instead of asking again.
       QMEHardwareTelemetry stored(f.profiler);
       stored.setModel("Kept Model");
       stored.setMemory("4 GB");
       // This display is expected to disappear: the refresh replaces the stored list with the
       // profiler's, whose first entry is "QX Display".
       stored.setDisplays(Array{Dictionary{{"display", "Old"}, {"resolution", "1 x 1"}}});
       set(*f.common, "FeatureFeedbackHardwareTelemetry", *stored.archivedData());
     },
     {{"hardware/model", "Kept Model"},
      {"hardware/memory", "4 GB"},
      {"hardware/displays/0/display", "QX Display"}}},
    {"unreadable_inventory_starts_empty",
     [](FeedbackFixture& f) {
       set(*f.common, "FeatureFeedbackHardwareTelemetry", platform::Data{9, 9});
     },
     {{"hardware/model", Value()}, {"hardware/disks/0/disk", "QX SSD"}}},
    {"no_product_information",
     [](FeedbackFixture&) {
       // The reporter is made after this and has no earlier version to fall back on, so the key is
       // left out. The fill() of the next row writes the file again.
       std::filesystem::remove(platform::systemPath("/Library/Quarix Anti-Virus/product-info.plist"));
     },
     {{"productVersion", Value()}}},
    {"product_version_of_another_layout",
     [](FeedbackFixture&) {
       // Truncates the file from fill() and closes it at the end of the statement, before the
       // report reads it. The version is found without plist tags: it is the text of the element
       // after the one reading "ProductVersion", with the comment between them skipped and the
       // newline, blank and tab around "2.0 (beta)" trimmed.
       std::ofstream(platform::systemPath("/Library/Quarix Anti-Virus/product-info.plist"))
           << "<info><item>ProductVersion</item><!-- note --><item>\n 2.0 (beta)\t</item></info>";
     },
     {{"productVersion", "2.0 (beta)"}}},
};

TEST_F(ReportTest, EdgeCasesOfTheReport) {
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.name);
    FeedbackFixture* fixture = this;
    // All rows share one fixture, and fill() overwrites just the keys it knows. Without this, the
    // wireless policy of one row or the "S2" record of another would still be there in the rows
    // after it.
    clear();
    fill();
    row.change(*fixture);
    // A new reporter for each row, because a reporter remembers the last product version it read
    // and would carry it into the next case.
    const Value report = make()->featureFeedback();
    EXPECT_TRUE(platform::json::isValidJsonObject(report));
    // A row expecting Value() asserts that the path is absent, since at() returns null for a
    // missing key and for an index past the end.
    for (const auto& [path, value] : row.expected) EXPECT_EQ(at(report, path), value) << path;
  }
}

// Building a report has a side effect on the heartbeat domain: the count is read into the report
// and then stored as 0. The first report therefore says 7 and the second, from the same reporter,
// says 0.
TEST_F(ReportTest, EveryReportRestartsTheHeartbeatsRequestCount) {
  fill();
  auto feedback = make();
  EXPECT_EQ(at(feedback->featureFeedback(), "heartbeat/HeartbeatHealthXPCRequestCount"), Value(7));
  EXPECT_EQ(heartbeat->objectForKey("HeartbeatHealthXPCRequestCount"), Value(0));
  EXPECT_EQ(at(feedback->featureFeedback(), "heartbeat/HeartbeatHealthXPCRequestCount"), Value(0));
  // With no count stored, the report has none and the reset must not create one; otherwise a
  // machine without any requests would start to report 0.
  heartbeat->removeObjectForKey("HeartbeatHealthXPCRequestCount", Value());
  EXPECT_EQ(at(feedback->featureFeedback(), "heartbeat/HeartbeatHealthXPCRequestCount"), Value());
  EXPECT_EQ(heartbeat->objectForKey("HeartbeatHealthXPCRequestCount"), Value());
}

TEST_F(ReportTest, AMissingDomainLeavesItsPartOut) {
  fill();
  // The reporter accepts null for each of its seven domains. What remains needs none of them: the
  // system version, the product version from the file that fill() wrote, and the hardware from the
  // profiler.
  const Value withoutDomains =
      QAVFeatureFeedback(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, environment())
          .featureFeedback();
  EXPECT_EQ(withoutDomains.dictionaryValue().keys(),
            (std::vector<std::string>{"systemVersion", "productVersion", "hardware"}));
  // A missing scans domain is logged as an error, unlike an empty one, which just gives an
  // informational message.
  EXPECT_TRUE(logged("Error", "Failed to retrieve scans preferences"));

  // Here just the web control and helm domains are null. The webProtection part survives because
  // its other values, such as the count of two approved sites, come from the common domain; helm
  // has no other source and disappears.
  const Value withoutWebControl = QAVFeatureFeedback(common.get(), deviceControl.get(), update.get(), nullptr,
                                                     heartbeat.get(), scans.get(), nullptr, environment())
                                      .featureFeedback();
  EXPECT_EQ(at(withoutWebControl, "webProtection/webControlEnabled"), Value());
  EXPECT_EQ(at(withoutWebControl, "webProtection/approvedSitesCount"), Value(2));
  EXPECT_EQ(at(withoutWebControl, "helm"), Value());
}

TEST_F(ReportTest, ScansThatAreNotReportedAreLogged) {
  // The domains are not filled in this test, so the first report finds no scan records at all.
  auto feedback = make();
  feedback->featureFeedback();
  EXPECT_TRUE(logged("Info", "Scans were not specified yet"));
  // Adds one record for each reason to skip a scan: this one unarchives but lacks options, and
  // "S3" is plain text instead of a record. Each reason has its own message, and as neither scan
  // is kept, the logged list is empty.
  storeScan("S2", [](foundation::ScanObject& scan) { scan.setScanOptions(std::nullopt); });
  set(*scans, "S3", "no record");
  feedback->featureFeedback();
  EXPECT_TRUE(logged("Error",
                     "The scan object does not contain options and will be ignored in the feature feedback"));
  EXPECT_TRUE(
      logged("Error", "Failed to unarchive the scan object and will be ignored in the feature feedback"));
  EXPECT_TRUE(logged("Info", "Scans Telemetry: " + foundation::compactDescription(Value(Array{}))));
}

TEST_F(ReportTest, TheProductVersionKeepsItsLastValue) {
  fill();
  auto feedback = make();
  EXPECT_EQ(at(feedback->featureFeedback(), "productVersion"), Value("1.2.3"));
  EXPECT_EQ(feedback->productVersion(), "1.2.3");
  EXPECT_FALSE(feedback->isShortVersionExist());
  // The file goes away between two reports of the same reporter. The second still says "1.2.3"
  // because the value read first is kept in the reporter, so a product file that is briefly
  // missing does not drop the version.
  std::filesystem::remove(platform::systemPath("/Library/Quarix Anti-Virus/product-info.plist"));
  EXPECT_EQ(at(feedback->featureFeedback(), "productVersion"), Value("1.2.3"));
}

}  // namespace
