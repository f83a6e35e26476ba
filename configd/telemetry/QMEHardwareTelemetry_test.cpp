/*
 * Tests the hardware inventory against a fake profiler and a local product-name service, with the
 * written diagnostics captured for checking. The fixture loads a complete set of reports, and each
 * test then replaces or removes single ones to reach a failure. Requests are checked through
 * lookups, which sends a marker request and returns the targets that came before it. Together the
 * tests cover the full refresh, the choice of suffix, repeated and failed look-ups, unusable
 * reports and the archive.
 */
#include "configd/telemetry/QMEHardwareTelemetry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/http/ContentsOfURL.h"
#include "platform/profiler/FakeSystemProfiler.h"
#include "platform/settings/InstallSettings.h"
#include "testing/httpserver/ProductNameService.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// Holds two no-break spaces, which the refresh must turn into plain blanks. The literal is split
// before 2014 because a hex escape takes in every hex digit that follows it.
constexpr const char* kModelName =
    "MacBook\xC2\xA0Pro (Retina, 15-inch, Mid\xC2\xA0"
    "2014)";

class TelemetryTest : public ::testing::Test {
 protected:
  // The body runs after all members are initialized, so the profiler declared further down can be
  // filled here. The reports hold more than the code should use, which lets the tests notice if a
  // second module, controller or graphics device slips in.
  TelemetryTest() {
    setHardware("C02XK1ABJG5H");
    // The modules sit one level deeper than the other items, in the "_items" of the first item.
    // They differ in speed and type, so the expected text shows which one was read.
    profiler->setItems(
        platform::kSPMemoryDataType,
        Array{Dictionary{
            {"_items",
             Array{Dictionary{{"_name", "BANK 0/DIMM0"}, {"dimm_speed", "1600 MHz"}, {"dimm_type", "DDR3"}},
                   Dictionary{{"dimm_speed", "1333 MHz"}, {"dimm_type", "DDR2"}}}}}});
    // Two controllers: only the first one's drives count. Its first drive
    // has a volume without free space (not listed) and one without a UUID.
    profiler->setItems(
        platform::kSPSerialATADataType,
        Array{Dictionary{
                  {"_name", "first controller"},
                  {"_items", Array{Dictionary{{"_name", "APPLE SSD SM0512F"},
                                              {"spsata_rotational_rate", "Solid State"},
                                              {"volumes",
                                               Array{Dictionary{{"volume_uuid", "AB-12"},
                                                                {"size", "499.9 GB"},
                                                                {"free_space", "120 GB"}},
                                                     Dictionary{{"volume_uuid", "CD-34"}, {"size", "650 MB"}},
                                                     Dictionary{{"size", "1 GB"}, {"free_space", "1 GB"}}}}},
                                   Dictionary{{"_name", "   "}, {"volumes", Array{}}}}}},
              Dictionary{{"_name", "second controller"},
                         {"_items", Array{Dictionary{{"_name", "Other Drive"}}}}}});
    // Two graphics devices: only the first one's displays count; a display
    // without a resolution is skipped.
    profiler->setItems(
        platform::kSPDisplaysDataType,
        Array{
            Dictionary{
                {"spdisplays_ndrvs",
                 Array{Dictionary{{"_name", "Color LCD"}, {"_spdisplays_resolution", "2880 x 1800 Retina"}},
                       Dictionary{{"_name", "No Resolution"}}}}},
            Dictionary{{"spdisplays_ndrvs", Array{Dictionary{{"_name", "Second GPU Display"},
                                                             {"_spdisplays_resolution", "1920 x 1080"}}}}}});
    setFirewall("spfirewall_globalstate_block_all");
  }

  // Replaces the whole hardware report; only the serial number varies. The speed and the processor
  // type are separate entries that the refresh joins into "2.5 GHz Intel Core i7".
  void setHardware(const std::string& serial) {
    profiler->setItems(platform::kSPHardwareDataType, Array{Dictionary{{"machine_model", "MacBookPro11,3"},
                                                                       {"serial_number", serial},
                                                                       {"current_processor_speed", "2.5 GHz"},
                                                                       {"cpu_type", "Intel Core i7"},
                                                                       {"physical_memory", "16 GB"}}});
  }
  // Only the state varies; the item's name is the one that updateFirewallSettings insists on, so a
  // refusal after this call is due to the state.
  void setFirewall(const std::string& state) {
    profiler->setItems(platform::kSPFirewallDataType, Array{Dictionary{{"_name", "spfirewall_settings"},
                                                                       {"spfirewall_globalstate", state},
                                                                       {"spfirewall_stealthenabled", "Yes"},
                                                                       {"spfirewall_loggingenabled", "No"}}});
  }

