/*
 * Changes the password field's text and counters, calling changed() each time so the peer reads
 * them again.
 */
#include "platform/ui/SecureTextField.h"

namespace platform::ui {

SecretText SecureTextField::takeText() {
  SecretText taken = std::move(text_);
  // A moved-from text has no promised content, so it is emptied explicitly, which also raises the
  // clear count.
  clear();
  return taken;
}

void SecureTextField::clear() {
  text_.clear();
  ++clears_;
  changed();
}

void SecureTextField::becomeFirstResponder() {
  ++focusRequests_;
  changed();
}

void SecureTextField::userSetText(std::string_view text) {
  if (isHidden() || !isEnabled()) return;
  text_.assign(text);
  changed();
}

void SecureTextField::userPressReturn() {
  if (isHidden() || !isEnabled() || !action_) return;
  // The copy keeps the function alive if it replaces action_ while running.
  auto action = action_;
  action();
}

}  // namespace platform::ui
