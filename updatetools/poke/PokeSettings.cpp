/*
 * Loads the tool's limits from the install settings, quietly putting the default in place of an
 * unusable value, so that load() has no failure to report.
 */
#include "updatetools/poke/PokeSettings.h"

#include <charconv>
#include <string>

#include "platform/settings/InstallSettings.h"

namespace poke {

namespace {

// A positive whole number of the group, else the default.
long setting(const char* key, long defaultValue) {
  const std::string text = platform::installSetting("poke", key, "");
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "20ms" stops at the "m" and gives the default.
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return defaultValue;
  return value;
}

}  // namespace

PokeSettings PokeSettings::load() {
  PokeSettings s;
  s.connectPause = std::chrono::milliseconds(setting("ConnectPauseMs", 5000));
  // Capped while still a long, before the cast could cut it.
  s.connectAttempts = static_cast<int>(setting("ConnectAttempts", 18) > 1000 ? 1000 : setting("ConnectAttempts", 18));
  s.socketTimeout = std::chrono::milliseconds(setting("SocketTimeoutMs", 60000));
  return s;
}

}  // namespace poke
