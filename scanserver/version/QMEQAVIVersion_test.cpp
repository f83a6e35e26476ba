// The engine version publisher against the settings and quarantine
// stand-ins, and the version banner.

#include "scanserver/version/QMEQAVIVersion.h"

#include <gtest/gtest.h>

#include <regex>

#include "configd/policyd/PolicydTestSupport.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"

#include "platform/runloop/SerialQueue.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/qmservice/QMServiceProcess.h"
#include "services/testsupport/ServiceProcess.h"
#include "testing/testkit/Eventually.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// A complete engine dictionary with as many file names as asked for: file0.vdb, file1.vdb and so
// on.
Dictionary versionInfo(size_t files = 2) {
  Array names;
  for (size_t i = 0; i < files; ++i) names.emplace_back("file" + std::to_string(i) + ".vdb");
  return Dictionary{{"IDEList", names},      {"EngineVersion", "1.0.3.33"},
                    {"DataVersion", "5.91"}, {"DataReleaseDate", "2024-05-05"},
                    {"ThreatCount", 4321},   {"IDEChecksum", "0123ABCD"}};
}

// Thirteen is one full row of eight and a rest of five, so both the line break and the second
// indent are covered.
TEST(VersionBannerTest, ThirteenFilesFillOneRowOfEightAndOneOfFive) {
  const std::string banner =
      qaviVersionBanner(Value(Dictionary{{"ProductVersion", "9.4.2"}, {"QAVIVersion", versionInfo(13)}}));
  // Builds the expected cell independently of the banner's format: padding to 12 characters, the
  // name, two spaces. "file10.vdb" has 10 characters and so gets 2 in front.
  auto cell = [](int i) {
    const std::string name = "file" + std::to_string(i) + ".vdb";
    return std::string(12 - name.size(), ' ') + name + "  ";
  };
  std::string rows = "        ";
  for (int i = 0; i < 8; ++i) rows += cell(i);
  rows += "\n        ";
  for (int i = 8; i < 13; ++i) rows += cell(i);
  EXPECT_EQ(banner,
            "\nQuarix Anti-Virus\nProduct Version: 9.4.2\nEngine Version: 1.0.3.33\n"
            "Threat Data Version 5.91, May 5, 2024\nIncludes detection for 4321 threats\n"
            "Quarix Software Ltd. Protecting this Mac against viruses and unwanted software.\n\n"
            "Using IDE files:\n" +
                rows + "\n\n");
}

// Only the product identifier is given. The edition's name must still be right, and the missing
// engine dictionary must show as "(null)" in each place rather than shorten the banner.
TEST(VersionBannerTest, TheCloudEditionNamesItselfAndMissingValuesShowAsNull) {
  testkit::SandboxRoot root;
  const std::string banner = qaviVersionBanner(Value(Dictionary{{"Product", kDefaultCloudEditionProduct}}));
  // Searching backwards from position 0 can only match at the start, so this tests the prefix; the
  // whole banner is printed on failure.
  EXPECT_EQ(banner.rfind("\nQuarix Cloud Endpoint\nProduct Version: (null)\nEngine Version: (null)\n"
                         "Threat Data Version (null), (null)\n",
                         0),
            0u)
      << banner;
  // With no file list the heading's own line end is followed directly by the two closing ones,
  // without an indent.
  EXPECT_NE(banner.find("Using IDE files:\n\n\n"), std::string::npos);
}

// Against the configuration daemon: its common domain keeps "QAVIVersion"
// in the domain's preference file.
class VersionPublisherTest : public policydtest::PolicydTest {
 protected:
  // Creates the publisher on the queue that stands for the main loop, as the class expects to be
  // made and used there. sync returns only when it is done, so the first publication has been sent
  // by then.
  std::shared_ptr<QMEQAVIVersion> publisher(Dictionary info) {
    std::shared_ptr<QMEQAVIVersion> made;
    mainLoop.sync([&] { made = QMEQAVIVersion::create(std::move(info), mainLoop.loop()); });
    return made;
  }
  // Drops the test's reference on the same queue, so that the destructor also runs there if this
  // was the last one.
  void release(std::shared_ptr<QMEQAVIVersion>& made) {
    mainLoop.sync([&] { made.reset(); });
  }
  // Reads through a client of its own, so the answer comes from the settings and not from the
  // publisher's member.
  Value publishedVersion() {
    return QAVGlobalSettingsClient::commonSettingsClientWithDelegate(nullptr)->objectForKey(kQAVIVersionKey);
  }
  // Publications so far: the dictionary's description spans lines, the first
  // of which carries the source position.
  long publications() {
    const auto lines = diagnostics.messages("Info");
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return std::regex_match(line, std::regex(R"(\[QMEQAVIVersion\.cpp:\d+\] The engine version: \{)"));
    });
  }

  logcapture::DiagnosticsLog diagnostics{root};
  platform::SerialQueue mainLoop{"main"};
};