  // The targets the service received, up to a marker request of the test's
  // own (so "none" needs no waiting).
  static std::vector<std::string> lookups(httpserver::ProductNameService& service) {
    // The marker is sent after the code under test has finished its own blocking requests, so
    // whatever it asked for stands before the marker. Tests that call this repeatedly expect only
    // the targets since the previous marker.
    EXPECT_TRUE(platform::http::contentsOfURL("http://127.0.0.1:" + std::to_string(service.server().port()) +
                                              "/marker"));
    std::vector<std::string> targets;
    for (const auto& request : service.server().requestsBefore("/marker")) targets.push_back(request.target);
    return targets;
  }

  // Compares whole lines, so the expected text must be complete, with its quotes and punctuation.
  bool logged(const char* tag, const std::string& text) const {
    const auto lines = diagnostics.messages(tag);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }

  // The order of these members matters: the log capture is built from the sandbox root, and the
  // telemetry object from the profiler. The fixture and the object share that profiler, so a
  // report changed in a test is seen by the next update.
  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics{root};
  std::shared_ptr<profilertest::FakeSystemProfiler> profiler =
      std::make_shared<profilertest::FakeSystemProfiler>();
  QMEHardwareTelemetry telemetry{profiler};
};

TEST_F(TelemetryTest, AFullRefreshBuildsTheInventoryFromTheProfilerAndTheService) {
  httpserver::ProductNameService service(root, httpserver::ProductNameService::replyNaming(kModelName));
  EXPECT_TRUE(telemetry.updateHardwareTelemetry());

  // Exactly one request, with the last four characters of the twelve-character serial number.
  EXPECT_EQ(lookups(service), std::vector<std::string>{"/sp/product?cc=JG5H&lang=en_US"});
  EXPECT_TRUE(telemetry.receivedModelInfo());
  EXPECT_EQ(telemetry.serialNumberSuffix(), "JG5H");
  // The volume CD-34 is absent because it has no free space, while the one without a UUID stays
  // with an empty text. The drive with the blank name keeps only its list of volumes, which is
  // empty.
  EXPECT_EQ(
      telemetry.dictionaryRepresentation(),
      (Dictionary{
          {"model", "MacBook Pro (Retina, 15-inch, Mid 2014)"},
          {"processor", "2.5 GHz Intel Core i7"},
          {"memory", "16 GB 1600 MHz DDR3"},
          {"disks",
           Array{Dictionary{
                     {"disk", "APPLE SSD SM0512F"},
                     {"rate", "Solid State"},
                     {"volumes",
                      Array{Dictionary{{"uuid", "AB-12"}, {"size", "499.9 GB"}, {"free space", "120 GB"}},
                            Dictionary{{"uuid", ""}, {"size", "1 GB"}, {"free space", "1 GB"}}}}},
                 Dictionary{{"volumes", Array{}}}}},
          {"displays", Array{Dictionary{{"display", "Color LCD"}, {"resolution", "2880 x 1800 Retina"}}}},
          {"firewall",
           Dictionary{
               {"state", "Block all incoming connections"}, {"stealth mode", "Yes"}, {"logging", "No"}}}}));
  EXPECT_TRUE(logged("Info",
                     "Successfully updated the model info 'MacBook Pro (Retina, 15-inch, Mid 2014)' "
                     "for the 'JG5H' serial number suffix"));
}

