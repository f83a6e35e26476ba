/*
 * Keeps the state of one status-area item and passes each change of image, tooltip, highlight or
 * menu on to the peer. Changes inside the menu arrive through its changed handler and take the
 * same path.
 */
#include "platform/ui/StatusItem.h"

#include "platform/ui/Application.h"

namespace platform::ui {

StatusItem::StatusItem(Application& application, double length) : application_(application), length_(length) {
  // Without a backend peer_ stays null and changed() does nothing.
  if (Backend* backend = application_.backend()) peer_ = backend->statusItemPeer(*this);
}

StatusItem::~StatusItem() {
  // The menu is shared and may outlive this item, while its handler holds this.
  if (menu_) menu_->setChangedHandler({});
  peer_.reset();
}

void StatusItem::changed() {
  if (peer_) peer_->changed();
}

void StatusItem::setImage(std::optional<Image> image) {
  image_ = std::move(image);
  changed();
}

void StatusItem::setAlternateImage(std::optional<Image> image) {
  alternateImage_ = std::move(image);
  changed();
}

void StatusItem::setToolTip(std::string toolTip) {
  toolTip_ = std::move(toolTip);
  changed();
}

void StatusItem::setHighlightMode(bool on) {
  highlight_ = on;
  changed();
}

void StatusItem::setMenu(std::shared_ptr<Menu> menu) {
  // Detach the old menu first, or its later changes would still reach this item.
  if (menu_) menu_->setChangedHandler({});
  menu_ = std::move(menu);
  if (menu_) menu_->setChangedHandler([this] { changed(); });
  changed();
}

void StatusItem::openMenu() {
  if (!menu_) return;
  // Validators run in here, before isMenuOpen() turns true.
  menu_->willOpen();
  menuOpen_ = true;
}

void StatusItem::closeMenu() { menuOpen_ = false; }

}  // namespace platform::ui