// Publishes once, takes the value out of the stopped daemon's file, and expects it back after the
// restart without any call from the test.
TEST_F(VersionPublisherTest, TheDictionaryIsPublishedAgainAfterTheDaemonRestarts) {
  startDaemon();
  auto published = publisher(versionInfo());
  EXPECT_EQ(publishedVersion(), Value(versionInfo()));
  EXPECT_EQ(published->qaviVersionInfo(), versionInfo());
  EXPECT_EQ(publications(), 1);

  // The restarted daemon has no version of its own: what it holds comes from the publisher.
  ASSERT_TRUE(stopDaemon());
  auto file = platform::plist::read(preferences("com.quarix.qav"));
  ASSERT_TRUE(file && file->find(kQAVIVersionKey));
  // Erased while the daemon is down; otherwise a value read back from the file could pass for a
  // new publication.
  file->asDictionary()->erase(kQAVIVersionKey);
  ASSERT_TRUE(platform::plist::write(preferences("com.quarix.qav"), *file, platform::plist::Format::Xml));
  startDaemon();
  // The restart notice arrives on another thread at its own time, hence the polling instead of a
  // direct comparison.
  EXPECT_TRUE(testkit::eventually([&] { return publishedVersion() == Value(versionInfo()); }));
  // One publication from create and one from the restart.
  EXPECT_TRUE(testkit::eventually([&] { return publications() == 2; }));
  release(published);
}

TEST_F(VersionPublisherTest, AnEmptyDictionaryPublishesNothingAndSendsNoBanner) {
  startDaemon();
  auto published = publisher({});
  EXPECT_EQ(published->commonSettings(), nullptr);
  EXPECT_EQ(published->clientHelper(), nullptr);
  // Must return without a client helper to use, and without scheduling a retry.
  mainLoop.sync([&] { published->logQaviInfo(); });
  EXPECT_TRUE(publishedVersion().isNull());
  EXPECT_EQ(publications(), 0);
  release(published);
}

// Asks for the banner while no quarantine service is running, then starts one and expects a retry
// to deliver it.
TEST_F(VersionPublisherTest, TheBannerIsSentAgainUntilTheQuarantineServiceTakesIt) {
  // Supplies the product version that the banner combines with the published engine version.
  ASSERT_TRUE(platform::plist::write(platform::systemPath("/Library/Quarix Anti-Virus/product-info.plist"),
                                     Value(Dictionary{{"ProductVersion", "9.4.2"}}),
                                     platform::plist::Format::Xml));
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  ASSERT_TRUE(manager.waitReady());
  startDaemon();
  auto published = publisher(versionInfo());
  mainLoop.sync([&] { published->logQaviInfo(); });
  // Nobody takes it yet: it is tried again every half second.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Started only after a full second, which is longer than the half-second retry delay, so the
  // first attempt has had time to fail and be repeated.
  qmservice::QMServiceProcess quarantine;
  ASSERT_TRUE(quarantine.started());
  auto call = quarantine.nextCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->selector, kLogOnAccessSelector);
  ASSERT_EQ(call->arguments.size(), 2u);
  // The expected text is built from the same two sources, so this compares what was delivered; the
  // layout is covered by the banner tests.
  EXPECT_EQ(call->arguments[0], Value(qaviVersionBanner(Value(Dictionary{{"ProductVersion", "9.4.2"},
                                                                         {"QAVIVersion", versionInfo()}}))));
  EXPECT_EQ(call->arguments[1], Value(false));
  release(published);
}

}  // namespace
