#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

class Menu;

// One entry of a menu. An entry without an action is shown disabled.
class MenuItem {
 public:
  MenuItem(Menu& menu, std::string title, std::function<void()> action, bool separator);

  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  bool isSeparator() const { return separator_; }
  bool hasAction() const { return static_cast<bool>(action_); }
  void setAction(std::function<void()> action);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  // Asked each time the menu opens (automatic enabling): whether the entry is
  // enabled; it may also change the entry (show or hide it).
  void setValidator(std::function<bool(MenuItem&)> validator) { validator_ = std::move(validator); }
  Menu* submenu() const { return submenu_.get(); }
  void setSubmenu(std::unique_ptr<Menu> submenu);

  // What choosing the entry does: its action, when shown and enabled.
  void activate();

 private:
  friend class Menu;
  Menu& menu_;
  std::string title_;
  std::function<void()> action_;
  bool separator_ = false;
  bool enabled_ = true;
  bool hidden_ = false;
  int tag_ = 0;
  std::function<bool(MenuItem&)> validator_;
  std::unique_ptr<Menu> submenu_;
};

class Menu {
 public:
  explicit Menu(std::string title);
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  const std::string& title() const { return title_; }
  bool autoenablesItems() const { return autoenables_; }
  void setAutoenablesItems(bool on) { autoenables_ = on; }

  MenuItem& addItem(std::string title, std::function<void()> action = {});
  MenuItem& addSeparator();
  const std::vector<std::unique_ptr<MenuItem>>& items() const { return items_; }
  MenuItem* itemAt(size_t index) const { return index < items_.size() ? items_[index].get() : nullptr; }
  MenuItem* itemWithTitle(const std::string& title) const;

  // The delegate's notice that the menu is about to open.
  void setWillOpenHandler(std::function<void()> handler) { willOpen_ = std::move(handler); }
  // The menu opens: the delegate's notice, then every entry is validated
  // (an entry with an action and no validator is enabled; one without an
  // action disabled). The owner calls it; the toolkit calls the owner.
  void willOpen();

  // Told of every change of an entry (the owner's peer redraws).
  void setChangedHandler(std::function<void()> handler) { changedHandler_ = std::move(handler); }
  void changed();

 private:
  std::string title_;
  bool autoenables_ = true;
  std::vector<std::unique_ptr<MenuItem>> items_;
  std::function<void()> willOpen_;
  std::function<void()> changedHandler_;
};

}  // namespace platform::ui
