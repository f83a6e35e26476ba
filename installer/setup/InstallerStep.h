#pragma once

#include "platform/ui/Controls.h"

// A step label of a wizard: the box in the window that shows the step's
// title, full strength while the step is current and dimmed otherwise.
// Shared by both wizards.
namespace setup {

class InstallerStep {
 public:
  explicit InstallerStep(platform::ui::Box* box = nullptr) : box_(box) {}

  platform::ui::Box* box() const { return box_; }
  bool isCurrent() const { return current_; }
  void setCurrent(bool current);
  void setHidden(bool hidden);
  // The box's frame; the zero rectangle without a box.
  platform::ui::Rect frame() const;
  void setFrame(const platform::ui::Rect& frame);

  static constexpr double kCurrentAlpha = 1.0;
  static constexpr double kOtherAlpha = 0.5;

 private:
  platform::ui::Box* box_;
  bool current_ = false;
};

}  // namespace setup
