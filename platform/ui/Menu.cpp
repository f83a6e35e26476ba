/*
 * Keeps a menu's entries and tells the menu's handler when they change. The menu owns its entries
 * by pointer, so references from addItem() stay valid as more are added, and entries report back
 * through a reference to the menu. willOpen() refreshes the enabled flags that activate() later
 * checks.
 */
#include "platform/ui/Menu.h"

namespace platform::ui {

MenuItem::MenuItem(Menu& menu, std::string title, std::function<void()> action, bool separator)
    : menu_(menu), title_(std::move(title)), action_(std::move(action)), separator_(separator) {
  // Set once here: a later setAction() does not touch the flag.
  enabled_ = !separator_ && static_cast<bool>(action_);
}

void MenuItem::setTitle(std::string title) {
  title_ = std::move(title);
  menu_.changed();
}

void MenuItem::setAction(std::function<void()> action) {
  action_ = std::move(action);
  menu_.changed();
}

void MenuItem::setEnabled(bool enabled) {
  enabled_ = enabled;
  menu_.changed();
}

void MenuItem::setHidden(bool hidden) {
  hidden_ = hidden;
  menu_.changed();
}

void MenuItem::setSubmenu(std::unique_ptr<Menu> submenu) {
  submenu_ = std::move(submenu);
  menu_.changed();
}

void MenuItem::activate() {
  if (separator_ || hidden_ || !enabled_ || !action_) return;
  // Copied because the action may call setAction() on this entry and replace the function while it
  // runs.
  auto action = action_;
  action();
}

Menu::Menu(std::string title) : title_(std::move(title)) {}

MenuItem& Menu::addItem(std::string title, std::function<void()> action) {
  items_.push_back(std::make_unique<MenuItem>(*this, std::move(title), std::move(action), false));
  changed();
  return *items_.back();
}

MenuItem& Menu::addSeparator() {
  items_.push_back(std::make_unique<MenuItem>(*this, std::string(), std::function<void()>(), true));
  changed();
  return *items_.back();
}

// The first match wins among equal titles; submenus are not searched.
MenuItem* Menu::itemWithTitle(const std::string& title) const {
  for (const auto& item : items_)
    if (item->title() == title) return item.get();
  return nullptr;
}

void Menu::willOpen() {
  // Runs before validation, so entries it adds or changes are validated as well.
  if (auto handler = willOpen_) handler();
  if (!autoenables_) return;
  for (const auto& item : items_) {
    if (item->separator_) continue;
    if (!item->action_) {
      // Written directly, not through setEnabled(), so that this loop ends in one notice instead
      // of one per entry.
      item->enabled_ = false;
    } else if (item->validator_) {
      auto validator = item->validator_;
      item->enabled_ = validator(*item);
    } else {
      item->enabled_ = true;
    }
  }
  changed();
}

void Menu::changed() {
  if (auto handler = changedHandler_) handler();
}

}  // namespace platform::ui
