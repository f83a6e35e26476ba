#pragma once

// What the daemon's tests share: a sandbox with the secure keychain and a
// log file, the daemon, clients and a recorder of change notifications.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "configd/keychain/QAVKeychainItem.h"
#include "configd/policyd/PolicydProcess.h"
#include "configd/settings/ProductIdentifiers.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "platform/core/Mutex.h"
#include "platform/core/SystemPath.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/plist/Plist.h"
#include "testing/testkit/SandboxRoot.h"

namespace policydtest {

// Change notifications as this process receives them.
class ChangeLog {
 public:
  struct Change {
    std::string key;
    std::string type;
    std::string sender;
  };

  explicit ChangeLog(const char* name = QAVGlobalSettingsDidChangeNotification)
      : observer_(platform::DistributedNotificationCenter::shared().addObserver(
            platform::NotificationFilter(name), [this](const platform::Notification& n) {
              platform::MutexLock lock(mutex_);
              changes_.push_back({entry(n, QAVGlobalSettingsKeyModified),
                                  entry(n, QAVGlobalSettingsModificationType),
                                  entry(n, QAVGlobalSettingsModifiedSource)});
              changed_.notifyAll();
            })) {}

  // Every change so far.
  std::vector<Change> changes() {
    platform::MutexLock lock(mutex_);
    return changes_;
  }

  // Waits until a change of `key` has arrived; every change so far.
  // With a type: until a change of `key` of that type has arrived.
  std::vector<Change> waitForKey(const std::string& key, const std::string& type = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    platform::MutexLock lock(mutex_);
    for (;;) {
      for (const Change& c : changes_) {
        if (c.key == key && (type.empty() || c.type == type)) return changes_;
      }
      if (!changed_.waitUntil(mutex_, deadline)) return changes_;
    }
  }
  // Waits until `count` changes of `key` have arrived; every change so far.
  std::vector<Change> waitForChanges(const std::string& key, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    platform::MutexLock lock(mutex_);
    for (;;) {
      const auto seen =
          std::count_if(changes_.begin(), changes_.end(), [&](const Change& c) { return c.key == key; });
      if (static_cast<std::size_t>(seen) >= count || !changed_.waitUntil(mutex_, deadline)) return changes_;
    }
  }

 private:
  static std::string entry(const platform::Notification& n, const char* key) {
    const platform::Value* value = n.userInfo.find(key);
    return value ? value->stringValue() : "";
  }

  platform::Mutex mutex_;
  platform::CondVar changed_;
  std::vector<Change> changes_ QX_GUARDED_BY(mutex_);
  platform::ObserverToken observer_;
};

// Installs the product information of an edition below the test's root.
inline void installEdition(configd::Edition edition) {
  const std::filesystem::path info = platform::systemPath(configd::kProductInfoPath);
  std::filesystem::create_directories(info.parent_path());
  ASSERT_TRUE(platform::plist::write(info,
                                     platform::Value(platform::Dictionary{
                                         {"Product", platform::Value(configd::productIdentifier(edition))}}),
                                     platform::plist::Format::Xml));
}

class PolicydTest : public ::testing::Test {
 protected:
  PolicydTest() {
    EXPECT_EQ(QAVKeychainItem::createKeychainForPath(kQAVQuarixSecureKeychainPath), 0);
    QAVKeychainItem::closeKeychain();
  }

  void startDaemon() {
    daemon_ = std::make_unique<PolicydProcess>();
    ASSERT_TRUE(daemon_->waitStarted());
  }
  bool stopDaemon() {
    const bool clean = daemon_ && daemon_->stop();
    daemon_.reset();
    return clean;
  }
  PolicydProcess& daemon() { return *daemon_; }

  std::string syslog() const {
    std::ifstream in(logFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::filesystem::path preferences(const std::string& identifier) {
    return platform::systemPath("/Library/Preferences/" + identifier + ".plist");
  }

  testkit::SandboxRoot root;
  std::filesystem::path logFile = root.path() / "syslog";
  testkit::ScopedEnv logTo{"QUARIX_SYSLOG_FILE", logFile.c_str()};

 private:
  std::unique_ptr<PolicydProcess> daemon_;
};

}  // namespace policydtest
