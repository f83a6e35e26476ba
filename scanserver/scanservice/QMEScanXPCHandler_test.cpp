// The scanner service in this process, with our engine and test set,
// published through the service manager; its clients are processes
// of their own passing descriptors.

#include "scanserver/scanservice/QMEScanXPCHandler.h"

#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"
#include "scanserver/scanservice/ScanServiceTestSupport.h"

namespace {

using namespace scanservicetest;

TEST_F(ScannerServiceTest, PingIsAnsweredBeforeAnyConfiguration) {
  Client client;
  ASSERT_TRUE(client.connected());
  // No configuration goes first: a session must answer a ping with nothing but its defaults.
  client.send("ping");
  EXPECT_EQ(client.nextLine(60s), "ping YES");
  const auto lines = diagnostics.messages("scan xpc");
  // The client runs under the same user as this test, so the test's own effective ids are the
  // expected ones; only the pid is the client's.
  const std::string connection = "Received a new connection request. pid: " + std::to_string(client.pid()) +
                                 ", uid: " + std::to_string(::geteuid()) +
                                 ", gid: " + std::to_string(::getegid());
  EXPECT_NE(std::find(lines.begin(), lines.end(), connection), lines.end());
}

TEST_F(ScannerServiceTest, FilesPassedAsDescriptorsAreSweptFromTheirStart) {
  Client client;
  ASSERT_TRUE(client.connected());
  // What the scan agent sends.
  client.configure({{"archive", true}, {"pua", false}, {"liveprotection", false}, {"ondemand", true}});
  const auto clean = writeFile(root.path() / "clean.txt", "nothing to see");
  // The marker stands behind seven bytes of header, and "end" below makes the client move its
  // offset past all of it before sending. A sweep that began at the descriptor's offset would read
  // nothing and report the file clean.
  const std::string content = "header " + std::string(kThreatMarker);
  const auto marked = writeFile(root.path() / "marked.txt", content);
  // Both scans are sent before either answer is read; the ids "clean" and "marked" match the
  // answers to their requests.
  client.send("scan clean " + clean.string());
  client.send("scan marked " + marked.string() + " end");
  auto cleanAnswer = client.answer("clean");
  ASSERT_TRUE(cleanAnswer);
  EXPECT_EQ(cleanAnswer->record, Dictionary{});
  auto markedAnswer = client.answer("marked");
  ASSERT_TRUE(markedAnswer);
  // 4 is kScanResultThreat. A threat's record has "ScanResult", "ScanThreat" and seven more keys,
  // which makes the 9 expected below.
  EXPECT_EQ(*markedAnswer->record.find("ScanResult"), Value(4));
  EXPECT_EQ(*markedAnswer->record.find("ScanThreat"), Value(kThreatName));
  EXPECT_EQ(markedAnswer->record.size(), 9u);
  // A descriptor passed to another process shares its file offset with the sender's, so a session
  // that moved it while reading would show up in the offset the client prints after the reply.
  EXPECT_EQ(markedAnswer->offset, static_cast<long long>(content.size()))
      << "the client's offset, shared with the descriptor it sent, is left where it was";
}

TEST_F(ScannerServiceTest, TwoClientsAreScannedInParallelEachWithItsConfiguration) {
  Client withPua, without;
  ASSERT_TRUE(withPua.connected() && without.connected());
  withPua.configure({{"pua", true}, {"ondemand", true}});
  without.configure({{"pua", false}});
  const auto adware = writeFile(root.path() / "adware.bin", std::string(kPuaMarker));

  // One client's long sweep does not hold up the other.
  const std::string huge = hugeFile();
  withPua.send("scan huge " + huge);
  // Waits until the long sweep is under way, so that the second client's scan really overlaps it.
  ASSERT_TRUE(sweepRuns(huge));
  without.send("scan adware " + adware.string());
  auto clean = without.answer("adware");
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->record, Dictionary{}) << "potentially unwanted applications are not looked for here";

  withPua.send("abort");
  auto aborted = withPua.answer("huge");
  ASSERT_TRUE(aborted);
  // 3 is kScanResultAborted: the abandoned scan is still answered, with a record that cannot be
  // taken for clean.
  EXPECT_EQ(aborted->record,
            (Dictionary{{"ScanResult", 3}, {"ScanThreat", "scan aborted, possible zip bomb"}}));
  // Same session, after its abort: it takes further jobs and has kept its configuration. The file
  // is the one the other client got back as clean, so the two configurations do not mix.
  withPua.send("scan adware " + adware.string());
  auto found = withPua.answer("adware");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found->record.find("ScanThreatClass"), Value(4));
  EXPECT_EQ(*found->record.find("ScanThreatLongname"), Value(kPuaLongName));
}

TEST_F(ScannerServiceTest, AClientThatLeavesDuringALongSweepEndsItsSession) {
  auto client = std::make_unique<Client>();
  ASSERT_TRUE(client->connected());
  const std::string huge = hugeFile();
  client->send("scan huge " + huge);
  ASSERT_TRUE(sweepRuns(huge));
  // The client sends neither "abort" nor "quit", so the loss of the connection alone has to stop
  // the sweep and end the session.
  client->kill();
  // The messages below are read once, without polling, so they rely on this wait for the end of
  // the session's thread.
  EXPECT_TRUE(testkit::eventually([&] { return !diagnostics.messages("scan end").empty(); }))
      << "the session's thread ended";
  const auto lines = diagnostics.messages("scan");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "scan was aborted for '" + huge + "' (possible zip bomb)"),
            lines.end());
  const auto session = diagnostics.messages("scan session");
  EXPECT_NE(std::find(session.begin(), session.end(), "terminating scanning thread"), session.end());
}

