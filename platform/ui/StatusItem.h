#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Image.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Peer.h"

namespace platform::ui {

class Application;

// An item of the desktop's status area (the system tray): image, alternate
// image (shown while its menu is open where the desktop can), tooltip and
// menu. Destroying it removes it from the status area.
class StatusItem {
 public:
  StatusItem(Application& application, double length);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  Application& application() const { return application_; }
  double length() const { return length_; }
  const std::optional<Image>& image() const { return image_; }
  void setImage(std::optional<Image> image);
  const std::optional<Image>& alternateImage() const { return alternateImage_; }
  void setAlternateImage(std::optional<Image> image);
  const std::string& toolTip() const { return toolTip_; }
  void setToolTip(std::string toolTip);
  bool highlightMode() const { return highlight_; }
  void setHighlightMode(bool on);
  // The menu is shared with its owner, which may keep it across items.
  const std::shared_ptr<Menu>& menu() const { return menu_; }
  void setMenu(std::shared_ptr<Menu> menu);

  // A click on the item: the menu opens (and validates its entries).
  void openMenu();
  void closeMenu();
  bool isMenuOpen() const { return menuOpen_; }

 private:
  void changed();

  Application& application_;
  double length_;
  std::optional<Image> image_;
  std::optional<Image> alternateImage_;
  std::string toolTip_;
  bool highlight_ = false;
  std::shared_ptr<Menu> menu_;
  bool menuOpen_ = false;
  std::unique_ptr<Peer> peer_;
};

}  // namespace platform::ui
