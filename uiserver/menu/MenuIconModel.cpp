/*
 * Turns update bodies, the on-access status, the threat flag and scan progress into one icon, one
 * status line and one tooltip. Each input changes its own fields and then recomputes the outputs,
 * which call the `changed` hook only while the item is displayed. Updates and scans share one
 * animation, with `animationPhase_` at -1 when none runs. Updates start it directly, whereas a
 * scan only sets a flag that a one-second timer looks at. The free functions at the top hold the
 * choices and keep no state.
 */
#include "uiserver/menu/MenuIconModel.h"

#include <chrono>
#include <cstdio>

#include "platform/text/Localization.h"
#include "uiserver/statustext/FRStatusText.h"

namespace uiserver {

namespace fp = frprotocol;
using namespace std::chrono_literals;

namespace {

bool isOneOf(std::int32_t state, std::initializer_list<std::int32_t> states) {
  for (const std::int32_t s : states) {
    if (s == state) return true;
  }
  return false;
}

// The status line by the last body's state.
const char* stateLine(std::int32_t state, std::int32_t currentStatus) {
  switch (state) {
    case -1:
    case 0:
    case 1:
      // Any non-zero on-access status counts as disabled here, so broken (2) reads the same as off
      // (1).
      return currentStatus != 0 ? "On-Access Scanning Is Disabled" : "Up To Date";
    case 2:
    case 3:
    case 4:
    case 16:
    case 19:
      return "Downloading…";
    case 5:
      return "Updating…";
    case 6:
    case 7:
    case 9:
    case 10:
      return "Failed To Download Update";
    case 8:
      return "Could not update Quarix Anti-Virus";
    case 11:
      return "Cancelling update…";
    case 12:
      return "Update Has Been Cancelled";
    case 13:
    case 14:
      return "AutoUpdate Is Not Running";
    case 15:
      return "AutoUpdate Is Not Configured";
    default:
      // States without a wording, such as 17 or 18, end up as an empty status line.
      return nullptr;
  }
}

}  // namespace

MenuIconChoice chooseMenuIcon(bool threatDetected, int animationPhase, bool updateRunning, std::int32_t currentStatus,
                              std::int32_t errorStatus) {
  if (threatDetected) return {MenuIconKind::Alert};
  if (animationPhase >= 0) {
    // The phase only counts up and is wrapped here by the length of the set in use. Phase 12 is
    // update frame 1 (12 % 11) but scan frame 12.
    return updateRunning ? MenuIconChoice{MenuIconKind::Updating, animationPhase % kUpdateFrames}
                         : MenuIconChoice{MenuIconKind::Scanning, animationPhase % kScanFrames};
  }
  // An error status of 1 means no error; every other value picks the icon with an error.
  if (currentStatus == 0) return {errorStatus == 1 ? MenuIconKind::On : MenuIconKind::OnWithError};
  return {errorStatus == 1 ? MenuIconKind::Off : MenuIconKind::OffWithError};
}

std::string menuIconImageName(const MenuIconChoice& choice) {
  char frame[32];
  switch (choice.kind) {
    case MenuIconKind::On:
      return "application";
    case MenuIconKind::Off:
      return "application_disabled";
    case MenuIconKind::OnWithError:
      return "error";
    case MenuIconKind::OffWithError:
      return "error_disabled";
    case MenuIconKind::Alert:
      return "alert";
    case MenuIconKind::Updating:
      // Frames count from 0 and image names from 1, so frame 0 is "updating01".
      std::snprintf(frame, sizeof frame, "updating%02d", choice.frame + 1);
      return frame;
    case MenuIconKind::Scanning:
      std::snprintf(frame, sizeof frame, "scanning%02d", choice.frame + 1);
      return frame;
  }
  return {};
}

std::string menuStatusLine(bool threatDetected, bool scanningShown, std::int32_t state, std::int32_t currentStatus) {
  using platform::text::localizedString;
  if (threatDetected) return localizedString("Virus Detected");
  if (scanningShown) return localizedString("Scanning");
  const char* line = stateLine(state, currentStatus);
  return line ? localizedString(line) : std::string();
}

MenuIconModel::MenuIconModel(platform::RunLoop& loop, Hooks hooks) : loop_(loop), hooks_(std::move(hooks)) {
  // State 0 is a real state, so the zeroed record needs -1 to mean that no body has come.
  lastStatusMsg_.state = -1;
  // Repeats for the life of the model; it alone starts the animation for a scan.
  queryTimer_ = loop_.addTimer(1s, true, [this] { checkForRunningScans(); });
}

MenuIconChoice MenuIconModel::icon() const { return icon_; }

// The displayed flag must be set before the calls below it, which return at once without it. An
// update that began while the item was hidden gets its animation here.
void MenuIconModel::display() {
  if (lastStatusMsg_.state != -1) toolTip_ = FRState2String(&lastStatusMsg_);
  threatDetected_ = false;
  isIconDisplayed_ = true;
  changeIcon();
  updateStatusMenu();
  if (isUpdateRunning_) startIconAnimation();
}

// Only the flag changes and no hook is called. During an update the animation timer goes on
// ticking without advancing the phase, so the frames resume from there at the next `display`.
void MenuIconModel::hide() { isIconDisplayed_ = false; }

void MenuIconModel::changeIcon() {
  if (!isIconDisplayed_) return;
  icon_ = chooseMenuIcon(threatDetected_, animationPhase_, isUpdateRunning_, currentStatus_, errorStatus_);
  if (hooks_.changed) hooks_.changed();
}

void MenuIconModel::updateStatusMenu() {
  if (!isIconDisplayed_) return;
  // An update hides the scan's line just as its frames replace the scan's.
  statusLine_ = menuStatusLine(threatDetected_, animationPhase_ >= 0 && !isUpdateRunning_ && shouldShowScanAnimation_,
                               lastStatusMsg_.state, currentStatus_);
  if (hooks_.changed) hooks_.changed();
}

void MenuIconModel::updateFRStatus(const fp::FRStatusRecord& body) {
  // Read before the record is overwritten, for the repeat check further down.
  const std::int32_t previous = lastStatusMsg_.state;
  lastStatusMsg_ = body;
  const std::int32_t state = body.state;
  updateErrorStatus(isOneOf(state, {6, 7, 8, 9, 10, 12, 14}) ? 0 : 1);
  // States in neither this list nor the next, such as 13 or 19, leave the animation as it was.
  if (isUpdateRunning_ && isOneOf(state, {0, 1, 6, 7, 8, 9, 10, 12, 14, 15})) {
    // Cleared first, because `stopIconAnimation` refuses while an update runs. If a scan is
    // flagged it still refuses, and the same timer goes on with scan frames.
    isUpdateRunning_ = false;
    stopIconAnimation();
  }
  if (!isUpdateRunning_ && isOneOf(state, {2, 3, 4, 5, 11, 16})) {
    isUpdateRunning_ = true;
    startIconAnimation();
  }
  // The window gets the body even while the item is hidden.
  const bool monitorShown = hooks_.monitor && hooks_.monitor(body);
  // A repeated unknown state with no window shown has nothing new to display.
  if (!monitorShown && previous == fp::kFRStateUnknown && state == fp::kFRStateUnknown) return;
  if (isIconDisplayed_) {
    toolTip_ = FRState2String(&body);
    updateStatusMenu();
  }
}

void MenuIconModel::updateICStatus(std::int32_t status) {
  // Repeats stop here, so `broken` is called once on entering status 2 and not for each report of
  // it.
  if (status == currentStatus_) return;
  currentStatus_ = status;
  if (status == 2 && hooks_.broken) hooks_.broken();
  threatDetected_ = false;
  changeIcon();
  updateStatusMenu();
}

void MenuIconModel::updateThreatStatus(bool detected) {
  if (detected == threatDetected_) return;
  threatDetected_ = detected;
  changeIcon();
  updateStatusMenu();
}

void MenuIconModel::updateErrorStatus(std::int32_t status) {
  if (status == errorStatus_) return;
  errorStatus_ = status;
  // A change of error status also takes down the threat icon; an unchanged one returns above and
  // leaves it up.
  threatDetected_ = false;
  changeIcon();
  updateStatusMenu();
}

void MenuIconModel::startIconAnimation() {
  // A phase of 0 or more means the timer already runs, so a second one is never added.
  if (animationPhase_ >= 0 || !isIconDisplayed_) return;
  iconAnimation_ = loop_.addTimer(100ms, true, [this] { animateIcon(); });
  // Shows frame 0 at once instead of after the first 100 ms: the phase goes from -1 to 0.
  animateIcon();
}

void MenuIconModel::animateIcon() {
  if (!isIconDisplayed_) {
    stopIconAnimation();
    return;
  }
  // With the scan flag gone and no update, the phase holds still until the one-second check stops
  // the animation.
  if (isUpdateRunning_ || shouldShowScanAnimation_) ++animationPhase_;
  threatDetected_ = false;
  changeIcon();
  updateStatusMenu();
}

void MenuIconModel::stopIconAnimation() {
  if (!iconAnimation_.isValid() || isUpdateRunning_ || shouldShowScanAnimation_) return;
  iconAnimation_.invalidate();
  animationPhase_ = -1;
  threatDetected_ = false;
  changeIcon();
  updateStatusMenu();
}

void MenuIconModel::progress(bool counting, bool scanning, bool finished, bool aborted) {
  // Set at every notification, so a scan that falls silent is taken as over after five seconds,
  // without a finished flag.
  animationTimeout_ = loop_.addTimer(5s, false, [this] { scanDidTimeout(); });
  if (counting || scanning) shouldShowScanAnimation_ = true;
  // Comes second so that it wins when one notification carries both kinds of flag.
  if (finished || aborted) shouldShowScanAnimation_ = false;
}

void MenuIconModel::scanDidTimeout() {
  animationTimeout_.invalidate();
  shouldShowScanAnimation_ = false;
}

void MenuIconModel::checkForRunningScans() {
  if (shouldShowScanAnimation_) {
    startIconAnimation();
  } else {
    stopIconAnimation();
  }
}

}  // namespace uiserver
