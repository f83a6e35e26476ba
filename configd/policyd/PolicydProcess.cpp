/*
 * Runs the configuration daemon as a child of a test and tells when it has started. A watch counts
 * the start notifications under a mutex and wakes whoever waits; as the first base class it is
 * already observing when the second one launches the child. The launch goes through a link at the
 * installed path, made on first use, and the child is ended with SIGTERM.
 */
#include "configd/policyd/PolicydProcess.h"

#include <csignal>
#include <filesystem>

#include "configd/keychain/QAVKeychainItem.h"
#include "configd/policyd/QMEConfigDServerStatusNotificationDispatch.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"

namespace policydtest {

PolicydStartWatch::PolicydStartWatch()
    : observer_(platform::DistributedNotificationCenter::shared().addObserver(
          platform::NotificationFilter(kConfigDDidStartNotification), [this](const platform::Notification&) {
            platform::MutexLock lock(mutex_);
            ++starts_;
            changed_.notifyAll();
          })) {}

bool PolicydStartWatch::waitForStarts(int count) {
  // One deadline for the whole call: a wake-up that doesn't complete the count doesn't extend the
  // 60 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  platform::MutexLock lock(mutex_);
  while (starts_ < count) {
    if (!changed_.waitUntil(mutex_, deadline)) return false;
  }
  return true;
}

std::string PolicydProcess::installedPath() {
  const std::filesystem::path link = platform::systemPath(kQAVPolicydExecutablePath);
  std::error_code ec;
  std::filesystem::create_directories(link.parent_path(), ec);
  // Looks at the link itself, so a link whose target is gone still counts as present and isn't
  // made again.
  if (!std::filesystem::exists(std::filesystem::symlink_status(link, ec))) {
    std::filesystem::create_symlink(QUARIX_POLICYD_PATH, link, ec);
  }
  return link.string();
}

namespace {

// The daemon's reports go to the maker's feedback store unless a test set one
// up: point them at a loopback port nobody listens on instead.
std::string keepingReportsOnLoopback(std::string program) {
  const std::filesystem::path settings = platform::installSettingsPath("feedback");
  std::error_code ec;
  if (!std::filesystem::exists(settings, ec)) {
    std::filesystem::create_directories(settings.parent_path(), ec);
    platform::plist::write(
        settings, platform::Value(platform::Dictionary{{"BaseURL", "https://127.0.0.1:1/feedback/"}}),
        platform::plist::Format::Xml);
  }
  // Handed through unchanged, so that the settings are written while the base class's arguments
  // are evaluated, before the child starts.
  return program;
}

}  // namespace

// Through the guard, so a test that dies takes the daemon with it.
PolicydProcess::PolicydProcess()
    : testkit::StandInProcess(QUARIX_ORPHAN_GUARD_PATH, {keepingReportsOnLoopback(installedPath())}) {}

PolicydProcess::~PolicydProcess() { stop(); }

bool PolicydProcess::stop() {
  signal(SIGTERM);
  auto status = waitForExit(std::chrono::seconds(60));
  // No exit status within the 60 seconds counts as a failure, just like an unsuccessful one.
  return status && status->success();
}

}  // namespace policydtest
