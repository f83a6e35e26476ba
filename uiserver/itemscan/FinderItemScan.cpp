/*
 * Runs one scan window from launch to close. Showing it builds the controls, subscribes to
 * progress and starts the scan; from then on each accepted message is copied into the scan object,
 * redraws the controls and re-arms a one-shot timer whose expiry brings up the failure sheet. A
 * finished scan closes directly, a running one by way of a sheet, and both end in closing the
 * window, whose handler sets closed_ and tells the owner. After that closed_ turns away late
 * messages, failure sheets and second closes.
 */
#include "uiserver/itemscan/FinderItemScan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/text/AttributedText.h"
#include "platform/text/Format.h"
#include "platform/text/Localization.h"
#include "platform/ui/TrustedPoster.h"
#include "uiserver/itemscan/CommonRoot.h"
#include "uiserver/menu/MenuIconNotifications.h"

namespace uiserver {

namespace {

using platform::text::formatString;
using platform::text::localizedString;
using platform::ui::Rect;

// A missing key reads as 0, so a message may leave out counts.
std::int64_t integer(const platform::Value& info, std::string_view key) {
  const platform::Value* value = info.find(key);
  return value ? value->int64Value() : 0;
}

// A missing key reads as false: a message with neither "Scanning" nor "Finished" is shown as
// waiting.
bool flag(const platform::Value& info, std::string_view key) {
  const platform::Value* value = info.find(key);
  return value && value->boolValue();
}

std::string text(const platform::Value& info, std::string_view key) {
  const platform::Value* value = info.find(key);
  return value && value->isString() ? *value->asString() : std::string();
}

// "#,##0".
std::string grouped(std::int64_t number) {
  // The sign is kept apart so that it does not count as a digit: -123 must not become "-,123".
  const bool negative = number < 0;
  std::string digits = std::to_string(negative ? -number : number);
  // Working from the right keeps the positions still to come valid: 1234567 gets a comma at 4,
  // then at 1. Position 0 is left out, so 123 gets none in front.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return negative ? "-" + digits : digits;
}

// Medium date, short time.
std::string nowText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%b %e, %Y, %H:%M", &local);
  return buffer;
}

// A path ending in a slash gives an empty name.
std::string lastComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool isOwnRegularFile(const std::string& path) {
  struct stat status {};
  // lstat looks at the link itself, where stat would follow it and report the target as a regular
  // file.
  if (path.empty() || ::lstat(path.c_str(), &status) != 0) return false;
  return S_ISREG(status.st_mode) && (status.st_uid == 0 || status.st_uid == ::getuid());
}

FinderItemScan::FinderItemScan(platform::ui::Application& application, FinderItemScanPartners partners)
    : application_(application), partners_(std::move(partners)), scan_(foundation::ScanObject::finderItemScan()) {
  scan_->setScanOwnerUID(::getuid());
  scan_->setScanOptions(foundation::ScanObject::defaultOptions());
  // Kept for the document's whole life: it picks out this scan's progress messages and names the
  // scan in the launch, stop and remove requests.
  identifier_ = scan_->scanIdentifier().value_or(std::string());
}

FinderItemScan::~FinderItemScan() = default;

// Call this before showWindows: the heading is worked out once, while the window is made, and does
// not follow later additions.
void FinderItemScan::addScanItems(const std::vector<std::string>& paths) {
  for (const auto& path : paths) scan_->scanItems().push_back(foundation::ScanItem::make(path));
}

std::string FinderItemScan::scopeForScan() const {
  std::vector<std::string> paths;
  for (const auto& item : scan_->scanItems()) paths.push_back(item->path().value_or(std::string()));
  const std::string root = commonRootOfPaths(paths);
  // A single item is its own common root, so the heading names it in full; from two items on, the
  // count and the shared folder stand in for the names.
  if (paths.size() < 2) return formatString(localizedString("Scan %@"), {root});
  return formatString(localizedString("Scan %d items in %@"), {static_cast<std::int64_t>(paths.size()), root});
}

// The control pointers are null until this has run, so the accessors that dereference them may be
// used only after showWindows.
void FinderItemScan::makeWindow() {
  window_ = std::make_unique<platform::ui::Window>(application_, "ScanView", Rect{{0, 0}, {420, 210}});
  window_->setTitle("");
  auto& w = *window_;
  heading_ = &w.add<platform::ui::Label>("heading", Rect{{20, 170}, {380, 20}});
  heading_->setFont({platform::ui::kSystemFontSize, true});
  scanProgress_ = &w.add<platform::ui::ProgressBar>("scanProgress", Rect{{20, 145}, {380, 16}});
  fileProgress_ = &w.add<platform::ui::Label>("fileProgress", Rect{{20, 120}, {380, 17}});
  longFileName_ = &w.add<platform::ui::Label>("longFileName", Rect{{20, 100}, {380, 17}});
  threatsFound_ = &w.add<platform::ui::Label>("threatsFound", Rect{{20, 75}, {380, 17}});
  issuesFound_ = &w.add<platform::ui::Label>("issuesFound", Rect{{20, 55}, {380, 17}});
  // Takes the same place as fileProgress: progress() hides one whenever it shows the other.
  scanLastRunDate_ = &w.add<platform::ui::Label>("scanLastRunDate", Rect{{20, 120}, {380, 17}});
  scanNowButton_ = &w.add<platform::ui::Button>("scanNowButton", Rect{{300, 15}, {100, 28}});
  openQMButton_ = &w.add<platform::ui::Button>("openQMButton", Rect{{130, 15}, {160, 28}});
  logButton_ = &w.add<platform::ui::Button>("logButton", Rect{{20, 15}, {100, 28}});
  scanNowButton_->setTitle(localizedString("Stop Scan"));
  scanNowButton_->setAction([this] { stopScan(); });
  openQMButton_->setTitle(localizedString("Open Quarantine Manager…"));
  openQMButton_->setAction([this] { openQuarantineManager(); });
  logButton_->setTitle(localizedString("Show Log"));
  logButton_->setAction([this] { showScanLog(); });
  longFileName_->setHidden(true);
  scanLastRunDate_->setHidden(true);
  issuesFound_->setHidden(true);
  heading_->setStringValue(scopeForScan());
  w.setShouldCloseHandler([this] {
    shouldCloseWindow();
    return false;  // closed by shouldCloseWindow itself when it may
  });
  // Runs however the window came to close. The observer and the timer are dropped before the owner
  // hears of it, so neither calls into a document the owner is about to let go.
  w.setWillCloseHandler([this] {
    if (closed_) return;
    closed_ = true;
    progressObserver_.remove();
    cancelWatchdog();
    if (partners_.closed) partners_.closed();
  });
}

void FinderItemScan::showWindows(bool stored) {
  makeWindow();
  application_.activateIgnoringOtherApps(true);
  window_->makeKeyAndOrderFront();
  // Subscribed before the launch, so that the agent's first message cannot slip by.
  progressObserver_ = platform::DistributedNotificationCenter::shared().addObserver(
      platform::NotificationFilter(kScanProgress), [this](const platform::Notification& n) { progress(n); },
      &application_.runLoop());
  scanProgress_->setIndeterminate(true);
  scanProgress_->startAnimation();
  openQMButton_->setHidden(true);
  // A record the daemon does not have, or a launch that failed, would leave
  // the window spinning for ever: say so at once.
  if (!stored || !partners_.launch || !partners_.launch(identifier_)) {
    showFailure();
    return;
  }
  // The agent has to start up first, hence the longer limit; the first accepted message replaces
  // it with the shorter one.
  watch(kStartTimeout);
}

// Assigning the new timer replaces the one before, so the limit counts from the latest call.
void FinderItemScan::watch(platform::Clock::duration timeout) {
  progressTimeout_ = application_.runLoop().addTimer(timeout, false, [this] { scanDidTimeout(); });
}

void FinderItemScan::cancelWatchdog() { progressTimeout_.invalidate(); }

void FinderItemScan::progress(const platform::Notification& notification) {
  // Anyone may post progress; only the agent's (root's) or this user's is
  // believed, as it names the log file the window opens.
  if (!platform::ui::isTrustedPoster(notification)) return;
  const platform::Value& info = notification.userInfo;
  // Checked before the watchdog is re-armed: another scan's messages must not hide this one's
  // silence.
  if (text(info, "ScanId") != identifier_ || closed_) return;
  // A message counts as a sign of life even when its numbers have not moved.
  watch(kProgressTimeout);

  const std::int64_t total = integer(info, "FilesTotal");
  const std::int64_t scanned = integer(info, "FilesScanned");
  scan_->setThreatsFound(static_cast<std::uint64_t>(integer(info, "ThreatsFound")));
  scan_->setErrorsFound(static_cast<std::uint64_t>(integer(info, "IssuesFound")));
  scan_->setCounting(flag(info, "Counting"));
  scan_->setScanning(flag(info, "Scanning"));
  scan_->setFinished(flag(info, "Finished"));
  scan_->setAborted(flag(info, "Aborted"));
  // Taken afresh from each message: one without a "ScanLog" clears the path, and the log button
  // then does nothing.
  const platform::Value* log = info.find("ScanLog");
  scan_->setScanLogPath(log && log->isString() ? std::optional(*log->asString()) : std::nullopt);

  if (scan_->finished()) {
    // No message need follow the end, so the timer armed above would otherwise report a failure
    // after 5 seconds.
    cancelWatchdog();
    fileProgress_->setHidden(true);
    scanProgress_->setHidden(true);
    longFileName_->setHidden(true);
    scanLastRunDate_->setHidden(false);
    scanNowButton_->setEnabled(false);
    scanNowButton_->setHidden(true);
    scanLastRunDate_->setStringValue(scan_->aborted() ? localizedString("Scan aborted")
                                                      : formatString(localizedString("Last scanned: %@"), {nowText()}));
  } else {
    // While files are still being counted the total is provisional, so it is shown as a count and
    // the bar is left as it is.
    if (scan_->counting()) {
      fileProgress_->setStringValue(formatString(
          localizedString(scan_->scanning() ? "Counting: %@" : "Waiting - Counting: %@"), {grouped(total)}));
    } else {
      // More files can be scanned than were counted. With 3 counted and 5 scanned, most is 5, so 0
      // remain instead of -2 and the bar ends full.
      const std::int64_t most = std::max(total, scanned);
      const std::int64_t remaining = most - scanned;
      if (scan_->scanning()) {
        longFileRule(lastComponent(text(info, "CurrentFile")));
        fileProgress_->setStringValue(formatString(localizedString("Files remaining: %@"), {grouped(remaining)}));
        // The bar changes from spinning to measuring only here, once counting is over and files
        // are being scanned.
        scanProgress_->stopAnimation();
        scanProgress_->setIndeterminate(false);
        scanProgress_->setMinValue(0);
        scanProgress_->setMaxValue(static_cast<double>(most));
        scanProgress_->setDoubleValue(static_cast<double>(scanned));
      } else {
        fileProgress_->setStringValue(
            formatString(localizedString("Waiting - Files remaining: %@"), {grouped(remaining)}));
      }
    }
    fileProgress_->setHidden(false);
    scanProgress_->setHidden(false);
    scanLastRunDate_->setHidden(true);
    scanNowButton_->setTitle(localizedString("Stop Scan"));
  }
  updateLastResults();
}

// Names a file that keeps the scan busy: the label appears when a second message within the window
// brings the same name. For example, "big.iso" is only remembered at 0 ms, shown at 250 ms, and
// hidden again when "other" arrives at 500 ms.
void FinderItemScan::longFileRule(const std::string& current) {
  const auto now = application_.runLoop().clock()->now();
  // longScan_ holds the end of the window, and a match does not extend it. The first call, or one
  // at or past the end, opens a new window without touching the label.
  if (!longScan_ || *longScan_ <= now) {
    longScan_ = now + kLongFileWindow;
    longFile_ = current;
    return;
  }
  if (longFile_ == current) {
    longFileName_->setStringValue(longFile_);
    longFileName_->setHidden(false);
  } else {
    longScan_ = now + kLongFileWindow;
    longFile_ = current;
    longFileName_->setStringValue("");
    longFileName_->setHidden(true);
  }
}

// Draws from the scan object, not from a message, so the counts must have been set there first.
void FinderItemScan::updateLastResults() {
  threatsFound_->setHidden(false);
  const auto threats = static_cast<std::int64_t>(scan_->threatsFound());
  if (threats != 0) {
    openQMButton_->setHidden(false);
    // Singular and plural are separate keys for translation, so a new wording needs both.
    const std::string line = formatString(
        localizedString(threats == 1 ? "%ld file with a detection" : "%ld files with detections"), {threats});
    platform::text::AttributedText bold(line);
    bold.addAttribute(platform::text::kFontAttribute, platform::ui::fontAttributeValue({10.0, true}),
                      {0, bold.length()});
    threatsFound_->setAttributedStringValue(bold);
  } else {
    threatsFound_->setStringValue(localizedString("No files with detections"));
  }
  const auto issues = static_cast<std::int64_t>(scan_->errorsFound());
  issuesFound_->setHidden(issues == 0);
  if (issues != 0)
    issuesFound_->setStringValue(
        formatString(localizedString(issues == 1 ? "%ld issue found" : "%ld issues found"), {issues}));
}

// This only sends the request. The scan object stays unchanged, so the window goes on treating the
// scan as running until a message says it has finished.
void FinderItemScan::stopScan() {
  if (partners_.post)
    partners_.post(kScanStopNotification,
                   platform::Value(platform::Dictionary{{"Identifier", platform::Value(identifier_)}}));
  if (scanProgress_) scanProgress_->stopAnimation();
}

void FinderItemScan::openQuarantineManager() {
  if (partners_.openQuarantineManager) partners_.openQuarantineManager();
}

void FinderItemScan::showScanLog() {
  const std::string path = scan_->scanLogPath().value_or(std::string());
  if (path.empty()) return;
  // Without a check from the owner the file's type and owner decide. The test is made at each
  // click, as the path may have changed with the last message.
  const auto openable = partners_.isOpenableLog ? partners_.isOpenableLog : isOwnRegularFile;
  if (!openable(path)) return;
  application_.workspace().openFile(path);
}

void FinderItemScan::scanDidTimeout() {
  cancelWatchdog();
  showFailure();
}

void FinderItemScan::showFailure() {
  // One sheet at a time: a failure that comes while the closing question is open adds none.
  if (!window_ || closed_ || window_->attachedSheet()) return;
  window_->beginSheet(platform::ui::Alert::classic(localizedString("Scan cannot be completed"),
                                                   localizedString("An error occurred running this Finder Item scan."),
                                                   localizedString("Stop")),
                      [this](int code) { alertDidEnd(code); });
}

void FinderItemScan::shouldCloseWindow() {
  if (scan_->finished()) {
    // The record goes first, because closing the window tells the owner that it may drop this
    // document.
    removeFinderItemScan();
    cancelWatchdog();
    closeDocument();
    return;
  }
  if (!window_->attachedSheet()) {
    window_->beginSheet(
        platform::ui::Alert::classic(localizedString("Finder item scan still running"),
                                     localizedString("Finder items are still being scanned. Do you wish to stop the "
                                                     "scan and close the window, or let the scan continue?"),
                                     localizedString("Stop"), localizedString("Continue")),
        [this](int code) { alertDidEnd(code); });
  }
  // Silence must not count as failure while the user is deciding; a later progress message arms
  // the timer again.
  cancelWatchdog();
}

// Answers both sheets. "Stop" is the default button on each; "Continue" gives another code and
// leaves the scan and its subscription alone.
void FinderItemScan::alertDidEnd(int returnCode) {
  if (returnCode != platform::ui::kAlertDefaultReturn) return;
  cancelWatchdog();
  stopScan();
  // Dropped before the close is posted, so a message arriving in between cannot arm the timer
  // again.
  progressObserver_.remove();
  removeFinderItemScan();
  // The sheet's completion runs inside the alert; the window goes after it.
  application_.runLoop().post([alive = std::weak_ptr<bool>(alive_), this] {
    // Tested before anything else, since the captured this may be used only while the document
    // exists.
    if (alive.lock()) closeDocument();
  });
}

void FinderItemScan::removeFinderItemScan() {
  if (partners_.remove) partners_.remove(identifier_);
}

// A second call does nothing, because the close handler has set closed_ during the first.
void FinderItemScan::closeDocument() {
  if (window_ && !closed_) window_->close();
}

}  // namespace uiserver
