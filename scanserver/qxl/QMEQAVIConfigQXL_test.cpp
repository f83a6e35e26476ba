// The live-lookup options every engine object gets, over the scripted engine.

#include "scanserver/qxl/QMEQAVIConfigQXL.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/LiveLookupSettings.h"
#include "platform/system/OsVersion.h"
#include "scanserver/adapter/AdapterTestSupport.h"

namespace {

using adaptertest::AdapterTest;
using fakeengine::Script;

// Each test puts its input files under the fixture's root, lets init() or configure() write the
// options to the scripted engine, and then compares the recorded calls and syslog lines.
class QxlTest : public AdapterTest {
 protected:
  // Returns void because ASSERT_TRUE needs it; a failed write ends only this helper, not the
  // calling test. The directories may already exist, so a test can call it again to replace the
  // configuration.
  void writeConfiguration(platform::Dictionary values) {
    const std::filesystem::path file = platform::systemPath("/Library/Quarix Anti-Virus/com.quarix.qxl.plist");
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(platform::plist::write(file,
                                       platform::Value(std::move(values)), platform::plist::Format::Xml));
  }
  // The temporary stream closes at the end of its statement, so the text is on disk before the
  // code under test reads it. A second call replaces the earlier text.
  void writeResolver(const std::string& text) {
    root.makeDir("/etc");
    std::ofstream(platform::systemPath("/etc/resolv.conf")) << text;
  }
  // The text options written by the last configureQXL, "name=value".
  std::vector<std::string> textWrites() const {
    std::vector<std::string> out;
    for (const std::string& call : engine.calls("SetConfigValue QXL")) {
      // "SetConfigValue <name> 10 <value>"
      const size_t name = call.find(' ') + 1, type = call.find(' ', name);
      // For "SetConfigValue QXLServerList 10 0001", name is 15 and type is 28, the space after the
      // option's name. The four characters " 10 " match there, so the value starts at 32 and the
      // result is "QXLServerList=0001". Calls with another type number are left out.
      if (call.compare(type, 4, " 10 ") == 0)
        out.push_back(call.substr(name, type - name) + "=" + call.substr(type + 4));
    }
    return out;
  }
  // Needs init() first, since it uses that context's engine. Clearing the calls drops the writes
  // init() made, so textWrites() and engine.calls() show this run alone.
  bool configure() {
    engine.clearCalls();
    return QMEQAVIConfigQXL::configureQXL(context.engine);
  }
};

TEST_F(QxlTest, WithoutAFileEachEngineObjectGetsANewMachineAndTheEditionsCustomer) {
  init();
  scanning_context second;
  ASSERT_EQ(ic_qavi_init(&second, 0, nullptr), QAVI_S_OK);
  // Object 0 belongs to the fixture's context and object 1 to `second`, in the order they were
  // initialised.
  const auto first = engine.written(0), other = engine.written(1);
  EXPECT_EQ(first.at("QXLHexIDCustomer"), "a2e4c6f81b3d4f5a9c7e0d2b4f6a8c1e");
  EXPECT_EQ(other.at("QXLHexIDCustomer"), first.at("QXLHexIDCustomer"));
  // The customer belongs to the edition and must match, while the machine identifier is generated
  // anew for each engine object when no file supplies one.
  EXPECT_NE(other.at("QXLHexIDMachine"), first.at("QXLHexIDMachine"));
  for (const auto* options : {&first, &other}) {
    // The leading b is minor version 11 as a hexadecimal digit; 31 more digits make up the 32
    // characters.
    EXPECT_TRUE(std::regex_match(options->at("QXLHexIDMachine"), std::regex("b[0-9a-f]{31}")));
    EXPECT_EQ(options->at("QXLServerList"), "00010203");
    EXPECT_EQ(options->at("QXLTopLevelDomain"), std::string(platform::kDefaultLiveLookupDomain));
  }
  // One line for each of the two engine objects. A missing file is reported as a whole, so the
  // per-key "missing setting" lines must not appear as well.
  EXPECT_EQ(syslog.count("cant locate QXL plist, reverting to defaults"), 2u);
  EXPECT_EQ(syslog.count("missing setting"), 0u);
  // The fixture does not know this context, so the test has to destroy it itself.
  ic_qavi_destroy(&second);
}

TEST_F(QxlTest, TheHomeEditionHasItsOwnCustomerAndTheLookupDomainIsASetting) {
  // Creating Settings also provides its parent directory, which the second file below needs.
  root.makeDir("/Library/Quarix Anti-Virus/Settings");
  ASSERT_TRUE(
      platform::plist::write(platform::systemPath("/Library/Quarix Anti-Virus/Settings/qxl.plist"),
                             platform::Value(platform::Dictionary{{"QXLTopLevelDomain", "lookup.example.test"}}),
                             platform::plist::Format::Xml));
  // The home edition's identifier stands second in the list, behind an unrelated one, so a check
  // of the first entry alone would fail here. Both files must exist before init(), which writes
  // the options.
  ASSERT_TRUE(platform::plist::write(
      platform::systemPath("/Library/Quarix Anti-Virus/qau.plist"),
      platform::Value(platform::Dictionary{
          {"GUIDs", platform::Array{"{00000000-0000-0000-0000-000000000000}", homeEditionProductGuid()}}}),
      platform::plist::Format::Xml));
  EXPECT_TRUE(isHomeEdition());
  init();
  // The header's home edition constant with its dashes removed and its letters in lower case:
  // "7F3C2B1E-D4A0-..." becomes "7f3c2b1ed4a0...".
  EXPECT_EQ(engine.written(0).at("QXLHexIDCustomer"), "7f3c2b1ed4a04c6f8e2b5a9d0f1c7e64");
  // No com.quarix.qxl.plist is written in this test, so the domain can only come from the settings
  // file; that setting takes the place of the built-in default.
  EXPECT_EQ(engine.written(0).at("QXLTopLevelDomain"), "lookup.example.test");
}

// init() runs before any configuration file exists, so the later configure() calls show that the
// file is read anew each time and not remembered from the start.
TEST_F(QxlTest, TheFilesValuesAreSetAndMissingKeysFallBack) {
  init();
  writeConfiguration({{"QXLHexIDCustomer", "0123456789abcdef0123456789abcdef"},
                      {"QXLHexIDMachine", "fedcba9876543210fedcba9876543210"},
                      {"QXLServerList", "0001"},
                      {"QXLTopLevelDomain", "qxl.example.test"},
                      {"QXLTimeout", 250}});
  EXPECT_TRUE(configure());
  // The exact list fixes the order of the writes as well as their values. It also shows that the
  // file's extra key, QXLTimeout, leads to no text option.
  EXPECT_EQ(textWrites(),
            (std::vector<std::string>{"QXLHexIDCustomer=0123456789abcdef0123456789abcdef",
                                      "QXLHexIDMachine=fedcba9876543210fedcba9876543210",
                                      "QXLServerList=0001", "QXLTopLevelDomain=qxl.example.test"}));

  // The server list is present but is a number, not text. It is treated like an absent key: the
  // default list is written and a "missing setting" line is logged.
  writeConfiguration({{"QXLHexIDMachine", "fedcba9876543210fedcba9876543210"}, {"QXLServerList", 7}});
  EXPECT_TRUE(configure());
  EXPECT_EQ(textWrites(), (std::vector<std::string>{
                              "QXLHexIDCustomer=3be8f1a27c90d64e5fa1b3c8e2d7094f",
                              "QXLHexIDMachine=fedcba9876543210fedcba9876543210", "QXLServerList=00010203",
                              "QXLTopLevelDomain=" + std::string(platform::kDefaultLiveLookupDomain)}));
  // Neither init() without a file nor the complete first configuration logs such a line, so the
  // single one per key comes from the second configuration.
  for (const char* key : {"QXLHexIDCustomer", "QXLServerList", "QXLTopLevelDomain"})
    EXPECT_EQ(syslog.count(std::string("missing setting ") + key), 1u) << key;
}

TEST_F(QxlTest, ARejectedOptionStopsTheRest) {
  init();
  // The machine identifier is the second of the four options, so the customer has already been
  // written when the engine refuses, and the server list and domain must not follow.
  engine.change([](Script& s) { s.options["QXLHexIDMachine"].writeResult = QAVI_E_INVALIDARG; });
  EXPECT_FALSE(configure());
  EXPECT_TRUE(engine.calls("SetConfigValue QXLServerList").empty());
  EXPECT_TRUE(engine.calls("SetConfigValue QXLTopLevelDomain").empty());
  EXPECT_TRUE(syslogHolds("invalid parameter: QXLHexIDMachine"));
}

TEST_F(QxlTest, AtMostThreeNameServersInOrder) {
  // Covers the forms a resolver file may hold: comments, other keywords, several spaces before the
  // address, an IPv6 address and a commented-out server. Five servers remain, of which the first
  // three count. The file has to be there before init() reads it.
  writeResolver(
      "# from the network\nsearch example.test\nnameserver 10.0.0.1\nnameserver 10.0.0.2\n"
      "nameserver   fd00::53\n#nameserver 10.9.9.9\nnameserver 10.0.0.4\nnameserver 10.0.0.5\n");
  init();
  // QXLDNSIP4 is asked for only so that a fourth write would show up and break the comparison.
  EXPECT_EQ(adaptertest::only(textWrites(), {"QXLDNSIP1", "QXLDNSIP2", "QXLDNSIP3", "QXLDNSIP4"}),
            (std::vector<std::string>{"QXLDNSIP1=10.0.0.1", "QXLDNSIP2=10.0.0.2", "QXLDNSIP3=fd00::53"}));

  // A refused or ignored address is logged and the others still go.
  engine.change([](Script& s) {
    // QAVI_S_VALUE_IGNORED is a success code by its name, yet it must be logged as a failure just
    // like the error code set for the second address.
    s.options["QXLDNSIP1"].writeResult = QAVI_S_VALUE_IGNORED;
    s.options["QXLDNSIP2"].writeResult = QAVI_E_INVALIDARG;
  });
  // Unlike the four identity and server options, a failed DNS option does not change the result;
  // all three addresses are still tried.
  EXPECT_TRUE(configure());
  EXPECT_EQ(engine.calls("SetConfigValue QXLDNSIP").size(), 3u);
  EXPECT_TRUE(syslogHolds("failed to set QXL option QXLDNSIP1"));
  EXPECT_TRUE(syslogHolds("failed to set QXL option QXLDNSIP2"));
  EXPECT_EQ(syslog.count("failed to set QXL option QXLDNSIP3"), 0u);
}

TEST_F(QxlTest, NoNameServersGiveNoOptionAndNoLine) {
  // The file exists but names no server, which is a normal state and must not be logged as a
  // failure.
  writeResolver("search example.test\n");
  init();
  EXPECT_TRUE(engine.calls("SetConfigValue QXLDNSIP").empty());
  EXPECT_EQ(syslog.count("failed to set QXL option"), 0u);
}

// The digit is hexadecimal, so 10.9 gives '9' and 10.10 gives 'a'. No engine is needed, hence the
// plain TEST.
TEST(GenerateMachineIDTest, TheFirstDigitIsTheSystemsMinorVersion) {
  for (const auto& [minor, digit] :
       std::vector<std::pair<int, char>>{{9, '9'}, {10, 'a'}, {11, 'b'}, {6, '6'}}) {
    // Holds for one pass of the loop, so each case generates its identifier under its own version.
    platform::ScopedOsVersion version({10, minor, 0});
    const std::string id = GenerateMachineID();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    EXPECT_EQ(id[0], digit) << "10." << minor;
  }
}

}  // namespace
