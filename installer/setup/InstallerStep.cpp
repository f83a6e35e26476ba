/*
 * Passes a step's look and place on to its box; without a box nothing is drawn, though
 * setCurrent() still records the state.
 */
#include "installer/setup/InstallerStep.h"

namespace setup {

void InstallerStep::setCurrent(bool current) {
  current_ = current;
  if (box_) box_->setAlphaValue(current ? kCurrentAlpha : kOtherAlpha);
}

void InstallerStep::setHidden(bool hidden) {
  if (box_) box_->setHidden(hidden);
}

platform::ui::Rect InstallerStep::frame() const { return box_ ? box_->frame() : platform::ui::Rect{}; }

void InstallerStep::setFrame(const platform::ui::Rect& frame) {
  if (box_) box_->setFrame(frame);
}

}  // namespace setup
