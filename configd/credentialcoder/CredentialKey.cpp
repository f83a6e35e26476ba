// The forms of the coder that use the installed credential key. Kept apart
// from the coder itself so that the coder builds without the platform layer
// (its fuzz target does).
#include "configd/credentialcoder/CredentialCoder.h"
#include "platform/settings/InstallSettings.h"

namespace credentialcoder {

std::string credentialKey() {
  std::string key = platform::installSetting(kCredentialSettingsGroup, kQPAKeySetting, kDefaultQPAKey);
  if (key.size() != kDefaultQPAKey.size()) return std::string(kDefaultQPAKey);
  return key;
}

std::string encryptString(std::string_view text) { return encryptString(text, credentialKey()); }

std::string decryptString(std::optional<std::string_view> text) {
  if (!text || text->empty()) return "";
  return decryptString(text, credentialKey());
}

}  // namespace credentialcoder
