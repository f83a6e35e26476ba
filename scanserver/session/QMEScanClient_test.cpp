// The in-process scan client over our engine and the shipped test set.

#include "scanserver/session/QMEScanClient.h"

#include <gtest/gtest.h>

#include "platform/runloop/SerialQueue.h"
#include "scanserver/adapter/QaviAdapter.h"
#include "testing/enginefixture/EngineFixture.h"
#include "testing/logcapture/LogCapture.h"

namespace {

using namespace enginefixture;
using platform::Dictionary;

// Each test gets a fresh sandbox with the engine and test set installed before any context is
// made. The timers queue is declared before the client, since the client's session keeps a
// reference to its loop.
class ScanClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installEngine(root);
    installTestSet(root);
    // The start-up's context loads the data every later one uses.
    ASSERT_EQ(ic_qavi_init(&first, 1, nullptr), QAVI_S_OK);
    client = std::make_unique<QMEScanClient>(timers.loop());
  }
  void TearDown() override {
    // The client goes first, ending its session before the context that loaded the data is
    // destroyed.
    client.reset();
    ic_qavi_destroy(&first);
  }

  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics{root};
  platform::SerialQueue timers{"main"};
  scanning_context first;
  std::unique_ptr<QMEScanClient> client;
};

// The open fails before a job is queued, so the result is no record at all, unlike the empty
// record of a clean file.
TEST_F(ScanClientTest, AMissingPathGivesNothingAndOneLine) {
  const std::string path = (root.path() / "absent").string();
  EXPECT_EQ(client->scan(path), std::nullopt);
  EXPECT_EQ(
      diagnostics.messages("scan"),
      std::vector<std::string>{"Failed to open '" + path + "' for scanning (2):No such file or directory"});
}

TEST_F(ScanClientTest, CleanAndEmptyFilesGiveAnEmptyRecordAndAMarkerItsThreat) {
  EXPECT_EQ(client->scan(writeFile(root.path() / "clean.txt", "nothing here")), Dictionary{});
  EXPECT_EQ(client->scan(writeFile(root.path() / "empty", "")), Dictionary{});
  // The leading "x" puts the marker at offset 1, so it has to be found past the file's start.
  auto threat = client->scan(writeFile(root.path() / "marked", "x" + std::string(kThreatMarker)));
  ASSERT_TRUE(threat);
  EXPECT_EQ(*threat->find("ScanResult"), platform::Value(4));
  EXPECT_EQ(*threat->find("ScanThreat"), platform::Value(kThreatName));

  // A configuration takes effect before the next scan.
  const auto pua = writeFile(root.path() / "adware", std::string(kPuaMarker));
  EXPECT_EQ(client->scan(pua), Dictionary{});
  // The same file is scanned before and after, so only the setting can explain the new result. No
  // wait is needed: the session applies pending settings before it takes the next job.
  client->configure({{"pua", true}});
  auto found = client->scan(pua);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found->find("ScanThreatClass"), platform::Value(4));
  EXPECT_EQ(*found->find("ScanThreatLongname"), platform::Value(kPuaLongName));
}

}  // namespace