TEST_F(ScannerServiceTest, ContentIsScannedWithTheUrlItCameFrom) {
  Client client;
  ASSERT_TRUE(client.connected());
  // Three cases: the marker in the content, then in the URL with plain content, then in neither.
  // The second shows that the URL is examined as well as the bytes.
  client.send("content page https://example.test/page <html>" + std::string(kThreatMarker) + "</html>");
  auto page = client.answer("page");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page->record.find("ScanThreat"), Value(kThreatName));
  client.send("content link http://" + std::string(kUrlMarker) + "/x <html>plain</html>");
  auto link = client.answer("link");
  ASSERT_TRUE(link);
  EXPECT_EQ(*link->record.find("ScanThreat"), Value(kUrlName));
  client.send("content plain https://example.test/ <html>plain</html>");
  auto plain = client.answer("plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->record, Dictionary{});
  const auto lines = diagnostics.messages("scan xpc");
  // The client drops the one space between URL and text, which leaves "<html>plain</html>": 6 + 5
  // + 7 = 18 bytes.
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "scanning content, 18 bytes, for url 'https://example.test/'"),
      lines.end());
}

TEST_F(ScannerServiceTest, AccumulatedResultsAreAlwaysEmpty) {
  Client client;
  ASSERT_TRUE(client.connected());
  // A threat is found first, so the empty record below is not merely that of a session that has
  // scanned nothing.
  client.send("scan marked " + writeFile(root.path() / "marked", std::string(kThreatMarker)).string());
  ASSERT_TRUE(client.answer("marked"));
  client.send("accumulated all");
  auto accumulated = client.answer("all");
  ASSERT_TRUE(accumulated);
  EXPECT_EQ(accumulated->record, Dictionary{});
}

// A service that answers every request of a scan with the message it is
// given, for what the client side makes of answers without a record.
class MalformedAnswer : public platform::xpc::ExportedObject {
 public:
  explicit MalformedAnswer(std::vector<Value> answer) : answer_(std::move(answer)) {}
  void invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) override {
    // These two calls carry no reply handler in the session protocol, so there is nothing to
    // answer.
    if (invocation.selector == kAbortCurrentScanSelector || invocation.selector == kConfigureSelector) return;
    platform::xpc::Message answer;
    // Becomes the whole argument list: no argument at all, or a single one that is not a
    // dictionary.
    answer.arguments = answer_;
    reply.send(std::move(answer));
  }

 private:
  std::vector<Value> answer_;
};

// The parameter names the malformed answer the service gives: "nothing" leaves the argument list
// empty, "a text" puts in a string and "an array" an empty array.
class RemoteSessionTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager.waitReady());
    helper->setRetryDelay(1);
    std::vector<Value> answer;
    // Compared as a string_view because the parameter is a const char*, for which == would compare
    // addresses. The text is "clean" on purpose: even that word must not pass for a clean result.
    if (std::string_view(GetParam()) == "a text") answer.emplace_back("clean");
    if (std::string_view(GetParam()) == "an array") answer.emplace_back(platform::Array{});
    // The answer is captured by value, since connections arrive after SetUp() has returned and its
    // local vector is gone.
    helper->startService(kScannerServiceName, [answer](const std::shared_ptr<platform::xpc::Connection>& c) {
      c->setExportedInterface(scanSessionInterface());
      c->setExportedObject(std::make_shared<MalformedAnswer>(answer));
      c->resume();
      return true;
    });
    // Registration completes some time after startService() returns, so the test body waits for it
    // before starting a client.
    ASSERT_TRUE(testkit::eventually([&] { return helper->isRegistered(kScannerServiceName); }));
  }
  void TearDown() override {
    helper->stopService(kScannerServiceName);
    // An empty task run synchronously lets the work queued ahead of it finish before the fixture's
    // members are destroyed.
    helper->taskQueue().sync([] {});
  }

  testkit::SandboxRoot root;
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  std::shared_ptr<foundation::QMEXPCServiceHelper> helper = foundation::QMEXPCServiceHelper::create();
};

// An empty record means clean, which a channel caches: an answer that holds
// no record must come out as a failure.
TEST_P(RemoteSessionTest, AnAnswerWithoutARecordIsAnInternalErrorNeverClean) {
  Client client;
  ASSERT_TRUE(client.connected());
  const auto file = writeFile(root.path() / "file.txt", "anything");
  // One request for each of the three calls that reply with a record, as each must turn the
  // malformed answer into the same error.
  client.send("scan file " + file.string());
  client.send("content page https://example.test/ text");
  client.send("accumulated all");
  // The record QMEScanSessionRemote puts in place of the missing one; it is compared whole, so an
  // extra key would fail too.
  const Dictionary internalError{{"ScanResult", Value(QAVI_E_UNEXPECTED)},
                                 {"ScanThreat", Value("no scan result record")}};
  for (const char* id : {"file", "page", "all"}) {
    auto answer = client.answer(id);
    ASSERT_TRUE(answer) << id;
    EXPECT_EQ(answer->record, internalError) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, RemoteSessionTest, ::testing::Values("nothing", "a text", "an array"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // GoogleTest allows only letters, digits and underscores in the name of
                           // a parameterized test, so "a text" becomes "a_text".
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

}  // namespace
