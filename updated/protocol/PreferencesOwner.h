#pragma once

// The owner the update preference files must have, shared by the daemon that
// reads them and the clients that look into them.

#include <sys/types.h>

#include <charconv>
#include <string>

#include "platform/core/SystemPath.h"
#include "platform/settings/InstallSettings.h"

namespace frprotocol {

// Install setting "updated"/"PreferencesOwner" (a number). Without it, root:
// on a sandbox root the user who owns it, who runs the daemons there.
inline uid_t frPreferencesOwner() {
  const uid_t root = platform::systemRootOwner();
  const std::string text = platform::installSetting("updated", "PreferencesOwner", "");
  unsigned long owner = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), owner);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || owner > 0xFFFFFFFEul) return root;
  return static_cast<uid_t>(owner);
}

}  // namespace frprotocol