TEST_F(TelemetryTest, TheSerialNumbersLengthDecidesTheSuffixOrRefusesIt) {
  struct Row {
    const char* serial;
    std::vector<std::string> lookups;
    bool accepted;
  };
  // Twelve characters give a suffix of four and eleven one of three; ten and none are refused. The
  // row of blanks has an accepted length and fails for being blank. The last row has eleven
  // characters in twelve bytes, so counting bytes would wrongly pick a suffix of four.
  const Row rows[] = {
      {"C02XK1ABJG5H", {"/sp/product?cc=JG5H&lang=en_US"}, true},
      {"W8035XYZ4PC", {"/sp/product?cc=4PC&lang=en_US"}, true},
      {"W8035XY4PC", {}, false},
      {"", {}, false},
      {"           ", {}, false},
      // Characters, not bytes; and the suffix is escaped in the query.
      {"W8035XYZ\xC3\xA9&#", {"/sp/product?cc=%C3%A9%26%23&lang=en_US"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.serial);
    httpserver::ProductNameService service(root, httpserver::ProductNameService::replyNaming("Model"));
    // A new object for each row, so that no suffix kept from an earlier row can spare the request.
    QMEHardwareTelemetry fresh(profiler);
    // Shows that a refused serial number leaves the model alone instead of clearing it or using
    // the fallback.
    fresh.setModel("before");
    EXPECT_EQ(fresh.updateModel("MacBookPro11,3", row.serial), row.accepted);
    EXPECT_EQ(lookups(service), row.lookups);
    EXPECT_EQ(fresh.model(), row.accepted ? "Model" : "before");
  }
  EXPECT_TRUE(logged("Error", "The specified serila number is not correct"));
}

TEST_F(TelemetryTest, OnlyANewSuffixOrAFailedLookupAsksTheServiceAgain) {
  httpserver::ProductNameService service(root, httpserver::ProductNameService::replyNaming("Model"));
  EXPECT_TRUE(telemetry.updateModel("MacBookPro11,3", "C02XK1ABJG5H"));
  EXPECT_TRUE(telemetry.updateModel("MacBookPro11,3", "C02XK1ABJG5H"));
  // The second call was answered from the kept suffix, so the service saw one request for two
  // updates.
  EXPECT_EQ(lookups(service).size(), 1u);
  EXPECT_TRUE(logged("Info", "The model info 'Model' is up to date"));

  // The kept inventory knows it too.
  auto restored = QMEHardwareTelemetry::unarchived(*telemetry.archivedData());
  ASSERT_TRUE(restored);
  // An unarchived object comes with the machine's own profiler, so the fake one has to be put in
  // before the refresh.
  restored->setSystemProfiler(profiler);
  EXPECT_TRUE(restored->updateHardwareTelemetry());
  // The hardware report still carries the same serial number, and both the suffix and the flag
  // came back from the archive, so nothing is asked.
  EXPECT_EQ(lookups(service).size(), 0u);

  // Also twelve characters long but ending in Q6L4; the changed suffix outweighs the flag, which
  // is still set.
  EXPECT_TRUE(restored->updateModel("MacBookPro11,3", "C02XK1ABQ6L4"));
  EXPECT_EQ(lookups(service), std::vector<std::string>{"/sp/product?cc=Q6L4&lang=en_US"});

  // A failed look-up does not count as known.
  QMEHardwareTelemetry failing(profiler);
  // The service keeps running and now answers the look-up path with 404.
  ASSERT_TRUE(service.server().command("route /sp/product 404"));
  EXPECT_FALSE(failing.updateModel("MacBookPro11,3", "C02XK1ABJG5H"));
  EXPECT_FALSE(failing.updateModel("MacBookPro11,3", "C02XK1ABJG5H"));
  // Both calls asked: the first failure stored the suffix but left the flag false, and a suffix
  // without the flag does not count as known.
  EXPECT_EQ(lookups(service).size(), 2u);
}

TEST_F(TelemetryTest, AFailedLookupLeavesTheMachineModelADotAndTheSuffix) {
  struct Row {
    const char* name;
    std::vector<std::string> route;  // empty: the service is off
    const char* error;               // the error line, when one is written
  };
  // The port is known only once a row's service runs, so a placeholder holds its place. The quotes
  // belong to the logged line, which is why the rows' error texts stop just before them.
  const std::string url = "'http://127.0.0.1:%PORT%/sp/product?cc=JG5H&lang=en_US'";
  // One row for each way the look-up can end without a name: turned off, refused, empty, not XML,
  // no configCode, and a configCode under another root element. The 404 row has a well-formed
  // body, so it shows that the status alone is enough to fail.
  const Row rows[] = {
      {"service_off", {}, nullptr},
      {"not_found",
       {"--route", "/sp/product", "404", "<root><configCode>X</configCode></root>"},
       "Failed to receive data from the URL "},
      {"empty_reply", {"--route", "/sp/product", "200"}, "Failed to receive data from the URL "},
      {"not_xml",
       {"--route", "/sp/product", "200", "Model: X"},
       "Failed to parse data received from the URL "},
      {"no_config_code",
       {"--route", "/sp/product", "200", "<root><name>X</name></root>"},
       "Failed to parse data received from the URL "},
      {"another_root",
       {"--route", "/sp/product", "200", "<other><configCode>X</configCode></other>"},
       "Failed to parse data received from the URL "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<httpserver::ProductNameService> service;
    // The row without a route starts no service, so the look-up finds no host and ends before a
    // request.
    if (!row.route.empty()) service.emplace(root, "", row.route);
    QMEHardwareTelemetry fresh(profiler);
    EXPECT_FALSE(fresh.updateModel("MacBookPro11,3", "C02XK1ABJG5H"));
    EXPECT_EQ(fresh.model(), "MacBookPro11,3.JG5H");
    EXPECT_FALSE(fresh.receivedModelInfo());
    EXPECT_EQ(fresh.serialNumberSuffix(), "JG5H");
    if (row.error) {
      std::string expected = std::string(row.error) + url;
      // The 6 is the length of "%PORT%". The service may be dereferenced here because each row
      // with an error text also has a route.
      expected.replace(expected.find("%PORT%"), 6, std::to_string(service->server().port()));
      EXPECT_TRUE(logged("Error", expected)) << expected;
    }
    // Removes the telemetry settings after each row, so the next one does not start with the host
    // of a service that is gone.
    std::filesystem::remove(platform::installSettingsPath("telemetry"));
  }
  // This line comes from updateModel, which writes it after a failed look-up whatever the cause.
  EXPECT_TRUE(logged("Info", "Failed to retrieve model info for the 'JG5H' serial number suffix"));
}

TEST_F(TelemetryTest, FirewallStatesAndReportsThatCannotBeUsed) {
  struct Row {
    const char* state;
    const char* name;
  };
  // The last row is a state the code does not know: the update still succeeds and stores an empty
  // text.
  for (const Row& row : {Row{"spfirewall_globalstate_allow_all", "Allow all incoming connections"},
                         Row{"spfirewall_globalstate_block_all", "Block all incoming connections"},
                         Row{"spfirewall_globalstate_limit_connections",
                             "Limit incoming connections to specific services and applications"},
                         Row{"spfirewall_globalstate_something_new", ""}}) {
    setFirewall(row.state);
    EXPECT_TRUE(telemetry.updateFirewallSettings());
    EXPECT_EQ(*telemetry.firewall().find("state"), Value(row.name)) << row.state;
  }
  // A copy taken after the last row, with an empty state but with stealth mode and logging filled
  // in, so that any later overwriting would show.
  const Dictionary kept = telemetry.firewall();
  // Not the settings item, a blank state, no report at all: nothing changes.
  profiler->setItems(platform::kSPFirewallDataType,
                     Array{Dictionary{{"_name", "spfirewall_apps"}, {"spfirewall_globalstate", "x"}}});
  EXPECT_FALSE(telemetry.updateFirewallSettings());
  // The item has the right name here, so only the blank state can be the cause of the refusal.
  setFirewall("  ");
  EXPECT_FALSE(telemetry.updateFirewallSettings());
  profiler->remove(platform::kSPFirewallDataType);
  EXPECT_FALSE(telemetry.updateFirewallSettings());
  EXPECT_EQ(telemetry.firewall(), kept);
  // Once the report is removed, two lines are expected: this one from the firewall step and the
  // launch error below, which carries the fake profiler's reason.
  EXPECT_TRUE(logged("Error",
                     "Failed to retrieve data using the system_profiler for the 'SPFirewallDataType' "
                     "data type"));
  EXPECT_TRUE(logged("Error",
                     "Failed to launch the system_profiler for the specified 'SPFirewallDataType' "
                     "data type; error: (1) no such data type"));
}

TEST_F(TelemetryTest, MissingOrDamagedReportsKeepWhatWasKnown) {
  // A first good round fills the fields, so the comparison below can tell kept values from empty
  // ones.
  ASSERT_TRUE(telemetry.updateHardwareInfoWithoutRestart());
  const Dictionary before = telemetry.dictionaryRepresentation();
  // Not an array, an empty array, an element that is no dictionary.
  profiler->setReport(platform::kSPSerialATADataType, Value(Dictionary{}));
  // setReport gives the whole output as it stands, which allows shapes that break the expected
  // array of dictionaries. Each of the three data types gets a different kind of damage.
  profiler->setReport(platform::kSPDisplaysDataType, Value(Array{}));
  profiler->setReport(platform::kSPFirewallDataType, Value(Array{Value("text")}));
  EXPECT_FALSE(telemetry.updateHardwareInfoWithoutRestart());
  EXPECT_EQ(telemetry.dictionaryRepresentation(), before);
  // Two questions for each type, one per round: the failing disks did not keep the displays and
  // the firewall from being asked for.
  for (const char* type :
       {platform::kSPSerialATADataType, platform::kSPDisplaysDataType, platform::kSPFirewallDataType})
    EXPECT_EQ(profiler->questions(type), 2) << type;
  EXPECT_TRUE(logged("Error",
                     "Unexpected corrupted data was received from the system_profiler for the "
                     "specified 'SPDisplaysDataType' data type; error: the output is an empty array"));

  // Without the memory report the size stands alone; without the hardware
  // report nothing is touched.
  profiler->remove(platform::kSPMemoryDataType);
  // The size is stored before the memory report is read, so the update fails and the new size is
  // still there.
  EXPECT_FALSE(telemetry.updateMemory("16 GB"));
  EXPECT_EQ(telemetry.memory(), "16 GB");
  profiler->remove(platform::kSPHardwareDataType);
  // A marker text that no report contains; it would be replaced if the refresh went on without the
  // hardware report.
  telemetry.setProcessor("kept");
  EXPECT_FALSE(telemetry.updateHardwareTelemetry());
  EXPECT_EQ(telemetry.processor(), "kept");
  EXPECT_TRUE(logged("Error",
                     "Failed to retrieve data using the system_profiler for the 'SPHardwareDataType' "
                     "data type"));
}

// An archive of the inventory's class whose keys hold other types.
class WrongTypes : public platform::Archivable {
 public:
  // Uses the inventory's own class name so that the archive passes the allow-list and decoding
  // gets as far as the single keys.
  std::string archiveClassName() const override { return "QMEHardwareTelemetry"; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override {
    // Model, disk and firewall each hold a type that initWithCoder does not ask for; memory alone
    // has the right one and shows that the good key is still read.
    coder.encodeInt("model", 5);
    coder.encodeObject("memory", Value("8 GB"));
    coder.encodeObject("disk", Value(Dictionary{{"a", 1}}));
    coder.encodeObject("firewall", Value(Array{}));
  }
};

class Stranger : public platform::Archivable {
 public:
  // The key and its type would fit the inventory; only the class name is outside the allow-list.
  std::string archiveClassName() const override { return "QMEStranger"; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override {
    coder.encodeObject("model", Value("x"));
  }
};

TEST_F(TelemetryTest, TheArchiveKeepsEveryFieldAndReadsOnlyItsOwnClassAndTypes) {
  httpserver::ProductNameService service(root, httpserver::ProductNameService::replyNaming("Model"));
  ASSERT_TRUE(telemetry.updateHardwareTelemetry());
  auto restored = QMEHardwareTelemetry::unarchived(*telemetry.archivedData());
  ASSERT_TRUE(restored);
  // The representation leaves out the suffix and the look-up flag, so these two are compared
  // separately below.
  EXPECT_EQ(restored->dictionaryRepresentation(), telemetry.dictionaryRepresentation());
  EXPECT_EQ(restored->serialNumberSuffix(), "JG5H");
  EXPECT_TRUE(restored->receivedModelInfo());
  const Value plist = platform::KeyedArchiver::archivedPlist(telemetry);
  EXPECT_NE(plist.description().find("QMEHardwareTelemetry"), std::string::npos);

  // Wrong types do not reject the archive: the object is there, with empty values for the keys
  // that did not fit.
  auto wrong = QMEHardwareTelemetry::unarchived(*platform::KeyedArchiver::archivedData(WrongTypes()));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->model(), "");
  EXPECT_EQ(wrong->memory(), "8 GB");
  EXPECT_TRUE(wrong->disks().empty());
  EXPECT_TRUE(wrong->firewall().empty());
  // Three archives that must give no object at all: one of another class, one holding a bare text,
  // and three bytes that are no archive.
  EXPECT_FALSE(QMEHardwareTelemetry::unarchived(*platform::KeyedArchiver::archivedData(Stranger())));
  EXPECT_FALSE(QMEHardwareTelemetry::unarchived(*platform::KeyedArchiver::archivedData(Value("text"))));
  EXPECT_FALSE(QMEHardwareTelemetry::unarchived(platform::Data{1, 2, 3}));
}

}  // namespace
