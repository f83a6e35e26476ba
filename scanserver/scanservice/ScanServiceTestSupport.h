#pragma once

// The scanner service in the test process, with our engine and a data set,
// published through the service manager; its clients are processes
// of their own passing descriptors (ScanClientPeer.cpp). Test support only.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/json/Json.h"
#include "platform/runloop/SerialQueue.h"
#include "scanserver/adapter/QaviAdapter.h"
#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"
#include "scanserver/scanservice/QMEScanXPCHandler.h"
#include "testing/enginefixture/EngineFixture.h"
#include "testing/logcapture/LogCapture.h"
#include "services/testsupport/ServiceProcess.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/Eventually.h"

namespace scanservicetest {

using namespace enginefixture;
using namespace std::chrono_literals;
using platform::Dictionary;
using platform::Value;

// A client process (see ScanClientPeer.cpp).
class Client : public testkit::StandInProcess {
 public:
  Client() : StandInProcess(SCANSERVICE_CLIENT_PEER, {}), connected_(nextLine(60s) == "connected") {}
  bool connected() const { return connected_; }
  // The record answered to request `id` (and the client's offset after it).
  struct Answer {
    Dictionary record;
    long long offset = -1;
  };
  std::optional<Answer> answer(const std::string& id) {
    const std::string prefix = "record " + id + " ";
    while (auto line = nextLine(120s)) {
      if (line->rfind(prefix, 0) != 0) continue;
      std::string rest = line->substr(prefix.size());
      Answer answer;
      if (const size_t at = rest.rfind(" offset "); at != std::string::npos) {
        answer.offset = std::stoll(rest.substr(at + 8));
        rest.resize(at);
      }
      auto record = platform::json::fromJsonText(rest);
      if (!record || !record->isDictionary()) return std::nullopt;
      answer.record = record->dictionaryValue();
      return answer;
    }
    return std::nullopt;
  }
  void configure(const Dictionary& configuration) {
    send("configure " + platform::json::toJsonText(Value(configuration)));
  }

 private:
  bool connected_;
};

class ScannerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installEngine(root);
    installData();
    ASSERT_EQ(ic_qavi_init(&first, 1, nullptr), QAVI_S_OK);  // the start-up's load
    ASSERT_TRUE(manager.waitReady());
    helper->setRetryDelay(1);
    handler.startService();
    ASSERT_TRUE(testkit::eventually([&] { return helper->isRegistered(kScannerServiceName); }));
  }
  // The threat data the service's engine loads.
  virtual void installData() { installTestSet(root); }
  void TearDown() override {
    handler.stopService();
    helper->taskQueue().sync([] {});
    ic_qavi_destroy(&first);
  }
  // A sparse file far larger than any sweep gets through before it is stopped.
  std::string hugeFile() {
    const std::string path = (root.path() / "huge.img").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t(16) << 30), 0);
    ::close(fd);
    return path;
  }
  // Waits for the long-scan line of a path: its sweep is running.
  bool sweepRuns(const std::string& path) {
    const std::string line = "Scan of " + path + " took longer than 3.0 seconds";
    return testkit::eventually([&] {
      const auto lines = diagnostics.messages("scan progress");
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }

  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics{root};
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  platform::SerialQueue timers{"main"};
  std::shared_ptr<foundation::QMEXPCServiceHelper> helper = foundation::QMEXPCServiceHelper::create();
  QMEScanXPCHandler handler{helper, timers.loop()};
  scanning_context first;
};

}  // namespace scanservicetest
