// The engine version publisher against the settings and quarantine
// stand-ins, and the version banner.

#include "scanserver/version/QMEQAVIVersion.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/runloop/SerialQueue.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/qmservice/QMServiceProcess.h"
#include "testing/servicemanager/ServiceManagerProcess.h"
#include "testing/settingsserver/SettingsServerProcess.h"
#include "testing/testkit/Eventually.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

Dictionary versionInfo(size_t files = 2) {
  Array names;
  for (size_t i = 0; i < files; ++i) names.emplace_back("file" + std::to_string(i) + ".vdb");
  return Dictionary{{"IDEList", names},      {"EngineVersion", "1.0.3.33"},
                    {"DataVersion", "5.91"}, {"DataReleaseDate", "2024-05-05"},
                    {"ThreatCount", 4321},   {"IDEChecksum", "0123ABCD"}};
}

TEST(VersionBannerTest, ThirteenFilesFillOneRowOfEightAndOneOfFive) {
  const std::string banner =
      qaviVersionBanner(Value(Dictionary{{"ProductVersion", "9.4.2"}, {"QAVIVersion", versionInfo(13)}}));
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

TEST(VersionBannerTest, TheCloudEditionNamesItselfAndMissingValuesShowAsNull) {
  testkit::SandboxRoot root;
  const std::string banner = qaviVersionBanner(Value(Dictionary{{"Product", kDefaultCloudEditionProduct}}));
  EXPECT_EQ(banner.rfind("\nQuarix Cloud Endpoint\nProduct Version: (null)\nEngine Version: (null)\n"
                         "Threat Data Version (null), (null)\n",
                         0),
            0u)
      << banner;
  EXPECT_NE(banner.find("Using IDE files:\n\n\n"), std::string::npos);
}

class VersionPublisherTest : public ::testing::Test {
 protected:
  std::shared_ptr<QMEQAVIVersion> publisher(Dictionary info) {
    std::shared_ptr<QMEQAVIVersion> made;
    mainLoop.sync([&] { made = QMEQAVIVersion::create(std::move(info), mainLoop.loop()); });
    return made;
  }
  Value publishedVersion() {
    return QAVGlobalSettingsClient::commonSettingsClientWithDelegate(nullptr)->objectForKey(kQAVIVersionKey);
  }

  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics{root};
  platform::SerialQueue mainLoop{"main"};
};

TEST_F(VersionPublisherTest, TheDictionaryIsPublishedAgainAfterTheSettingsServerRestarts) {
  auto first = std::make_unique<settingsserver::SettingsServerProcess>(
      std::vector<std::string>{"--domains", "com.quarix.CommonPreferences"});
  ASSERT_TRUE(first->waitReady());
  auto publishing = publisher(versionInfo());
  EXPECT_EQ(publishedVersion(), Value(versionInfo()));
  EXPECT_EQ(publishing->qaviVersionInfo(), versionInfo());
  // The dictionary's description spans lines; the first carries the source position.
  const auto lines = diagnostics.messages("Info");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[QMEQAVIVersion\.cpp:\d+\] The engine version: \{)")))
      << lines[0];
  const auto published = [&] {
    const auto all = diagnostics.messages("Info");
    return std::count_if(all.begin(), all.end(),
                         [](const std::string& l) { return l.rfind("[QMEQAVIVersion", 0) == 0; });
  };

  first.reset();  // its memory goes with it
  settingsserver::SettingsServerProcess second({"--domains", "com.quarix.CommonPreferences"});
  ASSERT_TRUE(second.waitReady());
  EXPECT_TRUE(testkit::eventually([&] { return publishedVersion() == Value(versionInfo()); }));
  EXPECT_TRUE(testkit::eventually([&] { return published() == 2; }));
  mainLoop.sync([&] { publishing.reset(); });
}

TEST_F(VersionPublisherTest, AnEmptyDictionaryPublishesNothingAndSendsNoBanner) {
  settingsserver::SettingsServerProcess settings({"--domains", "com.quarix.CommonPreferences"});
  ASSERT_TRUE(settings.waitReady());
  auto published = publisher({});
  EXPECT_EQ(published->commonSettings(), nullptr);
  EXPECT_EQ(published->clientHelper(), nullptr);
  mainLoop.sync([&] { published->logQaviInfo(); });
  EXPECT_TRUE(publishedVersion().isNull());
  EXPECT_TRUE(diagnostics.messages("Info").empty());
  mainLoop.sync([&] { published.reset(); });
}

TEST_F(VersionPublisherTest, TheBannerIsSentAgainUntilTheQuarantineServiceTakesIt) {
  servicemanager::ServiceManagerProcess manager;
  ASSERT_TRUE(manager.waitReady());
  settingsserver::SettingsServerProcess settings({"--domains", "com.quarix.CommonPreferences"});
  ASSERT_TRUE(settings.waitReady());
  auto published = publisher(versionInfo());
  mainLoop.sync([&] { published->logQaviInfo(); });
  // Nobody takes it yet: it is tried again every half second.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  qmservice::QMServiceProcess quarantine;
  ASSERT_TRUE(quarantine.started());
  auto call = quarantine.nextCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->selector, kLogOnAccessSelector);
  ASSERT_EQ(call->arguments.size(), 2u);
  EXPECT_EQ(
      call->arguments[0],
      Value(qaviVersionBanner(Value(Dictionary{{"ProductVersion", "0.1"}, {"QAVIVersion", versionInfo()}}))));
  EXPECT_EQ(call->arguments[1], Value(false));
  mainLoop.sync([&] { published.reset(); });
}

}  // namespace
