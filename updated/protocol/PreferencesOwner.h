#pragma once

// The owner the update preference files must have, shared by the daemon that
// reads them and the clients that look into them.

#include <sys/types.h>

#include <charconv>
#include <string>

#include "platform/settings/InstallSettings.h"

namespace frprotocol {

// Install setting "updated"/"PreferencesOwner" (a number, default 0: root).
inline uid_t frPreferencesOwner() {
  const std::string text = platform::installSetting("updated", "PreferencesOwner", "0");
  unsigned long owner = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), owner);
  if (ec != std::errc() || end != text.data() + text.size() || owner > 0xFFFFFFFEul) return 0;
  return static_cast<uid_t>(owner);
}

}  // namespace frprotocol
