/*
 * Builds the update monitor window, fills it from status records and keeps its origin and width in
 * the preferences. The owner passes records to updateStatus, which lets monitorViewFor decide the
 * content and copies the result to the widgets. Moves and resizes are stored as they happen, and
 * showWindow reads them back before the window appears. Closing is reported to the owner.
 */
#include "uiserver/monitor/FreshetMonitorCtrl.h"

#include "platform/text/Localization.h"
#include "uiserver/monitor/FRMonitorView.h"

namespace uiserver {

using platform::ui::makeRect;

namespace {

constexpr double kWidth = 420;
constexpr double kHeight = 110;

}  // namespace

// Centred across, with two thirds of the free height below the origin's y offset: a 1440 by 900
// screen at 0, 0 gives x 510 and y about 526.7.
platform::ui::Rect FreshetMonitorCtrl::defaultFrame(const platform::ui::Rect& mainScreen) {
  return makeRect(mainScreen.origin.x + (mainScreen.size.width - kWidth) / 2,
                  mainScreen.origin.y + (mainScreen.size.height - kHeight) * 2 / 3, kWidth, kHeight);
}

// awakeFromNib comes last because it uses the widgets made here. It also reads the owner's model,
// which must therefore exist before this constructor runs.
FreshetMonitorCtrl::FreshetMonitorCtrl(platform::ui::Application& application, HandleMenuIcon& owner,
                                       platform::ui::UserPreferences& preferences)
    : application_(application), menuIcon_(owner), preferences_(preferences) {
  window_ = std::make_unique<platform::ui::Window>(application, "AutoUpdateMonitor",
                                                    defaultFrame(application.mainScreenFrame()));
  window_->setTitle(platform::text::localizedString("Quarix AutoUpdate"));
  statusField_ = &window_->add<platform::ui::Label>("statusField", makeRect(20, 70, kWidth - 40, 20));
  progressBar_ = &window_->add<platform::ui::ProgressBar>("progressBar", makeRect(20, 45, kWidth - 40, 16));
  infoField_ = &window_->add<platform::ui::Label>("infoField", makeRect(20, 15, kWidth - 40, 20));
  window_->setWillCloseHandler([this] {
    // Cleared before the owner is told, so that isWindowDisplayed() already answers false if the
    // owner asks during the call.
    windowDisplayed_ = false;
    menuIcon_.FRMonitorClosed();
  });
  window_->setDidMoveHandler([this] {
    preferences_.setFloat("frMonitorX", static_cast<float>(window_->frame().origin.x));
    preferences_.setFloat("frMonitorY", static_cast<float>(window_->frame().origin.y));
    preferences_.synchronize();
  });
  // Stores the width alone, so a resize does not pin an origin the user never chose.
  window_->setDidResizeHandler([this] {
    preferences_.setFloat("frMonitorWidth", static_cast<float>(window_->frame().size.width));
    preferences_.synchronize();
  });
  awakeFromNib();
}

void FreshetMonitorCtrl::awakeFromNib() {
  window_->setHidesOnDeactivate(false);
  platform::ui::Font bold = statusField_->font();
  bold.bold = true;
  statusField_->setFont(bold);
  // Must be set before the call below, since updateStatus returns at once while it is false.
  uiInitialised_ = true;
  updateStatus(menuIcon_.model().lastStatusMsg());
}

void FreshetMonitorCtrl::updateStatus(const frprotocol::FRStatusRecord& status) {
  if (!uiInitialised_) return;
  const std::optional<FRMonitorView> view = monitorViewFor(status);
  // No view means the window keeps its present content, as on a restart.
  if (!view) return;
  statusField_->setStringValue(view->statusLine);
  infoField_->setStringValue(view->infoLine);
  if (view->bar.indeterminate) {
    // The animation starts only on the change of mode, so a run of busy records does not restart
    // it.
    if (!progressBar_->isIndeterminate()) {
      progressBar_->setIndeterminate(true);
      progressBar_->startAnimation();
    }
  } else {
    if (progressBar_->isIndeterminate()) {
      progressBar_->stopAnimation();
      progressBar_->setIndeterminate(false);
    }
    // Set after the bar has left the indeterminate mode, as the value has a meaning only in the
    // determinate one.
    progressBar_->setDoubleValue(view->bar.value);
  }
  progressBar_->setHidden(view->bar.hidden);
}

void FreshetMonitorCtrl::restoreFrame() {
  const FRMonitorStoredFrame stored{preferences_.floatForKey("frMonitorX"), preferences_.floatForKey("frMonitorY"),
                                    preferences_.floatForKey("frMonitorWidth")};
  // Starts from the window's present frame, which is where the height comes from, as none is
  // stored.
  const platform::ui::Rect frame = monitorFrame(window_->frame(), defaultFrame(application_.mainScreenFrame()),
                                                stored, application_.screenFrames());
  if (frame != window_->frame()) window_->setFrame(frame, false);
}

void FreshetMonitorCtrl::showWindow() {
  // The frame is restored first so that the window appears in its place instead of jumping there.
  restoreFrame();
  windowDisplayed_ = true;
  window_->makeKeyAndOrderFront();
}

}  // namespace uiserver
