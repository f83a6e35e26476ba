#pragma once

// For tests of the fanotify backend: another process whose opens are held,
// a thread that serves a channel, and a group marking a private tmpfs (as
// root, in a mount namespace of the test's own). Test support only.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/Mutex.h"
#include "platform/kext/ChannelTestSupport.h"
#include "platform/kext/FanotifyPort.h"
#include "platform/kext/ScanInfo.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/PrivateTmpfs.h"

namespace platform::kext::testing {

using namespace std::chrono_literals;

// Before main, while the process has one thread.
inline const testkit::PrivateTmpfs& gTmpfs = testkit::enterPrivateTmpfs();

struct Offer {
  std::string path;
  std::uint32_t action;
  pid_t pid;
  bool operator==(const Offer&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Offer& offer) {
  return out << offer.path << " action " << offer.action << " pid " << offer.pid;
}

// Serves a channel on a thread of its own: records each offer and answers it
// as `decide` says (true: allow).
class Server {
 public:
  Server(Channel& channel, std::function<bool(const scaninfo_s&)> decide)
      : channel_(channel), decide_(std::move(decide)), thread_([this] { serve(); }) {}
  ~Server() {
    {
      MutexLock lock(mutex_);
      stopping_ = true;
    }
    channel_.tickle();
    thread_.join();
  }

  std::vector<Offer> offers() {
    MutexLock lock(mutex_);
    return offers_;
  }
  // Waits until `count` offers came (generous limit).
  bool waitForOffers(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    MutexLock lock(mutex_);
    while (offers_.size() < count)
      if (!changed_.waitUntil(mutex_, deadline)) return false;
    return true;
  }
  std::vector<scaninfo_s> records() {
    MutexLock lock(mutex_);
    return records_;
  }

 private:
  void serve() {
    while (true) {
      auto request = readRequest(channel_);
      if (!request) {
        MutexLock lock(mutex_);
        if (errno != EBUSY || stopping_) return;
        continue;
      }
      const auto record = recordOf(*request);
      const bool allow = decide_(record);
      {
        MutexLock lock(mutex_);
        offers_.push_back({record.path, record.kauth_action, record.pid});
        records_.push_back(record);
      }
      changed_.notifyAll();
      EXPECT_EQ(allow ? channel_.allow() : channel_.deny(), 0);
    }
  }

  Channel& channel_;
  std::function<bool(const scaninfo_s&)> decide_;
  Mutex mutex_;
  CondVar changed_;
  bool stopping_ QX_GUARDED_BY(mutex_) = false;
  std::vector<Offer> offers_ QX_GUARDED_BY(mutex_);
  std::vector<scaninfo_s> records_ QX_GUARDED_BY(mutex_);
  std::thread thread_;
};

// The other process.
class Peer : public testkit::StandInProcess {
 public:
  Peer() : StandInProcess(KEXT_FANOTIFY_PEER, {}), ready_(waitReady()) {}
  bool ready() const { return ready_; }
  std::optional<std::string> answer() { return nextLine(60s); }
  std::optional<std::string> run(const std::string& command) {
    send(command);
    return answer();
  }

 private:
  bool ready_;
};

class FanotifyPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gTmpfs.entered) GTEST_SKIP() << "no private tmpfs: " << gTmpfs.refusal;
    dir = gTmpfs.mountPoint / ("kext-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    port = makeFanotifyPort(marks(), limits());
    port->setLog([this](const std::string& line) {
      MutexLock lock(logMutex);
      logged.push_back(line);
    });
    auto opening = port->openControl();
    if (opening.failedAt == ControlStage::Socket)
      GTEST_SKIP() << "no fanotify group of class content: " << std::strerror(opening.error);
    ASSERT_EQ(opening.failedAt, ControlStage::Open) << std::strerror(opening.error);
    control = std::move(opening.socket);
    ASSERT_EQ(control->registerKey({}), 0);
    channel = port->openChannel(0);
    ASSERT_TRUE(channel) << std::strerror(errno);
    ASSERT_TRUE(peer.ready());
  }
  // What the group marks and how much it holds: the tmpfs's mount.
  virtual FanotifyMarks marks() {
    FanotifyMarks marks;
    marks.mounts = {gTmpfs.mountPoint};
    return marks;
  }
  virtual FanotifyLimits limits() { return {}; }
  std::vector<std::string> logLines() {
    MutexLock lock(logMutex);
    return logged;
  }

  void TearDown() override {
    channel.reset();
    control.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  std::filesystem::path file(const std::string& name, const std::string& content = "content") {
    const auto path = dir / name;
    std::ofstream(path) << content;
    return path;
  }
  // A program on the marked tmpfs that prints its argument.
  std::filesystem::path program() {
    const auto path = dir / "echo";
    std::filesystem::copy_file("/bin/echo", path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  std::filesystem::path dir;
  std::shared_ptr<KextPort> port;
  std::unique_ptr<ControlSocket> control;
  std::unique_ptr<Channel> channel;
  Peer peer;
  Mutex logMutex;
  std::vector<std::string> logged QX_GUARDED_BY(logMutex);
};

}  // namespace platform::kext::testing
