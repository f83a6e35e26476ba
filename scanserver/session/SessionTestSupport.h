#pragma once

// Scan sessions over the scripted engine, with job timers on a loop of a
// manual clock, and the records their replies get.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platform/core/Mutex.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/ManualClock.h"
#include "platform/runloop/SerialQueue.h"
#include "scanserver/adapter/QaviLibrary.h"
#include "scanserver/session/QMEScanSession.h"
#include "testing/fakeengine/FakeEngine.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/SandboxRoot.h"

namespace sessiontest {

// Records answered by reply, by the name the test gave the request.
class Records {
 public:
  QMEScanSessionProtocol::RecordReply reply(std::string name) {
    return [this, name](platform::Dictionary record) {
      platform::MutexLock lock(mutex_);
      records_[name] = std::move(record);
      order_.push_back(name);
      changed_.notifyAll();
    };
  }
  // The record of a request, once it came (nothing after a generous wait).
  std::optional<platform::Dictionary> wait(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    platform::MutexLock lock(mutex_);
    while (!records_.count(name))
      if (!changed_.waitUntil(mutex_, deadline)) return std::nullopt;
    return records_[name];
  }
  bool has(const std::string& name) {
    platform::MutexLock lock(mutex_);
    return records_.count(name) != 0;
  }
  std::vector<std::string> order() {
    platform::MutexLock lock(mutex_);
    return order_;
  }

 private:
  platform::Mutex mutex_;
  platform::CondVar changed_;
  std::map<std::string, platform::Dictionary> records_ QX_GUARDED_BY(mutex_);
  std::vector<std::string> order_ QX_GUARDED_BY(mutex_);
};

class SessionTest : public ::testing::Test {
 protected:
  // A file of the root with the content, its path.
  std::string file(const std::string& name, const std::string& content) {
    const std::filesystem::path path = root.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  // Asks the session to scan a file; the reply goes to `records` under the file's name.
  void scan(const std::string& name, const std::string& content = "content") {
    const std::string path = file(name, content);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    session->scanHandle(fd, content.size(), path, records.reply(name));
    ::close(fd);  // the session keeps its own
  }
  // Runs work on the timer loop and waits for it, so that what the clock
  // made due before has run.
  void advance(std::chrono::milliseconds step) {
    clock->advance(step);
    timers.sync([] {});
  }

  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics{root};
  logcapture::SystemLog syslog;
  fakeengine::FakeEngine engine;
  scanserver::ScopedQaviLibrary use{engine};
  std::shared_ptr<runlooptest::ManualClock> clock = std::make_shared<runlooptest::ManualClock>();
  platform::SerialQueue timers{"main", clock};
  Records records;
  std::unique_ptr<QMEScanSession> session = std::make_unique<QMEScanSession>(timers.loop());
};

inline platform::Dictionary record(int32_t result, const char* text) {
  return platform::Dictionary{{"ScanResult", result}, {"ScanThreat", text}};
}

}  // namespace sessiontest
