/*
 * Runs the tray icon, its menu and the update monitor window. The model holds the icon state, tool
 * tip and status line and calls back here when something changes, whereupon `refreshItem` copies
 * them to the tray item and the menu. The tray item comes and goes with `display` and `hide`, but
 * the menu is built once and kept. Menu entries hand their work to the actions object, the update
 * controller or the workspace.
 */
#include "uiserver/menu/HandleMenuIcon.h"

#include "platform/text/Localization.h"

namespace uiserver {

using platform::text::localizedString;

// The model's three callbacks capture this object: one passes a status to the monitor, one brings
// the application forward, one redraws the item.
HandleMenuIcon::HandleMenuIcon(platform::ui::Application& application, MenuIconActions& actions,
                               QUMAutoUpdateController& autoUpdateController, MonitorFactory makeMonitor)
    : application_(application),
      actions_(actions),
      autoUpdateController_(autoUpdateController),
      makeMonitor_(std::move(makeMonitor)),
      model_(application.runLoop(), {[this](const frprotocol::FRStatusRecord& body) { return passToMonitor(body); },
                                     [this] { application_.activateIgnoringOtherApps(true); },
                                     [this] { refreshItem(); }}) {}

// Returns whether a visible monitor took the status. The menu entry is enabled either way, once
// the menu exists.
bool HandleMenuIcon::passToMonitor(const frprotocol::FRStatusRecord& body) {
  if (frmMenuItem_) frmMenuItem_->setEnabled(true);
  if (!isFRMonitorDisplayed()) return false;
  frMonitor_->updateStatus(body);
  return true;
}

void HandleMenuIcon::display() {
  // The old item goes before the new one is made; plain assignment would construct the second
  // while the first was still in the tray.
  statusItem_.reset();
  statusItem_ = std::make_unique<platform::ui::StatusItem>(application_, 25.0);
  statusItem_->setHighlightMode(true);
  if (!menu_) createMenu();
  statusItem_->setMenu(menu_);
  model_.display();
  refreshItem();
}

void HandleMenuIcon::hide() {
  // Only the item lets go of the menu: `menu_` keeps it alive, so the entry pointers stay valid
  // and the next `display` attaches the same menu.
  if (statusItem_) statusItem_->setMenu(nullptr);
  statusItem_.reset();
  model_.hide();
}

void HandleMenuIcon::refreshItem() {
  // The model can call this while the icon is hidden; the next `display` catches up by refreshing
  // at its end.
  if (!statusItem_) return;
  const platform::ui::ImageLibrary& images = application_.images();
  const std::optional<platform::ui::Image> image =
      platform::ui::menuBarImageNamed(images, menuIconImageName(model_.icon()));
  statusItem_->setImage(image);
  // The highlighted form; a Linux tray shows only the main image.
  statusItem_->setAlternateImage(image ? std::optional(platform::ui::invertedColorImage(*image)) : std::nullopt);
  // Tool tip and title are set only when they differ, which spares the tray needless updates. A
  // model without a tool tip leaves the present one standing.
  if (model_.toolTip() && statusItem_->toolTip() != *model_.toolTip()) statusItem_->setToolTip(*model_.toolTip());
  if (statusMenuItem_ && statusMenuItem_->title() != model_.statusLine()) statusMenuItem_->setTitle(model_.statusLine());
}

void HandleMenuIcon::createMenu() {
  menu_ = std::make_shared<platform::ui::Menu>(localizedString("Quarix Anti-Virus"));
  platform::ui::Menu& menu = *menu_;
  // This pointer and `frmMenuItem_` refer to entries owned by the menu, so they must not be used
  // beyond its life.
  statusMenuItem_ = &menu.addItem(model_.statusLine());
  menu.addSeparator();
  platform::ui::MenuItem& update = menu.addItem(localizedString("Update Now"), [this] { autoUpdateController_.startUpdate(); });
  update.setValidator([this](platform::ui::MenuItem&) { return autoUpdateController_.validateUpdateNow(); });
  platform::ui::MenuItem& cancel =
      menu.addItem(localizedString("Cancel Update"), [this] { autoUpdateController_.cancelUpdate(); });
  cancel.setValidator([this](platform::ui::MenuItem&) { return autoUpdateController_.validateCancelUpdate(); });
  // The title depends on the window's present state, since the monitor may have been opened before
  // the menu was built.
  frmMenuItem_ = &menu.addItem(
      localizedString(isFRMonitorDisplayed() ? "Hide AutoUpdate Window" : "Show AutoUpdate Window"),
      [this] { openFRMonitor(true); });
  platform::ui::MenuItem& showLog =
      menu.addItem(localizedString("Show Quarix Anti-Virus Log…"), [this] { showLogFile(); });
  // Hidden from the start; the validator set at the end of this method decides on showing it.
  showLog.setHidden(true);
  menu.addSeparator();
  platform::ui::MenuItem& scan = menu.addItem(localizedString("Scan This Mac"), [this] { actions_.scanLocalDrives(); });
  menu.addSeparator();
  platform::ui::MenuItem& scans = menu.addItem(localizedString("Open Scans…"), [this] {
    application_.workspace().launchApplication(kScanApplicationPath, {});
    actions_.displayScanWindow();
  });
  platform::ui::MenuItem& preferences =
      menu.addItem(localizedString("Open Preferences…"), [this] { actions_.displayApplicationPreferences(); });
  platform::ui::MenuItem& quarantine =
      menu.addItem(localizedString("Open Quarantine Manager…"), [this] { actions_.displayQuarantineManager(); });
  menu.addSeparator();
  platform::ui::MenuItem& about =
      menu.addItem(localizedString("About Quarix Anti-Virus"), [this] { actions_.displayAboutPanel(); });
  // Shown, and always enabled; the log entry only with Option held as the menu opens.
  const auto visible = [](platform::ui::MenuItem& item) {
    item.setHidden(false);
    return true;
  };
  for (platform::ui::MenuItem* item : {frmMenuItem_, &scan, &scans, &preferences, &quarantine, &about}) {
    item->setValidator(visible);
  }
  showLog.setValidator([this](platform::ui::MenuItem& item) {
    item.setHidden(!application_.isOptionKeyDown());
    return true;
  });
}

// The menu entry passes true, so choosing it closes a window that is showing; with false a showing
// window is left as it is.
void HandleMenuIcon::openFRMonitor(bool toggle) {
  if (isFRMonitorDisplayed()) {
    if (toggle) frMonitor_->close();
    return;
  }
  if (frmMenuItem_) frmMenuItem_->setTitle(localizedString("Hide AutoUpdate Window"));
  if (frMonitor_) {
    // Statuses are not passed on while the window is closed, so a reused monitor first gets the
    // latest one.
    frMonitor_->updateStatus(model_.lastStatusMsg());
  } else if (makeMonitor_) {
    frMonitor_ = makeMonitor_(*this);
  }
  if (!frMonitor_) return;
  frMonitor_->showWindow();
  application_.activateIgnoringOtherApps(true);
}

void HandleMenuIcon::FRMonitorClosed() {
  // The monitor object is kept, so the next opening reuses it instead of calling the factory
  // again.
  if (frmMenuItem_) frmMenuItem_->setTitle(localizedString("Show AutoUpdate Window"));
}

void HandleMenuIcon::showLogFile() {
  const std::string path = actions_.logFilePath();
  if (path.empty()) {
    // Nothing to open: the viewer would show an empty window.
    actions_.diagnostics("HandleMenuIcon: no log file to show");
    return;
  }
  application_.workspace().openFile(path, kLogViewerApplication);
}

}  // namespace uiserver
