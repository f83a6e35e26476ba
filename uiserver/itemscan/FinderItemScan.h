#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/scandefinition/ScanObject.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Window.h"

// One scan of items chosen by the user, and its window: the progress the
// scan agent posts, the results, the stop button and the sheets. Main
// thread only; the timers run on the application's loop.
namespace uiserver {

inline constexpr const char* kScanStopNotification = "com.quarix.scanagent.stopscan";
inline constexpr const char* kItemScanSender = "com.quarix.component.gui";

// What a scan document needs of the rest of the tray.
struct FinderItemScanPartners {
  // Asks the service manager to start the agent; false when the request left an exception.
  std::function<bool(const std::string& identifier)> launch;
  // Removes the stored record and its results (failures ignored).
  std::function<void(const std::string& identifier)> remove;
  // Posts a distributed notification to every session.
  std::function<void(const std::string& name, const platform::Value& userInfo)> post;
  std::function<void()> openQuarantineManager;
  // Whether a path may be opened as this user's scan log: a regular file
  // (not a link) owned by root or this user.
  std::function<bool(const std::string& path)> isOpenableLog;
  // The document's window has closed: the owner may drop it (later, on the loop).
  std::function<void()> closed;
};

// A regular file, not a link, owned by root or the calling user.
bool isOwnRegularFile(const std::string& path);

class FinderItemScan {
 public:
  // Silence before a running scan counts as failed, and before the first
  // progress message after the launch.
  static constexpr std::chrono::seconds kProgressTimeout{5};
  static constexpr std::chrono::seconds kStartTimeout{30};
  static constexpr std::chrono::milliseconds kLongFileWindow{3000};

  FinderItemScan(platform::ui::Application& application, FinderItemScanPartners partners);
  ~FinderItemScan();
  FinderItemScan(const FinderItemScan&) = delete;
  FinderItemScan& operator=(const FinderItemScan&) = delete;

  foundation::ScanObject& scan() { return *scan_; }
  const std::string& identifier() const { return identifier_; }
  void addScanItems(const std::vector<std::string>& paths);

  // Makes the window and shows it; with the record stored, launches the
  // scan, else shows the failure sheet at once.
  void showWindows(bool stored);

  void progress(const platform::Notification& notification);
  void stopScan();
  void openQuarantineManager();
  void showScanLog();
  void scanDidTimeout();
  void updateLastResults();
  // The window's close button: closes a finished scan, asks about a running one.
  void shouldCloseWindow();
  void removeFinderItemScan();
  std::string scopeForScan() const;

  platform::ui::Window* window() const { return window_.get(); }
  platform::ui::Label& heading() { return *heading_; }
  platform::ui::ProgressBar& scanProgress() { return *scanProgress_; }
  platform::ui::Label& fileProgress() { return *fileProgress_; }
  platform::ui::Label& longFileName() { return *longFileName_; }
  platform::ui::Label& threatsFound() { return *threatsFound_; }
  platform::ui::Label& issuesFound() { return *issuesFound_; }
  platform::ui::Label& scanLastRunDate() { return *scanLastRunDate_; }
  platform::ui::Button& scanNowButton() { return *scanNowButton_; }
  platform::ui::Button& openQMButton() { return *openQMButton_; }
  platform::ui::Button& logButton() { return *logButton_; }
  bool isWatchdogRunning() const { return progressTimeout_.isValid(); }
  bool isClosed() const { return closed_; }
  void setClosedHandler(std::function<void()> handler) { partners_.closed = std::move(handler); }

 private:
  void makeWindow();
  void watch(platform::Clock::duration timeout);
  void cancelWatchdog();
  void showFailure();
  void alertDidEnd(int returnCode);
  void longFileRule(const std::string& current);
  void closeDocument();

  platform::ui::Application& application_;
  FinderItemScanPartners partners_;
  std::shared_ptr<foundation::ScanObject> scan_;
  std::string identifier_;
  std::unique_ptr<platform::ui::Window> window_;
  platform::ui::Label* heading_ = nullptr;
  platform::ui::ProgressBar* scanProgress_ = nullptr;
  platform::ui::Label* fileProgress_ = nullptr;
  platform::ui::Label* longFileName_ = nullptr;
  platform::ui::Label* threatsFound_ = nullptr;
  platform::ui::Label* issuesFound_ = nullptr;
  platform::ui::Label* scanLastRunDate_ = nullptr;
  platform::ui::Button* scanNowButton_ = nullptr;
  platform::ui::Button* openQMButton_ = nullptr;
  platform::ui::Button* logButton_ = nullptr;
  std::optional<platform::Clock::time_point> longScan_;
  std::string longFile_;
  platform::Timer progressTimeout_;
  platform::ObserverToken progressObserver_;
  bool closed_ = false;
  // Work posted to the loop finds the document gone once this is released.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace uiserver
