#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/codec/Secret.h"
#include "platform/ui/Controls.h"

// A password entry. The toolkit shows no character of what is typed, and the
// model holds the text in a wiped buffer: no accessor reads it, only
// `takeText` hands it over (to the one check that needs it) and empties the
// field. What a user does comes in through the `user...` calls.
namespace platform::ui {

class SecureTextField : public Control {
 public:
  using Control::Control;

  // How much was typed (for enabling a button, never the text).
  std::size_t length() const { return text_.size(); }
  SecretText takeText();
  // Empties the field; the toolkit's copy goes too.
  void clear();
  // Counts up at every clear, so the toolkit's peer knows to empty its widget.
  unsigned clearGeneration() const { return clears_; }

  // Asks for the keyboard focus; the peer gives it on its next sync.
  void becomeFirstResponder();
  unsigned firstResponderRequests() const { return focusRequests_; }

  // Return in the field.
  void setAction(std::function<void()> action) { action_ = std::move(action); }

  void userSetText(std::string_view text);
  void userPressReturn();

 private:
  SecretText text_;
  unsigned clears_ = 0;
  unsigned focusRequests_ = 0;
  std::function<void()> action_;
};

}  // namespace platform::ui
